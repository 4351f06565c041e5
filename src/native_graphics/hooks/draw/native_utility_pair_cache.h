#pragma once

// The utility draw's shader-pair classification, cached in eight
// direct-mapped slots keyed by the pair and checked against the two
// revisions that move when the records it was computed from change.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "native_graphics/hooks/draw/native_utility_shaders.h"

namespace qel::native {

struct RegisteredShader;

// Four byte fields: movie kind, XUI kind, Utility 3D kind, Utility 2D kind.
struct UtilityDrawKind {
  std::uint32_t word = 0;

  std::uint8_t movie() const { return static_cast<std::uint8_t>(word); }
  std::uint8_t xui() const { return static_cast<std::uint8_t>(word >> 8); }
  std::uint8_t utility3d() const { return static_cast<std::uint8_t>(word >> 16); }
  std::uint8_t utility2d() const { return static_cast<std::uint8_t>(word >> 24); }
};

struct UtilityPairClassification {
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::uint64_t material_source_revision = 0;
  std::uint64_t middleware_shader_revision = 0;
  bool valid = false;
  UtilityDrawKind kind;
  // The registered shaders' records, null when absent.
  const RegisteredShader* vertex_source = nullptr;
  const RegisteredShader* pixel_source = nullptr;
};

// What a miss looks up for one shader handle.
struct UtilityShaderRecords {
  std::optional<GuestUtilityShader> middleware;
  const RegisteredShader* registered = nullptr;
  std::optional<NativeUtilityShaderSource> source;
};

struct UtilityPairRevisions {
  std::uint64_t material_source = 0;
  std::uint64_t middleware_shader = 0;
};

// The kind of a pair from its records, by the classification rules.
UtilityDrawKind ClassifyUtilityPair(const UtilityShaderRecords& vertex, const UtilityShaderRecords& pixel);

// Guarded by the bridge mutex.
class UtilityPairClassificationCache final {
 public:
  using Lookup = std::function<UtilityShaderRecords(std::uint32_t shader)>;

  static std::size_t Slot(std::uint32_t vertex_shader, std::uint32_t pixel_shader) {
    return ((pixel_shader >> 2) ^ (vertex_shader >> 2) ^ (pixel_shader >> 7)) & 7;
  }

  // The slot's entry for the pair, classified anew on a miss or when reuse
  // is not allowed.
  const UtilityPairClassification& Resolve(std::uint32_t vertex_shader, std::uint32_t pixel_shader,
                                           const UtilityPairRevisions& revisions, bool reuse_allowed,
                                           const Lookup& lookup);

  std::uint64_t hits() const { return hits_; }
  std::uint64_t misses() const { return misses_; }
  void Clear() { *this = UtilityPairClassificationCache{}; }

 private:
  std::array<UtilityPairClassification, 8> slots_{};
  std::uint64_t hits_ = 0;
  std::uint64_t misses_ = 0;
};

}  // namespace qel::native

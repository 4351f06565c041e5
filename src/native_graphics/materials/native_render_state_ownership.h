#pragma once

// The render-state publication table: per guest device the six render
// words its setters published (setter-owned words), which word came from
// which producer, and the constant blend factor. Setter overrides publish
// after the guest setter ran; draws read the table and the audits compare
// it with the live guest words. A member of the Bridge, guarded by the
// bridge mutex; every function here expects it held.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/materials/native_middleware_shader_sources.h"

namespace qel::native {

inline constexpr std::uint32_t kOwnedRenderStateFields = 6;
inline constexpr std::uint32_t kOwnedRenderStateComplete = 0x3F;
// Guest device offsets of words 0 to 4 (word 4: the low nibble of the byte
// at +0x285F) and of the scissor value (word 5: whether it is non-zero).
inline constexpr std::array<std::uint32_t, kOwnedRenderStateFields> kOwnedRenderStateOffsets = {
    0x28B8, 0x28B4, 0x28C8, 0x28BC, 0x285C, 0x2D40};

struct NativeRenderStatePublication {
  NativeRenderWords words{};
  std::uint64_t revision = 0;
  std::uint32_t last_producer = 0;
  // Bit i once word i was published; 63 is complete.
  std::uint32_t ownership_flags = 0;
  std::array<std::uint32_t, kOwnedRenderStateFields> word_producers{};
  std::array<float, 4> blend_factor{};
  std::uint8_t blend_factor_owned = 0;
  std::uint32_t blend_factor_producer = 0;
};

struct NativeRenderStatePublications {
  std::map<std::uint32_t, NativeRenderStatePublication> entries;
  std::uint64_t publications = 0;
  std::uint64_t word_checks = 0;
  std::uint64_t word_missing = 0;
  std::uint64_t word_mismatches = 0;
  std::uint64_t blend_factor_publications = 0;
  std::uint64_t blend_factor_checks = 0;
  std::uint64_t blend_factor_missing = 0;
  std::uint64_t blend_factor_mismatches = 0;

  // The words of the flag bits set (1..63), under `producer`. Throws
  // "invalid native render-state publication" for device 0 or other flags,
  // changing nothing.
  void PublishNativeRenderState(std::uint32_t device, const NativeRenderWords& words, std::uint32_t producer,
                                std::uint32_t flags);
  // Throws "invalid native blend-factor owner" for device 0.
  void PublishNativeBlendFactor(std::uint32_t device, const std::array<float, 4>& factor, std::uint32_t producer);
  // The six words once all were published; else throws "native
  // render-state ownership is incomplete".
  NativeRenderWords RequireCompleteRenderStateOwnership(std::uint32_t device) const;
};

// Per device the shader pair its shader setters last set: the pixel shader
// first, as the setter of stage s writes slot s XOR 1.
struct NativePublishedShaderPair {
  std::uint32_t pixel_shader = 0;
  std::uint8_t pixel_present = 0;
  std::uint32_t vertex_shader = 0;
  std::uint8_t vertex_present = 0;
};
using NativePublishedShaderPairs = std::map<std::uint32_t, NativePublishedShaderPair>;

// The shader a setter of `stage` (0 vertex, 1 pixel) set on the device,
// marked published; a device seen first is inserted with both halves
// absent.
void PublishNativeShaderBinding(NativePublishedShaderPairs& pairs, std::uint32_t device, std::uint32_t stage,
                                std::uint32_t shader);
// The stage's half marked absent, the shader kept.
void WithdrawNativeShaderBinding(NativePublishedShaderPairs& pairs, std::uint32_t device, std::uint32_t stage);

struct NativeShaderPairAddresses {
  std::uint32_t pixel_shader = 0;
  std::uint32_t vertex_shader = 0;
};
// Throws std::out_of_range "invalid map<K, T> key" for a device without an
// entry and "native shader pair not published" when a half is missing.
NativeShaderPairAddresses FindPublishedNativeShaderPair(const NativePublishedShaderPairs& pairs, std::uint32_t device);

// The bridge's render-state publications, published shader pairs and the
// middleware shaders' sources.
struct NativeRenderStateTables {
  NativeRenderStatePublications publications;
  NativePublishedShaderPairs shader_pairs;
  NativeMiddlewareShaderSources middleware_shaders;
};
std::shared_ptr<NativeRenderStateTables> MakeNativeRenderStateTables();

// The flag bit of the word a setter publishes; 0 for an unknown setter.
std::uint32_t NativeRenderStateProducerMask(std::uint32_t producer);

// The value a word stores for the guest word at its offset (word 4: the low
// four bits, word 5: whether the word is non-zero).
inline std::uint32_t ConvertOwnedRenderStateWord(std::uint32_t field, std::uint32_t word) {
  if (field == 4) return word & 0xF;
  if (field == 5) return word != 0 ? 1 : 0;
  return word;
}

// The blend factor a draw binds; audits it against `live` when given.
std::array<float, 4> ResolveBlendFactorForDraw(NativeRenderStatePublications& table, std::uint32_t device,
                                               const std::optional<std::array<float, 4>>& live);

// Compares the device's entry with its live words and logs on its cadence
// (checks 1 to 8, then powers of two; mismatches up to the eighth). Only
// while qel_native_render_state_audit is on.
void AuditNativeRenderState(NativeRenderStatePublications& table, std::uint32_t device, const NativeRenderWords& live);

}  // namespace qel::native

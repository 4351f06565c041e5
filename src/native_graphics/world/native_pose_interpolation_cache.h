#pragma once

// Blends bone matrices between the pose of the previous simulation step and
// the pose of the current one, for frames drawn between two steps. Every
// pose's decomposition and every pose pair's blend plans are computed once
// and kept, keyed by the address of the pose object, while the same poses
// keep being drawn; entries hold their poses, so an address cannot be
// reused by another pose while its entry lives.
//
// Used by the one thread that records the frame's model passes: no lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "native_graphics/native_transform.h"

namespace qel::native {

// One 4x4 row-major bone matrix.
struct NativePoseMatrix {
  float m[16];
};
static_assert(sizeof(NativePoseMatrix) == 64);

// Immutable once built; a new pose is always a new object.
using NativePose = std::shared_ptr<const std::vector<NativePoseMatrix>>;

// What the caller keeps of the previous step.
struct NativePoseHistory {
  NativePose previous;
  std::uint64_t key = 0;
  // Non-zero: the history must not be used.
  std::uint8_t reset = 0;
};

inline constexpr std::uint8_t kNativePoseInterpolationOn = 0x01;

// The frame's settings. (NativePoseInterpolation is the per-bone blend plan
// of the transform routines.)
struct NativePoseInterpolationSettings {
  // Must equal the history's key.
  std::uint64_t key = 0;
  // Fraction of the way from the previous to the current pose.
  float alpha = 0.0f;
  std::uint8_t flags = 0;
};

struct NativePoseDecompositionEntry {
  NativePose pose;
  std::vector<NativeDecomposedTransform> bones;
  std::uint64_t last_use = 0;
};

struct NativePosePlanEntry {
  NativePose previous;
  NativePose current;
  std::vector<NativePoseInterpolation> plans;
  std::uint64_t last_use = 0;
};

struct NativePoseInterpolationCounters {
  std::uint64_t calls = 0;
  // Both raised by 1 per blended bone (a palette raises blends once).
  std::uint64_t blends = 0;
  std::uint64_t blended_bones = 0;
  std::uint64_t plan_rebuilds = 0;
  std::uint64_t plan_reuses = 0;
  std::uint64_t decompositions = 0;
};

// The decomposition of one bone matrix: rows 0 to 2 divided by their
// lengths (the scales), the rotation quaternion, and valid = 1 only for a
// rigid, unreflected, unsheared matrix with (0, 0, 0, 1) as last column.
NativeDecomposedTransform DecomposeNativeBoneMatrix(const NativePoseMatrix& matrix);

class NativePoseInterpolationCache final {
 public:
  // Pruned entries give their lists to a pool of at most this many.
  static constexpr std::size_t kMaxSpareLists = 1024;

  NativePoseInterpolationCache() = default;
  NativePoseInterpolationCache(const NativePoseInterpolationCache&) = delete;
  NativePoseInterpolationCache& operator=(const NativePoseInterpolationCache&) = delete;

  // Throws std::out_of_range("invalid vector subscript") for a bone index
  // at or beyond the current pose's bone count (or a null current pose).
  NativePoseMatrix InterpolateBone(const NativePose& current, const NativePoseHistory& history, std::size_t bone,
                                   const NativePoseInterpolationSettings& settings);

  // The whole palette: the current pose's own matrices when the blend does
  // not apply, else a buffer of the cache valid until the next call.
  std::span<const NativePoseMatrix> InterpolatePalette(const NativePose& current, const NativePoseHistory& history,
                                                       const NativePoseInterpolationSettings& settings);

  // Both poses must be non-null (std::invalid_argument otherwise).
  const NativePosePlanEntry& BonePlans(const NativePose& current, const NativePose& previous);
  const std::vector<NativeDecomposedTransform>& Decompose(const NativePose& pose);

  // Once per frame, by the cache's owner: advance, then prune.
  void AdvanceFrame() { ++frame_; }
  // Removes every entry not used in the current or the previous frame;
  // returns the number removed.
  std::size_t PruneStaleEntries();

  std::uint64_t frame() const { return frame_; }
  const NativePoseInterpolationCounters& counters() const { return counters_; }
  std::size_t decomposition_count() const { return decompositions_.size(); }
  std::size_t plan_count() const { return plans_.size(); }
  std::size_t spare_plan_lists() const { return spare_plans_.size(); }
  std::size_t spare_decomposition_lists() const { return spare_bones_.size(); }

 private:
  // 64-bit FNV-1a over the address's little-endian bytes.
  struct AddressHash {
    std::size_t operator()(std::uint64_t address) const;
  };

  bool Applies(const NativePose& current, const NativePoseHistory& history,
               const NativePoseInterpolationSettings& settings) const;

  std::unordered_map<std::uint64_t, NativePoseDecompositionEntry, AddressHash> decompositions_;
  std::unordered_map<std::uint64_t, NativePosePlanEntry, AddressHash> plans_;
  std::vector<std::vector<NativeDecomposedTransform>> spare_bones_;
  std::vector<std::vector<NativePoseInterpolation>> spare_plans_;
  std::vector<NativePoseMatrix> palette_;
  std::uint64_t frame_ = 0;
  NativePoseInterpolationCounters counters_;
};

}  // namespace qel::native

#pragma once

// What the full-frame models builder keeps from one frame to the next: its
// opaque per-build containers, and the two caches of skinned interpolation
// (bone decompositions and blend plans, one entry per pose object, pruned
// when two builds passed without using them) with the pose blend that
// writes an interpolated bone palette. The thread that builds the models
// frame; nothing here is shared with another thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "native_graphics/world/native_model_layout.h"

namespace qel::native {

// One bone matrix decomposed: rows 0 to 2 divided by their lengths, the
// translation row kept. 116 bytes, as the blend compares the first 84.
struct NativeDecomposedBone {
  std::array<float, 16> matrix{};
  float scale_word = 0.0f;
  std::array<std::uint8_t, 16> zero{};
  std::array<float, 3> axis_scales{};
  std::array<float, 4> quaternion{};
  std::uint8_t valid = 0;
  std::array<std::uint8_t, 3> pad{};
};
static_assert(sizeof(NativeDecomposedBone) == 116);

struct NativeBonePlan {
  std::array<float, 4> previous_rotation{};
  std::array<float, 4> current_rotation{};
  float angle = 0.0f;
  float sine = 0.0f;
  std::uint8_t slerp = 0;
  std::uint8_t identical = 0;
  std::array<std::uint8_t, 2> pad0{};
  std::array<float, 3> previous_translation{};
  std::array<float, 3> current_translation{};
  std::array<float, 3> previous_scales{};
  std::array<float, 3> current_scales{};
  std::uint8_t blendable = 0;
  std::array<std::uint8_t, 3> pad1{};
};
static_assert(sizeof(NativeBonePlan) == 96);

struct NativeDecompositionEntry {
  NativePoseListPtr pose;
  std::vector<NativeDecomposedBone> bones;
  std::uint64_t last_use = 0;
};

struct NativeBlendPlanEntry {
  NativePoseListPtr previous;
  NativePoseListPtr current;
  std::vector<NativeBonePlan> plans;
  std::uint64_t last_use = 0;
};

using NativeDecompositionCache = std::unordered_map<std::uint64_t, NativeDecompositionEntry>;
using NativeBlendPlanCache = std::unordered_map<std::uint64_t, NativeBlendPlanEntry>;

// A free list keeps at most this many buffers.
inline constexpr std::size_t kNativeFrameCacheFreeBuffers = 1024;

// Opaque entries of the build's own containers: only their sizes are
// fixed here.
template <std::size_t Bytes>
struct NativeOpaqueModelEntry {
  std::array<std::uint8_t, Bytes> bytes{};
};

struct NativePoseBlendCounters {
  std::uint64_t blend_calls = 0;
  std::uint64_t blends = 0;
  std::uint64_t blended_bones = 0;
  std::uint64_t plan_rebuilds = 0;
  std::uint64_t plan_reuses = 0;
  std::uint64_t decompositions = 0;
};

// The builder's state as the models pass constructs it; members are
// released in reverse order.
struct NativeFullFrameModelsState {
  std::uint64_t first_word = 0x5000000000000000ull;
  std::array<std::uint64_t, 4> builds{};
  std::map<std::uint64_t, NativeOpaqueModelEntry<80>> first_cache;
  std::array<std::uint64_t, 4> second_words{};
  std::map<std::uint64_t, NativeOpaqueModelEntry<1064>> second_cache;
  std::uint64_t third_word = 0;
  std::unordered_map<std::uint64_t, NativeOpaqueModelEntry<272>> states;
  NativeBlendPlanCache plans;
  NativeDecompositionCache decompositions;
  std::vector<std::vector<NativeBonePlan>> free_plans;
  std::vector<std::vector<NativeDecomposedBone>> free_bones;
  std::vector<NativePoseMatrix> blended_palette;
  std::uint64_t frame = 0;
  NativePoseBlendCounters counters;
  std::map<std::uint64_t, NativeOpaqueModelEntry<1168>> ordered_states;
  std::uint64_t ordered_states_mark = ~0ull;
  std::unordered_map<std::uint64_t, NativeOpaqueModelEntry<16>> small_map;
  std::map<std::uint64_t, std::uint64_t> last_map;
  std::vector<std::uint64_t> last_lists[3];
  std::vector<std::uint64_t> last_container;
  std::uint64_t last_one = 1;
  std::uint64_t last_mark = ~0ull;
  // The reuse switches (thread and option); null: reuse always allowed.
  bool (*reuse_off)() = nullptr;

  bool ReuseAllowed() const { return reuse_off == nullptr || !reuse_off(); }
};

// The previous pose a blend is asked for, with the frame it belongs to.
struct NativePreviousPose {
  NativePoseListPtr pose;
  std::uint64_t frame_identity = 0;
  std::uint8_t skip = 0;
};

// The frame's interpolation block.
struct NativeFrameInterpolationBlock {
  std::uint64_t frame_identity = 0;
  float factor = 0.0f;
  bool interpolate = false;
};

// Entries not used by this build or the one before are erased, their
// buffers kept while the free list has room; returns the number erased.
std::size_t PruneStaleFrameCacheEntries(NativeBlendPlanCache& cache, NativeFullFrameModelsState& state);
std::size_t PruneStaleFrameCacheEntries(NativeDecompositionCache& cache, NativeFullFrameModelsState& state);

// The pose's decomposed bones, valid until the entry is pruned or
// decomposed again. An invalid bone is marked, never an error.
const std::vector<NativeDecomposedBone>& DecomposeNativePose(NativeFullFrameModelsState& state,
                                                             const NativePoseListPtr& pose);

// The current pose's own transforms, or the blended palette (valid until
// the next blend); empty without a current pose.
std::span<const NativePoseMatrix> BlendNativePose(NativeFullFrameModelsState& state, const NativePoseListPtr& current,
                                                  const NativePreviousPose& previous,
                                                  const NativeFrameInterpolationBlock& interpolation);

}  // namespace qel::native

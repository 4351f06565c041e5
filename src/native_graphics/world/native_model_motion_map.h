#pragma once

// Per model pose vector, the motion state of the unlocked render loop: the
// blend history between simulation ticks and its trace counters, keyed by
// the guest address of the vector's first matrix; and the loop's published
// motion state, which the between-frame step writes and every render
// helper copies for its thread. One map per process, behind its mutex, made
// on first use; bounded by state count and history bytes (either overflow
// empties it).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "native_graphics/world/native_model_layout.h"
#include "native_graphics/world/native_model_pose_interpolator.h"

namespace qel::native {

inline constexpr std::size_t kNativeModelMotionMaxStates = 2048;
inline constexpr std::uint64_t kNativeModelMotionMaxBytes = 0x4000000;
inline constexpr std::uint32_t kNativeModelMotionMaxTraced = 16;

// The unlocked render loop's step as published between frames.
struct NativeModelMotionPublished {
  bool unlocked = false;
  std::uint32_t steps = 0;
  std::uint64_t tick = 0;
  float phase = 0.0f;
  std::uint32_t interpolate = 1;
  // Advanced by every publication.
  std::uint64_t render_tick = 0;
};

struct NativeModelMotionState {
  std::uint32_t vector = 0;
  std::uint32_t instance_words[2] = {0, 0};
  std::uint64_t render_tick = 0;
  NativeModelPoseInterpolator history;
  std::uint64_t bytes = 0;
  bool traced = false;
  std::uint64_t samples = 0;
  std::uint64_t source_changes = 0;
  std::uint64_t rendered_changes = 0;
  std::uint64_t blended = 0;
  std::uint64_t last_sampled_tick = 0;
  std::uint64_t source_hash = 0;
  std::uint64_t rendered_hash = 0;
};

struct NativeModelMotionMap {
  std::mutex mutex;
  NativeModelMotionPublished published;
  std::unordered_map<std::uint32_t, NativeModelMotionState> states;
  std::uint64_t bytes = 0;
  std::uint32_t traced = 0;
};

// The process's map, made on first use.
NativeModelMotionMap& ProcessModelMotionMap();

// The between-frame step: stores the step and advances the render tick.
// Takes the map's mutex.
void PublishNativeModelMotion(NativeModelMotionMap& map, const NativeModelMotionPublished& step);
// The render helper: the published step as it is now. Takes the mutex.
NativeModelMotionPublished CopyNativeModelMotion(NativeModelMotionMap& map);

// Forgets the state of a freed key. Takes the mutex.
void ForgetNativeModelMotion(NativeModelMotionMap& map, std::uint32_t key);
// For tests: no states, no bytes, nothing traced, the initial step.
void ResetNativeModelMotionMapForTest(NativeModelMotionMap& map);

// What the render helper override copied for its thread, and whether the
// thread is inside it.
struct NativeThreadModelMotion {
  bool inside_render_helper = false;
  NativeModelMotionPublished step;
};
NativeThreadModelMotion& ThisThreadModelMotion();

// Set for one guest model draw: the palette writers store these poses for
// the vector whose first matrix is `key`.
struct NativeModelMotionOverride {
  std::uint32_t key = 0;
  const std::vector<NativePoseMatrix>* poses = nullptr;
};
NativeModelMotionOverride& ThisThreadModelMotionOverride();

// FNV-1a over whole 32-bit words: each matrix's sixteen float words in
// order, xored in whole and multiplied.
std::uint64_t HashNativePoseWords(std::span<const NativePoseMatrix> poses);

}  // namespace qel::native

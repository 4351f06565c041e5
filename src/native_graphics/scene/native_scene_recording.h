#pragma once

// Recording retained scene content onto a back end for one view: every
// instance of a snapshot (culled by its bounds, runs of one geometry and
// instancing material drawn as one instanced draw of at most 256), or one
// geometry and material at a list of worlds. Runs on the thread that
// records the frame; reads only immutable shared objects and the caller's
// context; takes no lock.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

// Row-major, row-vector convention (a point multiplies on the left).
struct NativeSceneView {
  NativeSceneMatrix view{};
  NativeSceneMatrix projection{};
  NativeSceneMatrix view_projection{};
  // When clear, view x projection is used.
  bool view_projection_engaged = false;
  // x, y, width, height, minimum depth, maximum depth.
  std::array<float, 6> viewport{};
  // left, top, right, bottom
  std::array<std::int32_t, 4> scissor{};
  bool scissor_enable = false;
};

// Owned by the caller and reused, so that a steady frame records without allocating.
struct NativeSceneRecordContext {
  // Blended worlds; reserved before use, so that a run may point into it.
  std::vector<NativeSceneMatrix> worlds;
  // The draw packs and pairs of a snapshot that came without them.
  NativeSceneDrawPacks built_packs;
  std::vector<NativeSceneAssetPair> built_pairs;
  std::vector<std::uint8_t> constant_scratch;
  // A run's instance worlds as its material binds them.
  std::vector<std::uint8_t> instance_stream;
  // In clip units; (0, 0) for none.
  std::array<float, 2> jitter{};
  // Target width, target height, guest width, guest height; all zero for none.
  std::array<std::uint32_t, 4> target_scale{};
};

struct NativeSceneRecordResult {
  std::uint64_t drawn = 0;
  std::uint64_t culled = 0;
  std::uint64_t draws = 0;
  std::uint64_t instanced_draws = 0;
};

inline constexpr std::uint32_t kNativeSceneMaxRun = 256;
inline constexpr std::uint32_t kNativeSceneInstanceSlot = 15;

NativeSceneMatrix MultiplyNativeSceneMatrices(const NativeSceneMatrix& a, const NativeSceneMatrix& b);

// Throws "nonfinite native scene camera" or "scene snapshot belongs to
// another backend" before recording anything; recorder errors propagate.
// Callers pass blend 1.
NativeSceneRecordResult RecordNativeSceneSnapshot(NativeSceneRecordContext& context, NativeSceneRecordResult& result,
                                                  NativeRenderBackend& backend, const NativeSceneSnapshot& snapshot,
                                                  const NativeSceneView& view, float blend);
// What RecordNativeSceneSnapshot records of a snapshot whose list holds
// `instances` in this order, at blend 1, read straight from the instances
// (no snapshot, draw packs or asset pairs are made): a batch's form.
NativeSceneRecordResult RecordNativeSceneInstances(NativeSceneRecordContext& context, NativeSceneRecordResult& result,
                                                   NativeRenderBackend& backend,
                                                   std::span<const NativeSceneInstanceRef> instances,
                                                   const NativeSceneView& view);
NativeSceneRecordResult RecordNativeSceneSnapshotInstanced(
    NativeSceneRecordContext& context, NativeSceneRecordResult& result, NativeRenderBackend& backend,
    const NativeRetainedDraw& geometry, const NativeSceneMaterial& material, std::span<const NativeSceneMatrix> worlds,
    const NativeSceneView& view);

}  // namespace qel::native

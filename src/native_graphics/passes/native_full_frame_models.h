#pragma once

// The full-frame models builder and what the models pass hands it for one
// view: the camera, the pass record (targets, viewport, frame tag, palette
// capacity, identity, gather order), the six sources that keep programs
// and geometry alive across frames, and the phase callback. The builder
// keeps its caches (native_model_frame_caches.h) from frame to frame. The
// thread that records the full frame.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/passes/native_full_frame_model_frame.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/passes/native_model_frame_caches.h"
#include "native_graphics/passes/native_model_item_states.h"
#include "native_graphics/passes/native_model_rows.h"
#include "native_graphics/post/native_motion_vector_pass.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/scene/native_full_frame_pass_targets.h"
#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native {

struct NativeModelBatchLayout;
struct NativeRenderRegistrySnapshot;
struct NativeSceneGroupMaterial;
class NativeSceneMaterial;

enum class NativeFullFrameModelPhase : std::uint32_t { Visibility = 0, Programs = 1, Resolve = 2 };

// The camera block of the guest view object (host order): 14 words from
// +96, the 104-byte block at +288 and the words at +384, +388 and +400.
struct NativeFullFrameViewCamera {
  std::array<std::uint32_t, 14> matrices{};
  std::array<std::uint32_t, 26> block{};
  std::uint32_t word_384 = 0;
  std::uint32_t word_388 = 0;
  std::uint32_t word_400 = 0;
};
static_assert(sizeof(NativeFullFrameViewCamera) == 172);

struct NativeFullFrameModelCamera {
  NativeFullFrameViewCamera view;
  // The camera the host's BeginView stored for this view.
  NativeViewCamera pass;
  std::uint64_t single_entry_key = 0;
  bool single_entry = false;
  float lod_scale = 0.0f;
  float lod_bias = 0.0f;
};

struct NativeFullFrameModelIdentity {
  std::uint64_t identity = 0;
  std::uint32_t blend_bits = 0;
  std::uint32_t serial = 0;
  bool interpolate = false;
  bool published = false;
};

// The pass record the build reads.
struct NativeFullFrameModelPass {
  std::uint32_t colour_count = 1;
  std::array<std::uint8_t, 32> target_data{};
  std::array<std::uint32_t, 2> target_words{0, 1};
  NativeViewport viewport{};
  std::uint32_t frame_tag = 0xFFFFFFFFu;
  std::uint32_t palette_capacity = 68;
  NativeFullFrameModelIdentity frame_identity;
  std::vector<std::uint32_t> gather_order;
  std::uint32_t gather_split = 0xFFFFFFFFu;
  std::uint8_t fresh = 1;
  std::uint32_t view_index = 0;
  std::uint64_t guest_frames = 0;
  // A shared effect parameter's 16 bytes in host order, or nothing.
  std::function<std::optional<std::array<std::uint8_t, 16>>(const std::string&)> shared_parameter;
  bool census = false;
  bool motion_vectors = false;
  // The pass's targets and camera as the target slice described them.
  NativeFullFramePassTargets targets;
  NativeScenePassCamera camera{};
  std::int32_t sampler_override = 0;
};

struct NativeFullFrameModelSources {
  std::function<std::shared_ptr<const NativeSceneGroupMaterial>(std::uint32_t pass_object)> group_material;
  std::function<std::shared_ptr<const NativeRetainedDraw>(const NativeModelBatchLayout&,
                                                                   std::uint32_t pass_object)>
      retained_draw;
  std::function<std::shared_ptr<const NativeSceneMaterial>(std::shared_ptr<const NativeSceneMaterial>)>
      intern_material;
  std::function<void(const std::function<void()>&)> run_locked;
  std::function<std::uint64_t()> source_generation;
  // Empty unless the source audit is on.
  std::function<void(const NativeModelBatchLayout&, std::uint32_t pass_object,
                     const std::pair<std::shared_ptr<const NativeSceneGroupMaterial>,
                                     std::shared_ptr<const NativeRetainedDraw>>&)>
      audit;
  // Binds a row's material for the pass; run inside `run_locked`. Empty:
  // no row can be captured and the items fail.
  NativeModelCaptureWork capture;
  // The pass's animation values (water time, signal brightness).
  NativeModelPassAnimation animation;
};

using NativeFullFrameModelPhaseCallback = std::function<void(NativeFullFrameModelPhase)>;

// The counters of the models statistics line a built frame carries.
struct NativeFullFrameModelFrameCounters {
  std::uint64_t entries = 0, opaque = 0, transparent = 0;
  std::array<std::uint64_t, 3> culled{};
  std::uint64_t attachments = 0, no_attachment = 0, items = 0, drawn = 0, blended = 0, draws = 0;
  std::uint64_t resolves = 0, captures = 0, palettes = 0, cache_hits = 0, memo_hits = 0, reused = 0, derived = 0;
  std::uint64_t object_constants = 0;
  std::array<std::uint64_t, 2> object_materials{};
  std::uint64_t carried = 0, calls = 0, unlisted = 0, pool_reseeds = 0, sourced = 0;
  std::array<std::uint64_t, 2> providers{}, rows{}, sources{}, missing{};
  std::uint64_t failed = 0;
  std::uint64_t scissor_declines = 0, palette_declines = 0;
  std::uint64_t palette_captures = 0;
};

// A built models frame with its statistics.
struct NativeFullFrameBuiltModels {
  std::shared_ptr<NativeFullFrameModelFrame> frame;
  NativeFullFrameModelFrameCounters counters;
  // The gathered items, and per item its resolved state (null: not drawn).
  NativeFullFrameModelGather gather;
  std::vector<NativeFullFrameModelItemState*> opaque_states;
  std::vector<NativeFullFrameModelItemState*> sorted_states;
  std::vector<NativeModelDecline> declines;
  // States of items whose key another item of the build already held.
  std::vector<std::shared_ptr<NativeFullFrameModelItemState>> temporaries;
  // The recorded draws in batches: the opaque list's first, then the
  // sorted list's (`sorted` 1, one item each, back to front).
  std::vector<NativeFullFrameModelBatch> batches;
  // Moving models of the opaque list drawn again with their previous
  // transforms (motion vectors on).
  NativeMotionVelocityDraws velocity_draws;
};

class NativeFullFrameModels final {
 public:
  NativeFullFrameModels() = default;
  NativeFullFrameModels(const NativeFullFrameModels&) = delete;
  NativeFullFrameModels& operator=(const NativeFullFrameModels&) = delete;

  // One view's models frame: maintenance once per frame, the gathering,
  // the view's object constants, the item states resolved through the
  // sources (each item contained), the phase callback told of Visibility,
  // Programs and Resolve in turn; advances the cache frame and prunes both
  // pose caches.
  NativeFullFrameBuiltModels Build(const NativeRenderRegistrySnapshot& snapshot,
                                   const NativeFullFrameModelCamera& camera, const NativeFullFrameModelPass& pass,
                                   const NativeFullFrameModelSources& sources,
                                   const NativeFullFrameModelPhaseCallback& phase);

  NativeFullFrameModelsState& state() { return state_; }
  const NativeFullFrameModelsState& state() const { return state_; }
  NativeModelBuildState& build_state() { return build_; }
  const NativeModelBuildState& build_state() const { return build_; }
  NativeModelRowCaches& row_caches() { return rows_; }
  const NativeModelRowCaches& row_caches() const { return rows_; }

 private:
  NativeFullFrameModelsState state_;
  NativeModelBuildState build_;
  NativeModelRowCaches rows_;
  // Serial of the last instance made.
  std::uint64_t instanceSerial_ = 0x5000000000000000ull;
  // The last build's pass state and its epoch (rows compare epochs).
  NativeDrawMaterialState lastPassState_{};
  std::uint64_t passStateEpoch_ = 1;
};

// Builds the view's frame (no phase callback) and records its batches
// through `backend`; the recording's counters go to `counters` when given.
NativeFullFrameBuiltModels BuildAndRecordNativeFullFrameModels(
    NativeFullFrameModels& builder, const NativeRenderRegistrySnapshot& snapshot,
    const NativeFullFrameModelCamera& camera, const NativeFullFrameModelPass& pass,
    const NativeFullFrameModelSources& sources, NativeSceneRecordContext& context, NativeRenderBackend& backend,
    NativeSceneRecordResult* counters);

}  // namespace qel::native

#pragma once

// An indexed draw the scene queue replays for its open group: not recorded
// at once but observed in the retained scene and appended to the group as
// one more instance, which the group's flush records (instanced when the
// back end can). The group's material is the one captured from the live
// bindings or, with owned scene materials, the one bound from the group's
// published program. Whatever fails falls back to recording the draw at
// once.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/bridge/scene/native_animation_producers.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/hooks/draw/native_scene_capture.h"
#include "native_graphics/resources/native_guest_targets.h"
#include "native_graphics/scene/native_scene_material.h"

namespace qel::native {

class NativeIndexedMesh;
class ShaderBindings;
struct Bridge;
struct NativeQueuedSceneGroup;

// The calling thread's open queued group when `caller` is the queued group
// draw site (kQueuedGroupDrawSite), else null.
NativeQueuedSceneGroup* QueuedSceneGroupForCaller(std::uint32_t caller);

// Owned scene materials with the material audit off: a queued seam draw
// then needs no recorded-draw binding, its recorder is the scene's.
bool QueuedSceneDrawUsesSceneRecorder();

// What the indexed draw hands over: the validated mesh and range, the
// active pair with its binding sets, the draw's viewport and scissor flag,
// and how to record the draw at once (the recorded-draw binding and the
// mesh's cached draw or its triangles), which the fallback runs.
struct NativeQueuedSceneDraw {
  std::uint8_t* memory = nullptr;  // guest memory base
  const NativeIndexedMesh* mesh = nullptr;
  std::uint32_t device = 0;
  std::uint32_t start = 0;  // r6
  std::uint32_t count = 0;  // r7
  std::int32_t base = 0;    // r5
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  bool reversed = false;
  ShaderBindings* vertex_bindings = nullptr;
  ShaderBindings* pixel_bindings = nullptr;
  // The pass pipeline and blend factor the draw's recorded binding chose,
  // which the visible capture takes.
  NativeBackendPipeline* pipeline = nullptr;
  NativeSceneBlendFactor blend_factor;
  NativeViewport viewport{};
  bool scissor = false;
  std::function<void()> record_now;
};

// The queued draw; true when the draw became an instance of the group,
// false when it was recorded at once. Only a failure of `record_now`
// leaves it. Bridge gate and mutex held, on the thread that owns the group.
bool DrawQueuedSceneGroupDrawLocked(Bridge& bridge, NativeQueuedSceneGroup& group, const NativeQueuedSceneDraw& draw);

// The group's material bound from its published program for the draw's
// pass. Throws "native material publication or pass missing" without a
// program or a ready pass, "published shader pair differs from visible
// group" for another pair than the draw's, "native material pass has no
// color target" without a colour target, and the bind's refusals.
NativeSceneCapture BindPublishedSceneMaterial(Bridge& bridge, const NativeQueuedSceneGroup& group,
                                              const NativeQueuedSceneDraw& draw, const NativeTargetDescription& target);

// Whether a draw's pass state (48 camera floats, viewport, scissor flag,
// target) is not the one the group's instances share. Floats compare
// exactly; a NaN never equals.
bool NativeQueuedPassStateDiffers(const NativeQueuedSceneGroup& group, const std::array<float, 48>& camera,
                                  const NativeViewport& viewport, bool scissor, const NativeTargetDescription& target);

// The material audit's comparison: `equal` as bound; when that differs and
// the owner of the pass's producer `selected` has a newer one on this
// thread, `equal` again after `rebind` bound the material with that
// producer's values.
enum class NativeMaterialAuditMatch { kFirst, kAfterNewerProducer, kDiffers };
NativeMaterialAuditMatch CompareAfterLatestProducer(const std::optional<NativeAnimationProducer>& selected,
                                                    const NativeAnimationProducerRecord& producers,
                                                    const std::function<bool()>& equal,
                                                    const std::function<void(const NativeAnimationProducer&)>& rebind);

// The owned-material rejections logged: the first four, then every 10,000th.
bool NativeOwnedRejectLogged(std::uint64_t rejected);

// "Native scene queued: ..." when the queued option or gate bit is on and
// `submitted` is a multiple of 100,000 (0 included).
void LogNativeSceneQueued(std::uint64_t submitted);

struct NativeQueuedSceneDrawCounters {
  std::uint64_t checked = 0;
  std::uint64_t mismatched = 0;
  std::uint64_t missing = 0;
  std::uint64_t animation_generation_differences = 0;
  std::uint64_t constructed = 0;
  std::uint64_t rejected = 0;
  std::uint64_t live_binding_bypasses = 0;
  std::uint64_t observations = 0;
  std::uint64_t unchanged_observations = 0;
  std::uint64_t fallback = 0;
};
NativeQueuedSceneDrawCounters QueuedSceneDrawCountersForTest();
void ResetQueuedSceneDrawCountersForTest();

}  // namespace qel::native

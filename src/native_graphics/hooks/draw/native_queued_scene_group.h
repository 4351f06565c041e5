#pragma once

// One queued static-world group while the guest thread draws it, reached
// through the thread's current group, and the compatibility boundaries the
// hooks count on it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/draw/native_material_render_state.h"
#include "native_graphics/hooks/draw/native_material_sampler_state.h"
#include "native_graphics/hooks/draw/native_recorded_draw_bindings.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/materials/native_static_group_eligibility.h"
#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/bridge/scene/native_animation_producers.h"
#include "native_graphics/materials/native_static_group_tracker.h"
#include "native_graphics/resources/native_guest_targets.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {

class NativeBackendRenderTarget;
class GuestReader;
struct Bridge;

// Up to eight colour targets and the depth target of a group's native pass.
struct NativeQueuedGroupTargets {
  std::array<NativeBackendRenderTarget*, 8> colors{};
  std::uint32_t color_count = 0;
  NativeBackendRenderTarget* depth = nullptr;
};

// The initial values are the scene queue override's, before the group is used.
struct NativeQueuedSceneGroup {
  NativeQueuedSceneGroup();

  // Installed as the thread's current tracker while the group runs.
  NativeStaticGroupTracker tracker;
  bool failed = false;
  std::array<std::uint8_t, 44> viewState{};
  bool viewStateValid = false;
  // The material activation and final instance deferred to the handoff,
  // and the geometry whose guest bindings follow native submission.
  NativeMaterialHandoff materialHandoff;
  NativeGeometryHandoff geometryHandoff;
  // The installation of the group's geometry bindings, kept over a retry.
  NativeGeometryInstallation geometryInstallation;
  bool incompatible = true;
  bool nativeMaterial = false;
  bool allNative = true;
  std::uint32_t guestMaterial = 0;
  std::shared_ptr<const NativeSceneGroupMaterial> groupMaterial;
  std::vector<NativeMaterialConstantRecord> passConstants;
  NativeMaterialState renderState;
  std::uint64_t renderStateTail = 0;
  bool materialInputsReady = false;
  // Set when the group's activation was answered from its published program.
  bool activationPublished = false;
  // Set by a pass that binds the group's program itself and leaves its
  // activation to the handoff replay: no guest activation bound its pair.
  bool activationByHandoff = false;
  NativeMaterialSamplerStates samplers{};
  std::vector<NativeSceneInstanceRef> instances;
  std::shared_ptr<const NativeSceneMaterial> retainedMaterial;
  std::shared_ptr<const NativeSceneGroupGeometry> publishedGeometry;
  bool alternateBindings = false;
  std::uint32_t vertexShaderKey = 0;
  std::uint32_t pixelShaderKey = 0;
  std::optional<std::array<std::uint32_t, 8>> publishedDraw;
  std::uint32_t worldRegister = 0;
  bool worldRouteKnown = false;
  bool worldTransposed = false;
  bool deviceClean = false;
  bool worldRegisterValid = true;
  std::array<std::uint8_t, 64> instanceWorld{};
  bool instanceWorldPending = false;
  NativeSceneView sceneView;
  NativeQueuedGroupTargets targets;
  std::uint32_t currentObject = 0;
  // Cleared, and the world binding derived again, with each new instance.
  NativeRecordedDrawBindings recordedBindings;
  std::optional<NativeQueuedWorldBinding> worldBinding;
  // The indexed draws the group replays: its first one audited, the
  // material of its instances, and the pass state they share (camera,
  // viewport, scissor flag, target), which a draw of another state flushes.
  bool audited = false;
  std::shared_ptr<const NativeSceneMaterial> currentMaterial;
  std::shared_ptr<const NativeSceneMaterial> pendingObservationMaterial;
  bool passStateValid = false;
  std::array<float, 48> passCamera{};
  NativeViewport passViewport{};
  bool passScissor = false;
  NativeTargetDescription passTarget{};
  bool reversed = false;
  // The producer whose animation the pass constants took: the owner and
  // number of the thread's most recent producer call, with the values
  // written.
  std::optional<NativeAnimationProducer> selectedAnimation;
};

// Makes the group and its tracker the thread's current ones for its life
// (restoring the previous ones) and reports the group when it ends.
class NativeQueuedGroupScope final {
 public:
  NativeQueuedGroupScope(NativeQueuedSceneGroup& group, std::uint32_t queue);
  ~NativeQueuedGroupScope();
  NativeQueuedGroupScope(const NativeQueuedGroupScope&) = delete;
  NativeQueuedGroupScope& operator=(const NativeQueuedGroupScope&) = delete;

 private:
  NativeQueuedSceneGroup& group_;
  NativeQueuedSceneGroup* previous_;
  NativeStaticGroupTrackerScope tracker_scope_;
  std::uint32_t queue_;
};

// Records the group's current batch through the scene back end, into the
// open full scene when the group chose no targets. Without an open scene
// frame (the frame went, as when a close ends it while the guest's routines
// of the group ran) the batch is dropped unrecorded. Caller holds the bridge
// gate and mutex. Throws "static group recording failed;
// partial GPU work cannot be retried" for a failed group; a failure while
// building or recording marks the group failed and propagates.
void FlushNativeQueuedSceneGroup(Bridge& bridge, NativeQueuedSceneGroup& group);
std::uint64_t NativeQueuedGroupFlushes();
// The draws the flushes recorded (an instanced run is one).
std::uint64_t NativeQueuedGroupDraws();

// The host form of the guest indexed draw's completion tail (r3 device):
// clears the device's dirty words, running the main-state body first when
// the state word at +16 has any of the bits 0x001E000000000000. Throws
// "invalid native indexed completion stack" below a 240-byte frame.
void RunGuestBody821FE358(const PPCContext& ctx, std::uint8_t* base);
// The deferred material activation of a group's handoff: natively, or
// through the guest's material activation 0x821B94E8 (boundary 2) when the
// native activation is off or an activation audit is on.
void RestoreNativeStaticMaterial(PPCContext& ctx, std::uint8_t* base, std::uint32_t device,
                                 NativeQueuedSceneGroup& group);
// The group's final instance world written back to the guest's vertex
// constants, unless the material handoff is still to come. Takes the
// bridge gate and mutex.
void RestoreQueuedInstanceWorld(std::uint8_t* base, std::uint32_t device, NativeQueuedSceneGroup& group);

// Completes the guest work a group deferred so that native submission came
// first: the final instance world, the flush, the geometry bindings (through
// `retire`), the deferred material and the first draw's completion tail.
// Does nothing without a pending geometry handoff.
struct NativeGroupHandoff {
  using Retire = void (*)(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, NativeQueuedSceneGroup& group);
  NativeQueuedSceneGroup& group;
  PPCContext& ctx;
  std::uint8_t* base;
  std::uint32_t device;
  Retire retire;
  std::uint32_t index_count;
  void operator()() const;
};

// The group's pending world: its 64 guest bytes into the device's vertex
// constants at the world register ("guest shader reference overflow" past
// the address space) and into the g_mWorld of the group's registered
// vertex shader bindings, then cleared. Caller holds the bridge mutex.
void WriteInstanceWorldConstants(Bridge& bridge, const GuestReader& reader, std::uint32_t device,
                                 NativeQueuedSceneGroup& group);

// The group the calling thread draws, or null.
NativeQueuedSceneGroup*& CurrentQueuedSceneGroup();

// Marks `reason` on the thread's current static-group tracker when there
// is one, with qel_native_scene_reject_compatibility as the reject switch.
void MarkCurrentGroupBoundary(std::uint32_t reason);

}  // namespace qel::native

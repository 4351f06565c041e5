#pragma once

// What the model pass asks of the rest of the renderer, as replaceable
// services: the publication registry, the per-draw checks, the recording
// under the bridge locks and the guest-side replay. The process's services
// are the real ones; tests and benchmarks run the pass over their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/draw/native_guest_draw_replay.h"
#include "native_graphics/hooks/draw/native_model_pass.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/resources/native_guest_targets.h"
#include "native_graphics/scene/native_scene_recording.h"
#include "native_graphics/world/native_tracked_model_registry.h"

namespace qel::native {

class GuestReader;
struct NativeSceneGroupMaterial;

// The layout's pose_vector is the argument word (r4) seen at publication.
struct NativeModelPassPublication {
  std::uint64_t id = 0;
  NativeModelLayoutPtr layout;
};

// Steps under the bridge locks, for one model.
struct NativeModelPassRecordRequest {
  const GuestReader* reader = nullptr;
  std::uint32_t model = 0;
  std::uint32_t device = 0;
  const NativeModelLayout* layout = nullptr;
  std::span<const NativeModelDrawItem> items;
  std::span<const NativePoseMatrix> poses;
  // One guest-order world per mesh.
  std::span<const std::array<std::uint8_t, 64>> bone_worlds;
  std::uint32_t palette = 0;
  std::uint32_t palette_capacity = 0;
  const NativeDrawMaterialState* initial = nullptr;
};

struct NativeModelPassRecording {
  // Set when the pass declined; nothing was recorded then.
  std::optional<NativeModelPassReason> declined;
  std::uint64_t draws = 0;
  // One per draw item.
  std::vector<NativeHandoffEntry> handoffs;
  std::vector<std::shared_ptr<const NativeSceneGroupMaterial>> programs;
  // The state the last draw item leaves.
  NativeMaterialState final_state;
};

struct NativeModelPassServices {
  std::function<std::optional<NativeModelPassPublication>(std::uint32_t model)> find;
  std::function<void(std::uint32_t model, std::uint64_t id)> mark_dependent;
  std::function<bool(std::uint32_t model, std::uint64_t id)> is_dependent;
  std::function<NativeTrackedPosePublicationPtr()> poses;
  std::function<std::int64_t()> render_tick;
  std::function<bool()> skinned_enabled;
  // 0 when the draw can be reproduced natively, else a reason code.
  std::function<std::uint32_t(const GuestReader&, std::uint32_t device, std::uint32_t scratch,
                              const NativeModelDrawLayout&)>
      eligibility;
  std::function<NativeDrawMaterialState(const GuestReader&, std::uint32_t device)> initial_state;
  std::function<NativeModelPassRecording(const NativeModelPassRecordRequest&)> record;
  std::function<void(const PPCContext&, std::uint8_t*, std::uint32_t device, const NativeModelDrawLayout&)> retire;
  // Acquires the bind effects and replays the handoff; answers the
  // replay's handoff.
  std::function<NativeStaticWorldHandoff(const GuestReader&, std::uint32_t device, const NativeDrawMaterialState& initial,
                                    std::vector<NativeHandoffEntry>& handoffs,
                                    std::span<const std::shared_ptr<const NativeSceneGroupMaterial>> programs,
                                    std::span<const NativeModelDrawItem> items, PPCContext& ctx, std::uint8_t* base,
                                    std::uint64_t& replays)>
      replay;
  // Publishes the written render states after the replay (blend factor
  // included) and drops the bridge's cached activation state.
  std::function<void(const GuestReader&, std::uint8_t* base, std::uint32_t device,
                     const std::vector<std::uint32_t>& ids)>
      publish;
  // The handoff audit after the replay: the device's state re-read and
  // compared with the pass's (render state audit or sampler audit on).
  std::function<bool()> audit_enabled;
};

// What the pass sees of the scene under the bridge locks.
struct NativeModelPassScene {
  bool shader_bridge = false;
  bool pending_writes = false;
  bool scene_open = false;
  bool scoped = false;
  NativeTargetDescription target;
};

// The first failing condition's reason, or none when the pass may record.
std::optional<NativeModelPassReason> NativeModelPassSceneDecline(const NativeModelPassScene& scene);

// One resolved draw item, bound, before anything is recorded.
struct NativeModelPassDraw {
  NativeSceneInstanceRef instance;
  NativeSceneView view;
};

// Same material, camera (view, projection, the view-projection where both
// carry one, compared as floats: NaN never equal), viewport and scissor.
bool NativeModelPassGroupStatesEqual(const NativeModelPassDraw& a, const NativeModelPassDraw& b);

// The draws in order, a new group at each change of group state; `flush`
// records one group.
void RecordNativeModelPassGroups(std::span<const NativeModelPassDraw> draws,
                                 const std::function<void(NativeQueuedSceneGroup&)>& flush);

// The real services.
// What the guest's setters would have published of the render states a
// replay wrote (the blend factor read from the device); the recorder's
// cached bindings no longer hold. No bridge lock held.
void PublishNativeReplayedRenderStates(const GuestReader& reader, std::uint8_t* base, std::uint32_t device,
                                       std::span<const std::uint32_t> ids);

NativeModelPassServices DefaultNativeModelPassServices();
// The services RenderNativeModelPass runs on; tests put their own.
NativeModelPassServices& NativeModelPassServicesInstance();

bool RenderNativeModelPassWith(const NativeModelPassServices& services, PPCContext& ctx, std::uint8_t* base,
                               const std::vector<NativePoseMatrix>* poses, bool use_supplied_poses,
                               bool render_dependent);

}  // namespace qel::native

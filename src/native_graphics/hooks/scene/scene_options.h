#pragma once

// Which of the scene mirror's paths are on. A path is on when its option is
// true or its feature-gate bit is set. Read at each call, so the console
// can switch them.

#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

// Mirroring the lists is needed by the queued and visibility paths
// together, and by the membership publication itself.
inline bool SceneMembershipTrackingOn() {
  return (NativeGateEnabled(NativeGate::kSceneQueued) && NativeGateEnabled(NativeGate::kSceneVisibility)) ||
         NativeGateEnabled(NativeGate::kSceneMembershipOwned);
}
inline bool SceneMembershipOwnedOn() { return NativeGateEnabled(NativeGate::kSceneMembershipOwned); }
inline bool SceneTreePublishedOn() { return NativeGateEnabled(NativeGate::kSceneTreePublished); }
inline bool SceneStaticWalkOn() {
  return FLAGS_qel_native_scene_static_walk_storage_() || FLAGS_qel_native_scene_static_walk_audit_storage_();
}
inline bool SceneQueuedOn() { return NativeGateEnabled(NativeGate::kSceneQueued); }
// The scene queue override draws groups natively, taking the native
// scene queues, only with the host, the shader bridge and seam draws.
inline bool SceneQueueGroupsNativeOn() {
  return SceneQueuedOn() && NativeGateEnabled(NativeGate::kHost) && NativeGateEnabled(NativeGate::kShaderBridge) &&
         NativeGateEnabled(NativeGate::kSeamDraws);
}
// Mirroring the scene sources: the adapter audit, the queued path, or the
// sources publication itself.
inline bool SceneSourcesTrackingOn() {
  return FLAGS_qel_native_scene_adapter_audit_storage_() || SceneQueuedOn() ||
         NativeGateEnabled(NativeGate::kSceneSourcesOwned);
}
inline bool SceneSourcesOwnedOn() { return NativeGateEnabled(NativeGate::kSceneSourcesOwned); }
inline bool SceneGroupOrderOn() {
  return NativeGateEnabled(NativeGate::kSceneGroupOrder) || FLAGS_qel_native_scene_group_order_audit_storage_();
}
inline bool ScenePassAnimationOn() {
  return NativeGateEnabled(NativeGate::kSceneMaterialOwned) || FLAGS_qel_native_scene_material_audit_storage_();
}

}  // namespace qel::native

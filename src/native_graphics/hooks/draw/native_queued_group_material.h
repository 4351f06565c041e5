#pragma once

// A queued group's material bound natively from its published program, as
// the static world pass binds a static group's: the group's pass constants
// (the pass camera already written into them), its render state and
// sampler states for this pass and the group geometry's input layout. The
// group's published draws and the population of its parts draw with it.
// Bridge mutex held.

#include <cstdint>

#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/resources/native_indexed_mesh.h"
#include "native_graphics/scene/native_scene_material.h"
#include "native_graphics/scene/native_scene_recording.h"

namespace qel::native {

struct NativeRetainedSceneStore;

struct NativeQueuedGroupBound {
  // Interned in the store, so an unchanged bind is the same object.
  NativeSceneMaterialRef material;
  // The camera the bind found in the constants.
  NativeSceneView view;
  // The world binding takes the guest's words transposed.
  bool world_transposed = false;
  // The bind took the program's reversed-depth vertex variant.
  bool reversed_depth = false;
};

// Throws "native queued group has no published program" and the static
// draw's refusals (no single vertex-stage world matrix, the bind's). With
// `palette` the material is bound palette-skinned (its pass constants carry
// the bones in "g_mWorldArray"; a world matrix is optional). With
// `reversed_depth` the pass's targets take depth reversed.
NativeQueuedGroupBound BindQueuedGroupMaterialLocked(NativeRetainedSceneStore& store,
                                                     const NativeQueuedSceneGroup& group,
                                                     const NativeRetainedDraw& geometry, bool palette = false,
                                                     bool reversed_depth = false);

// The group's view for its native batch: the bound camera, and the bound
// viewport when the bind found one, else the group's own, else the whole
// `width` x `height` target.
NativeSceneView QueuedGroupBatchView(const NativeSceneView& group, const NativeSceneView& bound, std::uint32_t width,
                                     std::uint32_t height);

}  // namespace qel::native

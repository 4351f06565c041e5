/*
 * Turns one model row request into a capture record by one of two routes. A request with a base
 * capture only has a palette capture built from that base, with no pass state resolved and no
 * bind. Any other request has its render state resolved, placed in a temporary queued group and
 * bound through the retained store, and the record is filled from the bind's result.
 */
#include "native_graphics/hooks/frame/native_full_frame_model_capture.h"

#include <memory>
#include <stdexcept>

#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/draw/native_queued_group_material.h"
#include "native_graphics/hooks/draw/native_scene_palette_capture.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "native_graphics/scene/native_scene_snapshot.h"

namespace qel::native {
NativeModelCaptureRecord CaptureNativeFullFrameModelRowLocked(const NativeModelCaptureRequest& request) {
  // Tested before the route is chosen, so a base request without geometry is refused too, though
  // only the bind reads the geometry.
  if (!request.program || !request.program->program || !request.geometry) {
    throw std::runtime_error("native full-frame model capture has no program");
  }
  if (request.base) {
    // Only paletteCapture is set on this route: material, camera and the flags keep their defaults
    // and say nothing about the row.
    NativeModelCaptureRecord record;
    record.paletteCapture = MakeNativeModelPaletteCapture(
        request.program->program, *request.base, request.constants, request.reversed_depth != 0,
        [] { NativeFullFrameNoted("models", "object materials built from their row's base capture"); });
    return record;
  }
  Bridge& bridge = BridgeInstance();
  if (!bridge.retained_scene) bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
  NativeDrawMaterialState resolved;
  request.pass_state.ResolveNativeMaterialRenderState(resolved, *request.program->program);
  NativeQueuedSceneGroup group;
  group.groupMaterial = request.program;
  group.passConstants = request.constants;
  group.renderState = resolved.state;
  group.samplers = resolved.samplers;
  const NativeQueuedGroupBound bound = BindQueuedGroupMaterialLocked(*bridge.retained_scene, group, *request.geometry,
                                                                     request.skinned, request.reversed_depth != 0);
  NativeModelCaptureRecord record;
  record.material = bound.material;
  record.camera = bound.view;
  record.world_transposed = bound.world_transposed;
  // The variant follows the depth direction the bind reports, which is also what the palette
  // capture below is given, so the two agree.
  record.pipelineVariant = bound.reversed_depth ? 1 : 0;
  // Bit 31 of the blend flags: blending on.
  record.blended = (resolved.state.blend_flags & 0x80000000u) != 0 ? 1 : 0;
  // The palette capture reflects the vertex variant the bind took.
  if (request.skinned && bound.material) {
    record.paletteCapture = MakeNativeModelPaletteCapture(
        request.program->program, *bound.material, request.constants, bound.reversed_depth,
        [] { NativeFullFrameNoted("models", "skinned palettes built from their row's palette capture"); });
  }
  return record;
}

}  // namespace qel::native

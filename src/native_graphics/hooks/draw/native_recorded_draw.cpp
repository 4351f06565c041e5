/*
 * Gathers what a recorded draw depends on (recorder, back end, targets, frame serial, view
 * scaling, reuse switches and blend factor) into one environment and hands it to the bridge's
 * recorded state, which binds the request. The targets come from the innermost render target
 * scope, else the open full scene, else the current colour surface. Shader code is read
 * separately, from a binding set.
 */
#include "native_graphics/hooks/draw/native_recorded_draw.h"

#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/shaders/native_shader_bindings.h"
#include "native_graphics/upscaler/native_bridge_upscaling.h"

namespace qel::native {
namespace {

#ifdef _WIN32
// The span borrows the blob's memory, so the blob has to outlive it; a null blob gives an empty
// span.
NativeByteSpan Blob(ID3DBlob* blob) {
  if (blob == nullptr) return {};
  return {static_cast<const std::uint8_t*>(blob->GetBufferPointer()), blob->GetBufferSize()};
}
#endif

// Fills colour slot 0 only and leaves depth at its defaults; a surface without a target yields the
// default, empty set.
NativeRecordedTargets Single(const NativeRenderSurface& surface) {
  NativeRecordedTargets targets;
  if (!surface.target) return targets;
  targets.count = 1;
  targets.colors[0] = surface.target.get();
  targets.formats[0] = surface.target_format;
  targets.sample_count = surface.samples;
  return targets;
}

}  // namespace

NativeRecordedStateMemory& RecordedStateLocked(Bridge& bridge) { return *bridge.recorded_state; }

// The bytecode spans point into the set's compiled shader and must not outlive it. Outside Windows
// the result keeps its default values.
NativeRecordedShaderCode RecordedShaderCodeOf(const ShaderBindings& set) {
  NativeRecordedShaderCode code;
#ifdef _WIN32
  const NativeCompiledShader& shader = set.Shader();
  code.bytecode = Blob(shader.bytecode.Get());
  code.instanced_bytecode = Blob(shader.instanced_bytecode.Get());
  code.instance_slot = shader.world_buffer_slot;
  code.instance_offset = shader.world_offset;
#else
  (void)set;
#endif
  return code;
}

NativeRecordedTargets RecordedDrawTargetsLocked(Bridge& bridge) {
  const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  // An open scope decides alone: if its owner has no registered target the result is empty, and
  // neither the full scene nor the current colour surface is tried.
  if (!registries.render_target_scopes.empty()) {
    const auto found = registries.render_targets.find(registries.render_target_scopes.back().owner);
    return found == registries.render_targets.end() ? NativeRecordedTargets{} : Single(found->second.native);
  }
  if (const NativeFullScene* scene = OpenFullSceneLocked(bridge)) {
    NativeRecordedTargets targets = Single(scene->render_surface);
    targets.depth = scene->depth_target.target.get();
    // The format is passed on only along with a depth target; without one it is 0, whatever the
    // scene's entry holds.
    targets.depth_format = targets.depth != nullptr ? scene->depth_target.format : 0;
    return targets;
  }
  // Zero means no current surface. Entries are keyed by owner, not surface, hence the scan, which
  // takes the first match.
  if (registries.current_colour_target != 0) {
    for (const auto& [owner, entry] : registries.render_targets) {
      if (entry.surface == registries.current_colour_target) return Single(entry.native);
    }
  }
  return {};
}

NativeBackendRecorder& BindRecordedDrawLocked(Bridge& bridge, const NativeSceneCpuWindow<GuestReader>& window,
                                              std::uint32_t device, const NativeRecordedDrawRequest& request) {
  return BindRecordedDrawLocked(bridge, window.root_reader(), device, request);
}

NativeBackendRecorder& BindRecordedDrawLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t device,
                                              const NativeRecordedDrawRequest& request) {
  NativeRecordedDrawEnvironment env;
  env.recorder = &SceneRecorderLocked(bridge);
  env.backend = bridge.scene_backend.get();
  env.targets = RecordedDrawTargetsLocked(bridge);
  // Read after the recorder: a split frame begins a new serial.
  env.frame_serial = bridge.frames_begun;
  env.bind_generation = bridge.bound_state_epoch;
  if (bridge.upscaling) {
    const NativeUpscaleSize& size = bridge.upscaling->upscale_size;
    env.view_scale = {size.native_width, size.native_height, size.guest_width, size.guest_height};
    const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    // The last argument tells only whether a scope is open: three nested scopes pass 1, just as
    // one does.
    env.scale_view = RecordedDrawViewScales(env.view_scale, FullSceneStateLocked(bridge).open_owner,
                                            registries.render_target_scopes.empty() ? 0 : 1);
  }
  env.world_constant_reuse = FLAGS_qel_native_world_constant_reuse_storage_();
  // The option must be on and both off switches clear; either switch alone disables continuation.
  env.transient_continuation = FLAGS_qel_native_transient_batching_storage_() && !NativeReuseSwitchedOff() &&
                               !FLAGS_qel_native_reuse_off_storage_();
  // Resolved only when called. The reader is captured by reference and the device by value, so the
  // callable must not be used after the caller's reader is gone.
  env.blend_factor = [&reader, device] { return ResolveNativeDrawBlendFactor(reader, device); };
  return RecordedStateLocked(bridge).Bind(env, request);
}

}  // namespace qel::native

#include "native_graphics/hooks/frame/native_demo_output_post.h"

#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_render_surface.h"

namespace qel::native {
namespace {

GuestOverride g_output_post{"demo output post", kDemoOutputPostAddress};

// True when the output was filled.
bool FillOutput(std::uint32_t owner) {
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto found = scenes.scenes.find(owner);
  if (owner == 0 || scenes.pending_output_owner != owner || found == scenes.scenes.end()) return false;
  NativeFullScene& scene = found->second;
  const std::uint32_t width = scene.render_surface.Width();
  const std::uint32_t height = scene.render_surface.Height();
  std::optional<NativeRenderSurface>& output = scene.output_surface;
  // A post drew this frame's output (the final bloom or the native post):
  // it is the frame, not the scene's colour under it. The scene's end left
  // the output unwritten.
  const bool posted =
      output && output->target && output->written && output->Width() == width && output->Height() == height;
  if (!posted) {
    if (!output || output->converted_target == nullptr || output->Width() != width || output->Height() != height) {
      output.emplace(MakeColorConvertingSurface(EnsureSceneBackendLocked(bridge), width, height));
    }
    ResolveDirectFrame(SceneRecorderLocked(bridge), scene.render_surface, *output);
  }
  return true;
}

void OutputPostOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_output_post, ctx, base, [](OverrideCall& call) {
    // The native fill runs first: should it fail, the guest path still runs.
    if (NativeGateEnabled(NativeGate::kShaderBridge)) FillOutput(call.ctx().r3.u32);
    call.CallOriginal();
  });
}

}  // namespace

bool InstallNativeDemoOutputPost() { return InstallGuestOverride(g_output_post, &OutputPostOverride); }

}  // namespace qel::native

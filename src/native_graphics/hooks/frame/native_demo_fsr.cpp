/*
 * Keeps one upscaler, the scene resolve built on it and a sampled depth target behind a single
 * function-local object, and arms, resolves and disarms them for a frame. The demo's arming makes
 * the depth target on the current scene back end, while the general arming takes its whole target
 * from the caller. Both end in the same resolve object, and the options are read from the flags
 * again at each arm and each resolve.
 */
#include "native_graphics/hooks/frame/native_demo_fsr.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

#include "native_graphics/hooks/frame/native_demo_frame.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/upscaler/native_fsr_scene_resolve.h"
#include "native_graphics/upscaler/native_fsr_upscaler.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kD32Float = 40;

struct DemoFsr {
  NativeFsrUpscaler upscaler;
  // Built from `upscaler`, so it must stay declared after it: members are constructed in this
  // order and destroyed in reverse.
  NativeFsrSceneResolve resolve{upscaler};
  // The scene depth FSR needs sampled; kept with the back end it came from.
  std::shared_ptr<NativeRenderBackend> backend;
  std::unique_ptr<NativeBackendRenderTarget> depth;
  void Release() {
    resolve.Disarm();
    upscaler.Reset();
    depth.reset();
    // Last, because this may be the final reference to the back end that made the depth target.
    backend.reset();
  }
};

DemoFsr& Fsr() {
  static DemoFsr fsr;
  return fsr;
}

NativeFsrFrameOptions CurrentOptions() {
  NativeFsrFrameOptions options;
  options.mode_text = FLAGS_qel_native_fsr_storage_().Get();
  options.sharpness = static_cast<float>(FLAGS_qel_native_fsr_sharpness_storage_());
  // Only a positive value turns these three on; zero and negative values read as off.
  options.ab_alternate = FLAGS_qel_native_ab_alternate_storage_() > 0;
  options.reuse_off_alternate = FLAGS_qel_native_reuse_off_alternate_storage_() > 0;
  options.shadow_render = FLAGS_qel_native_shadow_render_storage_() > 0;
  return options;
}

}  // namespace

void ArmNativeDemoFsrLocked(Bridge& bridge, std::int64_t frame) try {
  DemoFsr& fsr = Fsr();
  const NativeFsrFrameOptions options = CurrentOptions();
  // The depth stays null when the mode text does not parse, the mode is Off or there is no back
  // end; Arm is called all the same.
  NativeFsrSceneTarget target{kDemoFrameWidth, kDemoFrameHeight, kNativeFormatRgba8Unorm, 1, nullptr};
  const std::optional<NativeFsrMode> mode = ParseNativeFsrMode(options.mode_text);
  if (mode && *mode != NativeFsrMode::Off && bridge.scene_backend) {
    if (fsr.backend != bridge.scene_backend) fsr.Release();
    if (!fsr.depth) {
      NativeBackendTextureDesc desc;
      desc.width = kDemoFrameWidth;
      desc.height = kDemoFrameHeight;
      desc.format = kD32Float;
      desc.depth = true;
      desc.sampled = true;
      fsr.depth = bridge.scene_backend->CreateRenderTarget(desc);
      // Set only once the target exists: if creation throws, both stay empty and the next frame
      // tries again.
      fsr.backend = bridge.scene_backend;
    }
    target.depth = fsr.depth.get();
  }
  fsr.resolve.Arm(bridge.scene_backend.get(), options, 0, target, frame);
} catch (const std::exception& error) {
  // The frame is drawn at the output size all the same.
  static std::uint64_t failures = 0;
  if (++failures < 4) kuv::GetLogger("core")->error("Native demo FSR: {}", error.what());
}

bool ArmNativeFsrFrameLocked(Bridge& bridge, std::uint32_t owner, const NativeFsrSceneTarget& target,
                             std::int64_t frame) {
  // Nothing is caught here, unlike in the demo's arming, so a failure reaches the caller.
  return Fsr().resolve.Arm(bridge.scene_backend.get(), CurrentOptions(), owner, target, frame);
}

void ResolveNativeFsrSceneLocked(Bridge& bridge, NativeSceneResolveSources& sources, std::uint32_t owner) {
  Fsr().resolve.Resolve(sources, bridge.scene_backend.get(), &SceneRecorderLocked(bridge), CurrentOptions(), owner);
}

void DisarmNativeDemoFsrLocked() { Fsr().resolve.Disarm(); }

void ReleaseNativeDemoFsrLocked() { Fsr().Release(); }

}  // namespace qel::native

/*
 * Forwards the arm, resolve and release steps of a scene to the upscaling object that the bridge
 * holds. Arming and resolving create that object on demand and pass it freshly read options;
 * releasing acts only on one that exists.
 */
#include "native_graphics/hooks/frame/scene_fsr_frame.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/upscaler/native_bridge_upscaling.h"

namespace qel::native {
namespace {

NativeBridgeUpscaling& UpscalingLocked(Bridge& bridge) {
  if (!bridge.upscaling) bridge.upscaling = std::make_shared<NativeBridgeUpscaling>();
  return *bridge.upscaling;
}

// Read anew for each arm and each resolve, so a flag changed in between takes effect at the next
// step. The alternate and shadow flags count as on for values above 0.
NativeFsrFrameOptions CurrentOptions() {
  NativeFsrFrameOptions options;
  options.mode_text = FLAGS_qel_native_fsr_storage_().Get();
  options.sharpness = static_cast<float>(FLAGS_qel_native_fsr_sharpness_storage_());
  options.ab_alternate = FLAGS_qel_native_ab_alternate_storage_() > 0;
  options.reuse_off_alternate = FLAGS_qel_native_reuse_off_alternate_storage_() > 0;
  options.shadow_render = FLAGS_qel_native_shadow_render_storage_() > 0;
  return options;
}

}  // namespace

bool ArmNativeFsrFrameLocked(Bridge& bridge, std::uint32_t owner, const NativeFsrSceneTarget& target,
                             std::int64_t frame) {
  return UpscalingLocked(bridge).resolve.Arm(bridge.scene_backend.get(), CurrentOptions(), owner, target, frame);
}

std::int64_t NextNativeFsrFrameValue() {
  static std::atomic<std::int64_t> frames{0};
  // fetch_add returns the old value, so the first call yields 1. Relaxed order is enough, as the
  // number publishes no other data.
  return frames.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ResolveNativeFsrSceneLocked(Bridge& bridge, NativeSceneResolveSources& sources, std::uint32_t owner) {
  UpscalingLocked(bridge).resolve.Resolve(sources, bridge.scene_backend.get(), &SceneRecorderLocked(bridge), CurrentOptions(), owner);
}

void ReleaseNativeFsrLocked(Bridge& bridge) {
  if (bridge.upscaling) bridge.upscaling->Release();
}

}  // namespace qel::native

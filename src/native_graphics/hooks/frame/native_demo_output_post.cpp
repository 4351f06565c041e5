#include "native_graphics/hooks/frame/native_demo_output_post.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <spdlog/spdlog.h>

#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_backend_readback.h"

KUV_DECLARE_int32(qel_demo_readback_frame);

namespace qel::native {
namespace {

GuestOverride g_output_post{"demo output post", kDemoOutputPostAddress};
// Guest thread only.
std::uint64_t g_posts = 0;

std::uint8_t Byte(float value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

std::uint32_t Rgba(const std::optional<NativeDisplayGamma>& gamma, const std::array<float, 4>& colour) {
  std::uint32_t word = 0;
  for (std::uint32_t channel = 0; channel < 4; ++channel) {
    word = word << 8 | DemoChannelThroughGamma(gamma, channel, Byte(colour[channel]));
  }
  return word;
}

// The output's corner pixel against the clear colour, as the window shows
// both.
void LogReadBack(Bridge& bridge, const GuestReader& reader, NativeRenderSurface& output) {
  SubmitSceneFrameLocked(bridge);
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
  const std::array<float, 4> pixel =
      ReadBackendDiagnosticPixel(backend, *output.result.texture, output.result.format, 4, 4);
  const std::array<std::uint32_t, 4> words = ReadGuestWords4(reader, kGuestSceneClearColourAddress);
  const std::array<float, 4> clear = {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]),
                                      std::bit_cast<float>(words[2]), std::bit_cast<float>(words[3])};
  kuv::GetLogger("core")->info(
      "Native frame output read back: frame={} backend={} rgba={:08X} expected={:08X} gamma={}", g_posts,
      backend.Name(), Rgba(bridge.captured_gamma, pixel), Rgba(bridge.captured_gamma, clear),
      bridge.captured_gamma ? "captured" : "none");
}

void FillOutput(OverrideCall& call, std::uint32_t owner) {
  Bridge& bridge = BridgeInstance();
  BridgeGateAndMutex locks(bridge);
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto found = scenes.scenes.find(owner);
  if (owner == 0 || scenes.pending_output_owner != owner || found == scenes.scenes.end()) return;
  NativeFullScene& scene = found->second;
  const std::uint32_t width = scene.render_surface.Width();
  const std::uint32_t height = scene.render_surface.Height();
  std::optional<NativeRenderSurface>& output = scene.output_surface;
  if (!output || output->converted_target == nullptr || output->Width() != width || output->Height() != height) {
    output.emplace(MakeColorConvertingSurface(EnsureSceneBackendLocked(bridge), width, height));
  }
  ResolveDirectFrame(SceneRecorderLocked(bridge), scene.render_surface, *output);
  ++g_posts;
  if (g_posts == static_cast<std::uint64_t>(std::max(FLAGS_qel_demo_readback_frame_storage_(), 0))) {
    LogReadBack(bridge, GuestReader(call.base()), *output);
  }
}

void OutputPostOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_output_post, ctx, base, [](OverrideCall& call) {
    // The native fill runs first: should it fail, the guest path still runs.
    if (NativeGateEnabled(NativeGate::kShaderBridge)) {
      FillOutput(call, call.ctx().r3.u32);
    }
    call.CallOriginal();
  });
}

}  // namespace

std::uint8_t DemoChannelThroughGamma(const std::optional<NativeDisplayGamma>& gamma, std::uint32_t channel,
                                     std::uint8_t value) {
  if (!gamma || channel > 2) return value;
  if (gamma->mode == 0) {
    // Ten-bit entries, one per 8-bit input.
    return static_cast<std::uint8_t>(std::lround(std::min(gamma->Lookup(channel, value), 1023u) * 255.0 / 1023.0));
  }
  const auto input = static_cast<std::uint32_t>(std::lround(value * 1023.0 / 255.0));
  return static_cast<std::uint8_t>(std::lround(std::min(gamma->Lookup(channel, input), 65535u) * 255.0 / 65535.0));
}

bool InstallNativeDemoOutputPost() { return InstallGuestOverride(g_output_post, &OutputPostOverride); }

}  // namespace qel::native

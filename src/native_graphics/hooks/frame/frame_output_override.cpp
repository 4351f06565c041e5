/*
 * Runs before the guest's frame output routine and publishes the native picture for the owner in
 * r3. With the shader bridge on and no hold counters on the thread, it takes the bridge locks,
 * resolves the owner's pending surface, runs the registered read-backs and hands over to the
 * output logic, which reaches the bridge only through a table of callbacks built for that call.
 * The guest routine then runs in either case. Functions ending in Locked take no lock themselves
 * and rely on the bridge locks already held.
 */
#include "native_graphics/hooks/frame/native_hold_counters.h"
#include "native_graphics/hooks/frame/frame_output_override.h"

#include <chrono>
#include <exception>
#include <optional>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/scene_capture.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/presentation/native_backend_readback.h"
#include "native_graphics/resources/native_backend_readback.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_render_surface.h"

#if defined(_WIN32)
#include "native_graphics/native_bridge_handoff.h"
#endif

namespace qel::native {
namespace {

GuestOverride g_frame_output{"frame output", kGuestFrameOutput};
// A plain pointer without synchronisation, so it has to be set before guest threads can reach the
// override.
FrameOutputReadBacks g_read_backs = nullptr;

// One state for the whole process, without a lock of its own; the override touches it under the
// bridge locks.
NativeFrameOutputState& OutputState() {
  static NativeFrameOutputState state;
  return state;
}

bool ShaderBridgeOn() {
  return NativeGateEnabled(NativeGate::kShaderBridge);
}

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

NativeOutputCaptureServices CaptureServicesLocked(Bridge& bridge, const NativeSceneServices& scene_services) {
  NativeOutputCaptureServices services;
  // The scene services are captured by value because the callback outlives this function's
  // parameter; the bridge is captured by reference below and must outlive the returned services.
  services.capture_output = [scene_services](NativeFullScene& scene) {
    return CaptureSceneOutputLocked(scene_services, scene);
  };
  // Read-backs run outside a frame: the open one is submitted first.
  services.read_target = [&bridge](const NativeBackendRenderTarget& target, std::uint32_t format) {
    SubmitSceneFrameLocked(bridge);
    return ReadBackRenderTargetPixels(EnsureSceneBackendLocked(bridge), target, format);
  };
  services.read_pixel = [&bridge](const NativeBackendTexture& texture, std::uint32_t format, std::uint32_t x,
                                  std::uint32_t y) {
    SubmitSceneFrameLocked(bridge);
    return ReadBackendDiagnosticPixel(EnsureSceneBackendLocked(bridge), texture, format, x, y);
  };
  // Points into the bridge's own registries, so the capture sees the live targets and may use them
  // only while the bridge mutex is held.
  services.render_targets = &ResourcesLocked(bridge).registries.render_targets;
  // Counted by the utility draw's post pass.
  services.final_bloom_draws = [] { return NativeUtilityDrawTotalsLocked().final_bloom; };
  return services;
}

// The output's conversion, after its last draws (the interface over the
// post's picture), before it is read back or published.
void ResolvePendingOutputLocked(Bridge& bridge, NativeFullSceneState& scenes, std::uint32_t owner) {
  const auto found = scenes.scenes.find(owner);
  // Only the owner whose output is pending is resolved. Owner 0, another owner, an owner without a
  // scene and a scene without an output surface all leave quietly; the lookup result is read only
  // after it was compared with end().
  if (owner == 0 || scenes.pending_output_owner != owner || found == scenes.scenes.end() ||
      !found->second.output_surface) {
    return;
  }
  try {
    // A failure is logged and goes no further, so the read-backs, the output and the guest routine
    // still run for this frame.
    ResolveNativeRenderSurface(SceneRecorderLocked(bridge), *found->second.output_surface);
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native frame output resolve: {}", error.what());
  }
}

void FrameOutputOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_frame_output, ctx, base, [](OverrideCall& call) {
    // A shadow render's guest route publishes nothing: the frame's output is
    // the native one.
    if (ShaderBridgeOn() && ThisThreadHoldCounters() == nullptr) {
      Bridge& bridge = BridgeInstance();
      // Held to the end of this block, so the locks are released before the guest routine is
      // called below.
      BridgeGateAndMutex locks(bridge);
      NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
      std::optional<GuestReader> reader;
      NativeFrameOutputServices services = BridgeFrameOutputServicesLocked(bridge);
      // The reader is made on first use and then shared by every callback of this output. The
      // lambda refers to locals of this call, so the services must not be kept after it.
      services.reader = [&reader, &call]() -> const GuestReader& {
        if (!reader) reader.emplace(call.base());
        return *reader;
      };
      // Has to come before the read-backs and the publication, which would otherwise see the
      // surface without its last draws.
      ResolvePendingOutputLocked(bridge, scenes, call.ctx().r3.u32);
      if (g_read_backs != nullptr) g_read_backs(bridge, services.reader(), call.ctx().r3.u32);
      OutputNativeFrameLocked(scenes, OutputState(), BridgeSceneServicesLocked(bridge), services,
                              CurrentFrameOutputOptions(), call.ctx().r3.u32);
      // Copied after the output has run, so the count includes whatever this frame added.
      IndexedOutputFrameCount().store(scenes.indexed_output_frames, std::memory_order_relaxed);
    }
    // Outside the condition: the guest routine runs whether or not a native frame was output.
    call.CallOriginal();
  });
}

}  // namespace

NativeFrameOutputState& FrameOutputStateLockedForTest(Bridge&) { return OutputState(); }

ID3D11Texture2D* PublishedD3D11Texture(NativeRenderSurface& surface) {
#if defined(_WIN32)
  // The pointer is borrowed from the surface; a caller that keeps it longer than the surface needs
  // a reference of its own.
  return surface.converted_target != nullptr ? surface.result.d3d11_texture.Get() : surface.d3d11_texture.Get();
#else
  (void)surface;
  return nullptr;
#endif
}

void PublishOutputSurfaceLocked(Bridge& bridge, NativeRenderSurface& surface) {
  const bool converted = surface.converted_target != nullptr;
#if defined(_WIN32)
  // A surface without a Direct3D 11 texture falls through to the shared publication below.
  if (ID3D11Texture2D* texture = PublishedD3D11Texture(surface)) {
    PublishBridgeFrameLocked(bridge, texture, NativeFrameKind::Scene);
    return;
  }
#endif
  // Filled with raw pointers into the surface, which must stay alive during the publication. The
  // resolve fields are set only for a converting surface, whose drawn target and converted result
  // are separate textures.
  NativeSceneOutput output;
  output.target = surface.target.get();
  output.format = surface.target_format;
  if (converted) {
    output.resolve_texture = surface.result.texture.get();
    output.resolve_format = surface.result.format;
  }
  output.width = surface.Width();
  output.height = surface.Height();
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
}

NativeFrameOutputServices BridgeFrameOutputServicesLocked(Bridge& bridge) {
  NativeFrameOutputServices services;
#if defined(_WIN32)
  // Without a hand-off, empty_handoff stays an empty std::function, so it must be tested before it
  // is called.
  if (NativeFrameHandoff* handoff = BridgeFrameHandoffLocked(bridge)) {
    services.empty_handoff = [handoff] { handoff->Empty(); };
  }
#endif
  services.publish = [&bridge](NativeRenderSurface& surface) { PublishOutputSurfaceLocked(bridge, surface); };
  services.make_direct_surface = [](NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height) {
    return MakeColorConvertingSurface(backend, width, height);
  };
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  services.texture_allocations = &registries.texture_allocations;
  services.native_textures = &registries.textures;
  // The options, capture services and scene services are gathered when the callback runs, not when
  // it is made, so each capture uses the settings of that moment.
  services.capture_output = [&bridge](std::uint64_t frame, NativeFullScene& scene) {
    CaptureNativeOutputLocked(FullSceneStateLocked(bridge).output_captures_taken, CurrentOutputCaptureOptions(),
                              CaptureServicesLocked(bridge, BridgeSceneServicesLocked(bridge)), frame, scene);
  };
  services.capture_scene = [&bridge](std::uint32_t owner) {
    CaptureSceneLocked(FullSceneStateLocked(bridge), BridgeSceneServicesLocked(bridge),
                       FLAGS_qel_native_scene_capture_storage_().Get(), owner);
  };
  services.utility_draw_totals = [] { return NativeUtilityDrawTotalsLocked(); };
  services.clear_movie_frame = [&bridge] { bridge.movie_frame.store(false, std::memory_order_relaxed); };
  services.now_ns = &SteadyNowNs;
  return services;
}

// Read again for each output, so a changed option takes effect at the next one.
NativeFrameOutputOptions CurrentFrameOutputOptions() {
  NativeFrameOutputOptions options;
  options.publish_frames = FLAGS_qel_native_publish_frames_storage_();
  options.loading_trace = FLAGS_qel_native_loading_trace_storage_();
  return options;
}

NativeOutputCaptureOptions CurrentOutputCaptureOptions() {
  NativeOutputCaptureOptions options;
  options.prefix = FLAGS_qel_native_scene_capture_storage_().Get();
  options.limit = FLAGS_qel_native_output_capture_limit_storage_();
  options.interval = FLAGS_qel_native_output_capture_interval_storage_();
  options.start_frame = FLAGS_qel_native_output_capture_start_frame_storage_();
  options.scene_colour = FLAGS_qel_native_output_capture_scene_color_storage_();
  return options;
}

void SetFrameOutputReadBacks(FrameOutputReadBacks read_backs) { g_read_backs = read_backs; }

bool InstallFrameOutputOverride() { return InstallGuestOverride(g_frame_output, &FrameOutputOverride); }

// Assigns over the existing object, so references handed out earlier stay valid and see the fresh
// counters. It takes no lock.
void ResetFrameOutputStateForTest() { OutputState() = NativeFrameOutputState{}; }

}  // namespace qel::native

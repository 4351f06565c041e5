/*
 * Replaces six guest functions so that the full scene is also drawn natively and without tiles.
 * Scene begin opens a native scene for the owner in r3, the tiling pair adds and removes its
 * device without running the guest's tile code, the viewport setter writes untiled values for that
 * device, and scene end resolves the scene and then prepares the ordinary output. All of them
 * share one process-wide scene state, used under the bridge mutex. The second half builds the
 * services and options that the scene functions take, so those need not know the bridge's back
 * ends.
 */
#include "native_graphics/hooks/frame/full_scene_overrides.h"

#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "kuv/thread/thread_slot.h"
#include "native_graphics/backend/d3d12/native_d3d12_raw_access.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/frame/scene_gpu_span.h"
#include "native_graphics/hooks/frame/scene_log.h"
#include "native_graphics/hooks/frame/untiled_scene.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/presentation/native_fidelityfx.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_guest_target_state.h"
#include "native_graphics/resources/native_guest_targets.h"

#if defined(_WIN32)
#include <d3d11.h>

#include "native_graphics/backend/d3d11/native_render_state_d3d11.h"
#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/presentation/native_host_surface_capture.h"
#include "native_graphics/resources/native_d3d11_diagnostics.h"
#endif

namespace qel::native {
namespace {

// Phases of the hook timing (kHookPhaseNames).
constexpr int kPhaseSceneSetup = 12;
constexpr int kPhaseTilingBegin = 14;
constexpr int kPhaseTilingEnd = 15;
constexpr int kPhaseSceneSetupOriginal = 19;
constexpr int kPhaseSceneSetupNative = 20;
constexpr int kPhaseSceneSetupLock = 21;
constexpr int kPhaseViewportHook = 25;
constexpr int kPhaseViewportLock = 26;
constexpr int kPhaseViewportRead = 27;
constexpr int kPhaseViewportWrite = 28;
constexpr int kPhaseViewportOriginal = 29;

// Both caps count per thread and per generation, which keeps a setter called many times a frame
// from flooding the log.
constexpr std::size_t kLoggedViewportCallers = 16;
constexpr std::uint32_t kClampReports = 12;

GuestOverride g_scene_begin{"full scene begin", kGuestFullSceneBegin};
GuestOverride g_scene_end{"full scene end", kGuestFullSceneEnd};
GuestOverride g_scene_release{"scene release", kGuestSceneRelease};
GuestOverride g_tiling_begin{"untiled scene begin", kGuestTilingBegin};
GuestOverride g_tiling_end{"untiled scene end", kGuestTilingEnd};
GuestOverride g_viewport{"scene viewport", kGuestViewportSetter};

NativeFullSceneState& SceneState() {
  // Made after the bridge, so its scenes go before the bridge's back ends.
  BridgeInstance();
  static NativeFullSceneState state;
  return state;
}

struct ViewportThreadState {
  std::set<std::uint32_t> logged_callers;
  std::uint32_t clamp_reports = 0;
  std::uint64_t generation = 0;
};
// Raised by the test reset. A thread cannot reach another thread's slot, so each one compares this
// number with its own and drops stale counts itself.
std::atomic<std::uint64_t> g_viewport_generation{0};

// In a thread slot: as a thread_local its destructor crashed the guest
// thread's exit under Wine (a read of an address of all ones).
ViewportThreadState& ThisThreadViewport() {
  static kuv::thread::ThreadSlot<ViewportThreadState> slot;
  ViewportThreadState& state = slot.Get();
  // Relaxed order is enough: the number publishes no other data, and a thread that sees it late
  // only keeps its log counts a little longer.
  const std::uint64_t generation = g_viewport_generation.load(std::memory_order_relaxed);
  if (state.generation != generation) state = ViewportThreadState{{}, 0, generation};
  return state;
}

bool ShaderBridgeOn() {
  return NativeGateEnabled(NativeGate::kShaderBridge);
}
bool HostOn() { return NativeGateEnabled(NativeGate::kHost); }

// The link register holds the guest return address, which identifies the call site; the cast keeps
// its low 32 bits.
std::uint32_t Caller(const PPCContext& ctx) { return static_cast<std::uint32_t>(ctx.lr); }

void RestoreTargetsLocked(Bridge& bridge) { RestoreGuestTargetsLocked(GuestTargetStateLocked(bridge)); }

#if defined(_WIN32)
// The scissor switch is the device's render words as the draws take them
// (setter-owned, audited or live).
void ApplyDeviceViewport(Bridge& bridge, const GuestReader& reader, std::uint32_t device) {
  ApplyNativeViewport(ReadNativeDeviceViewport(reader, device), bridge.d3d11_context.get());
}
#endif

// Runs after the guest's own setter and compares what that stored with what was asked for. Words 0
// to 3 of the block are x, y, width and height, and 6 to 9 the scissor. Only width and height
// decide: a request of 1280x720 stored as 1280x256 is reported, a moved origin alone is not.
void ClampAudit(const GuestReader& reader, std::uint32_t device, std::uint32_t caller,
                const NativeRequestedViewport& request) {
  ViewportThreadState& thread = ThisThreadViewport();
  if (thread.clamp_reports >= kClampReports) return;
  const std::array<std::uint32_t, 10> block =
      ReadGuestWords10(reader, GuestField(device, kGuestDeviceStateBlockOffset));
  const std::uint32_t enabled = ReadGuestU32(reader, GuestField(device, kGuestDeviceScissorEnableOffset));
  if (block[2] == request.width && block[3] == request.height) return;
  // Counted only for a real mismatch, so matching calls do not use up the thread's 12 reports.
  ++thread.clamp_reports;
  const std::uint32_t surface = ReadGuestU32(reader, GuestField(device, kGuestDeviceColourSurfaceOffset));
  // A device without a colour surface logs descriptor 0 instead of reading near guest address 0.
  const std::uint32_t descriptor =
      surface != 0 ? ReadGuestU32(reader, GuestField(surface, kGuestSurfaceDescriptorOffset)) : 0;
  QEL_SCENE_LOG(kSceneViewportName, spdlog::level::info,
           "Untiled viewport clamp: caller={:#x}, requested={}x{} at {},{}, stored={}x{} at {},{}, surface={:#x}, "
           "descriptor={:#x}, scissor={},{},{},{} enabled={}",
           caller, request.width, request.height, request.x, request.y, block[2], block[3], block[0], block[1],
           surface, descriptor, static_cast<std::int32_t>(block[6]), static_cast<std::int32_t>(block[7]),
           static_cast<std::int32_t>(block[8]), static_cast<std::int32_t>(block[9]), enabled);
}

void SceneBeginOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_scene_begin, ctx, base, [](OverrideCall& call) {
    HookTiming setup(kPhaseSceneSetup);
    // Taken before the original runs, because r3 also carries the guest function's return value
    // and may be overwritten.
    const std::uint32_t owner = call.ctx().r3.u32;
    {
      HookTiming original(kPhaseSceneSetupOriginal);
      call.CallOriginal();
    }
    HookTiming native(kPhaseSceneSetupNative);
    // The guest's begin has already run at this point, so leaving here gives the plain guest
    // behaviour.
    if (!ShaderBridgeOn() || owner == 0) return;
    Bridge& bridge = BridgeInstance();
    HookTiming lock_phase(kPhaseSceneSetupLock);
    BridgeGateAndMutex locks(bridge);
    // Ends the lock phase once both locks are held, so it measures only the wait and not the scene
    // work that follows.
    lock_phase.Finish();
    NativeFullSceneState& state = SceneState();
    std::optional<GuestReader> reader;
    try {
      reader.emplace(call.base());
    } catch (const std::exception& error) {
      // With no reader there is no native scene for this begin. Clearing the owner keeps later
      // viewport and end calls from acting on the scene that was open before.
      state.open_owner = 0;
      QEL_SCENE_LOG(kSceneBeginName, spdlog::level::err, "Native full scene begin: {}", error.what());
      return;
    }
    BeginNativeFullSceneLocked(state, BridgeSceneServicesLocked(bridge), CurrentSceneOptions(), *reader, owner);
  });
}

// Works in two steps around the guest's own end. The native scene is ended first, under gate and
// mutex; both are released before the original runs, and the ordinary output is prepared
// afterwards under the bridge lock alone. Owner and resolve mode are read up front because the
// original may change r3 and r4.
void SceneEndOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_scene_end, ctx, base, [](OverrideCall& call) {
    const std::uint32_t owner = call.ctx().r3.u32;
    const std::uint32_t resolve_mode = call.ctx().r4.u32;
    Bridge& bridge = BridgeInstance();
    if (ShaderBridgeOn()) {
      BridgeGateAndMutex locks(bridge);
      NativeFullSceneState& state = SceneState();
      // An end for an owner other than the open one, or after a refused begin, skips the native
      // end but still gets the original call and the output step.
      if (state.open_owner == owner) {
        const GuestReader reader(call.base());
        EndNativeFullSceneLocked(state, BridgeSceneServicesLocked(bridge), CurrentSceneOptions(), reader, owner,
                                 resolve_mode);
      }
    }
    call.CallOriginal();
    // Asked again rather than remembered, since the gate may have changed while the original ran
    // without the lock.
    if (!ShaderBridgeOn()) return;
    BridgeLock lock(bridge);
    NativeFullSceneState& state = SceneState();
    std::optional<GuestReader> reader;
    try {
      reader.emplace(call.base());
    } catch (const std::exception& error) {
      // Without a reader the output cannot be prepared, so no owner is left pending for a later
      // step to pick up.
      state.pending_output_owner = 0;
      LogOrdinaryOutputFailureLocked(state, error.what());
      return;
    }
    PrepareOrdinaryOutputLocked(state, BridgeSceneServicesLocked(bridge), *reader, owner);
  });
}

void SceneReleaseOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_scene_release, ctx, base, [](OverrideCall& call) {
    if (ShaderBridgeOn()) {
      Bridge& bridge = BridgeInstance();
      BridgeGateAndMutex locks(bridge);
      // Comes before the original, while the guest owner this scene belongs to has not been
      // released yet.
      ReleaseNativeFullSceneLocked(SceneState(), BridgeSceneServicesLocked(bridge), call.ctx().r3.u32);
    }
    call.CallOriginal();
  });
}

// Stands in for the guest's tiling begin completely: on success the original is never called, the
// device joins the untiled set, and the guest gets 0 in r3 as its result.
void TilingBeginOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_tiling_begin, ctx, base, [](OverrideCall& call) {
    HookTiming timing(kPhaseTilingBegin);
    const std::uint32_t caller = Caller(call.ctx());
    // Checked before any state changes, so a call from another site throws without leaving the
    // device in the untiled set.
    if (caller != kUntiledBeginCaller) throw std::runtime_error("untiled scene encountered an unaudited begin caller");
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    BeginUntiledScene(SceneState().untiled_devices, call.ctx().r3.u32, caller);
    call.MarkGuestVisible();
    call.ctx().r3.u64 = 0;
  });
}

// Counterpart of the tiling begin, again without the original. Two call sites are accepted here,
// the scene end and one other, while the begin accepts one.
void TilingEndOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_tiling_end, ctx, base, [](OverrideCall& call) {
    HookTiming timing(kPhaseTilingEnd);
    const std::uint32_t caller = Caller(call.ctx());
    if (caller != kUntiledEndCallerSceneEnd && caller != kUntiledEndCallerOther) {
      throw std::runtime_error("untiled scene encountered an unaudited end caller");
    }
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    EndUntiledScene(SceneState().untiled_devices, call.ctx().r3.u32, caller);
    call.MarkGuestVisible();
    call.ctx().r3.u64 = 0;
  });
}

// Chooses between the guest's setter and an untiled write. A call from scene begin is always taken
// as the scene's, with its owner in r31. Any other call needs an open owner, an untiled device
// that the owner names, and the scene's own guest surface bound as the colour target; otherwise
// the original runs and its result goes to the clamp audit.
void ViewportOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_viewport, ctx, base, [](OverrideCall& call) {
    HookTiming hook(kPhaseViewportHook);
    const std::uint32_t device = call.ctx().r3.u32;
    const std::uint32_t caller = Caller(call.ctx());
    // Tested before any guest read or lock, so with the host off the hook adds nothing but the
    // call itself.
    if (!HostOn()) {
      HookTiming original(kPhaseViewportOriginal);
      call.CallOriginal();
      return;
    }
    const GuestReader reader(call.base());
    const NativeRequestedViewport request = ReadRequestedViewport(reader, call.ctx().r4.u32);
    Bridge& bridge = BridgeInstance();
    HookTiming lock_phase(kPhaseViewportLock);
    BridgeLock lock(bridge);
    lock_phase.Finish();
    NativeFullSceneState& state = SceneState();
    const bool from_begin = caller == kViewportCallerSceneBegin;
    // r31 is preserved across calls in the PowerPC convention, so at entry it still holds the
    // caller's value. It is needed because begin sets its viewport from inside the original,
    // before the native begin has recorded an open owner.
    const std::uint32_t owner = from_begin ? call.ctx().r31.u32 : state.open_owner;
    bool applies = from_begin;
    // The order matters: owner 0 must be ruled out before its fields are read, and at() throws for
    // an owner without a scene entry.
    if (!applies && owner != 0 && state.untiled_devices.contains(device) &&
        ReadGuestU32(reader, GuestField(owner, kSceneOwnerDeviceOffset)) == device) {
      applies = state.scenes.at(owner).guest_surface ==
                ReadGuestU32(reader, GuestField(device, kGuestDeviceColourSurfaceOffset));
    }
    if (!applies) {
      // The original must not run under the bridge lock, which would hold up other threads for as
      // long as the guest code takes.
      lock.unlock();
      {
        HookTiming original(kPhaseViewportOriginal);
        call.CallOriginal();
      }
      ClampAudit(reader, device, caller, request);
      return;
    }
    {
      HookTiming read(kPhaseViewportRead);
      // Calls from scene begin arrive here unchecked. The tiling begin must already have added
      // this device, and the owner must name it, or nothing is written.
      if (!state.untiled_devices.contains(device) ||
          ReadGuestU32(reader, GuestField(owner, kSceneOwnerDeviceOffset)) != device) {
        throw std::runtime_error("native scene viewport without matching scene begin");
      }
    }
    NativeUntiledViewport written;
    {
      HookTiming write(kPhaseViewportWrite);
      // Validates every destination before its first store.
      written = WriteUntiledViewport(reader, device, owner, request, from_begin);
      call.MarkGuestVisible();
    }
    ViewportThreadState& thread = ThisThreadViewport();
    // The size test comes first, so a 17th distinct caller is neither stored nor logged;
    // insert().second is true only the first time a caller is seen.
    if (thread.logged_callers.size() < kLoggedViewportCallers && thread.logged_callers.insert(caller).second) {
      QEL_SCENE_LOG(kSceneViewportName, spdlog::level::info,
               "Native untiled scene viewport: caller={:#x}, requested={}x{}, stored={}x{}, CPU transform/scissor "
               "updated without tile packets",
               caller, request.width, request.height, written.stored.width, written.stored.height);
    }
  });
}

}  // namespace

// The argument is not used: there is one state per process, made on the first call.
NativeFullSceneState& FullSceneStateLocked(Bridge&) { return SceneState(); }

NativeFullScene* OpenFullSceneLocked(Bridge& bridge) {
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  if (scenes.open_owner == 0) return nullptr;
  const auto found = scenes.scenes.find(scenes.open_owner);
  // An open owner without a scene entry also gives null, so callers have one case to test.
  return found != scenes.scenes.end() ? &found->second : nullptr;
}

namespace {
NativeFullSceneResolver& Resolver() {
  // Built on first use, so a resolver can be set during startup whatever the order in which static
  // objects are initialised.
  static NativeFullSceneResolver resolver;
  return resolver;
}
}  // namespace

void SetFullSceneResolver(NativeFullSceneResolver resolver) { Resolver() = std::move(resolver); }

// Builds a set of callbacks over the bridge. They capture it by reference and look up the back end
// and recorder only when called, so making the set creates neither. They use functions that expect
// the bridge mutex, and must therefore be called while it is held.
NativeSceneServices BridgeSceneServicesLocked(Bridge& bridge) {
  NativeSceneServices services;
  // With no resolver set the service stays empty. Otherwise the callback looks the resolver up
  // again at each call, so a replacement takes effect in services already handed out.
  if (Resolver()) {
    services.resolve_scene = [&bridge](const GuestReader& reader, std::uint32_t owner, NativeFullScene& scene) {
      Resolver()(bridge, reader, owner, scene);
    };
  }
  services.surface_descriptions = &ResourcesLocked(bridge).registries.surface_descriptions;
  services.backend = [&bridge]() -> NativeRenderBackend& { return EnsureSceneBackendLocked(bridge); };
  services.recorder = [&bridge]() -> NativeBackendRecorder& { return SceneRecorderLocked(bridge); };
  services.restore_guest_targets = [&bridge] { RestoreTargetsLocked(bridge); };
  services.submit_frame = [&bridge] { SubmitSceneFrameLocked(bridge); };
  services.indexed_draw_count = [&bridge] { return bridge.native_indexed_draws; };
  services.describe_upscaler = [](NativeRenderBackend& backend) {
    NativeD3D12RawAccess* raw = backend.RawAccess();
    // A back end that gives no raw Direct3D 12 access is described with a null device.
    return NativeFidelityFx().Describe(raw != nullptr ? static_cast<void*>(raw->Device()) : nullptr);
  };
  services.make_gpu_timer = [&bridge](NativeRenderBackend& backend) {
    // The d3d12 timer records through the scene recorder, fetched anew through the callback; other
    // back ends time on the Direct3D 11 context, which exists only on Windows.
    if (backend.Name() == "d3d12") {
      return NativeGpuTimer::ConstructOnBackend(
          backend, [&bridge]() -> NativeBackendRecorder& { return SceneRecorderLocked(bridge); },
          kSceneGpuSpanCapacity);
    }
#if defined(_WIN32)
    return NativeGpuTimer::ConstructOnContext(bridge.d3d11_device.get(), bridge.d3d11_context.get(),
                                              kSceneGpuSpanCapacity);
#else
    (void)bridge;
    throw std::runtime_error("native GPU timer needs a Direct3D 11 context or the d3d12 back end");
#endif
  };
#if defined(_WIN32)
  // Without a Direct3D 11 context these four services stay empty, and calling an empty
  // std::function throws, so users must test them first.
  if (bridge.d3d11_context) {
    services.apply_device_viewport = [&bridge](const GuestReader& reader, std::uint32_t device) {
      ApplyDeviceViewport(bridge, reader, device);
    };
    services.apply_viewport = [&bridge](const NativeViewport& viewport) {
      ApplyNativeViewport(viewport, bridge.d3d11_context.get());
    };
    services.capture_d3d11_surface =
        [&bridge](NativeRenderSurface& surface) -> std::optional<std::vector<std::uint8_t>> {
      // A surface made by another back end has no Direct3D 11 texture and gives no capture instead
      // of failing.
      if (!surface.d3d11_texture) return std::nullopt;
      return CaptureNativeSurface(*bridge.d3d11_context, surface.d3d11_texture.Get());
    };
    services.depth_diagnostic = [&bridge](NativeDepthTarget& depth) -> std::optional<NativeDepthStats> {
      if (!depth.d3d11_texture) return std::nullopt;
      return CaptureNativeDepth(*bridge.d3d11_context, *depth.d3d11_texture.Get(), depth.clear_depth);
    };
  }
#endif
  return services;
}

NativeSceneOptions CurrentSceneOptions() {
  NativeSceneOptions options;
  options.targets.msaa = FLAGS_qel_native_msaa_storage_();
  options.targets.motion_vectors = FLAGS_qel_native_motion_vectors_storage_();
  options.targets.scene_depth_srv = FLAGS_qel_native_scene_depth_srv_storage_();
  options.fsr_text = FLAGS_qel_native_fsr_storage_().Get();
  // Text that does not parse counts as Off, while fsr_text keeps the words as they were set.
  options.targets.fsr = ParseNativeFsrMode(options.fsr_text).value_or(NativeFsrMode::Off);
  options.targets.ab_alternate = FLAGS_qel_native_ab_alternate_storage_();
  options.targets.reuse_off_alternate = FLAGS_qel_native_reuse_off_alternate_storage_();
  options.targets.shadow_render = FLAGS_qel_native_shadow_render_storage_();
  options.hook_timings = FLAGS_qel_native_hook_timings_storage_();
  options.capture_prefix = FLAGS_qel_native_scene_capture_storage_().Get();
  return options;
}

bool InstallFullSceneOverrides() {
  bool all = true;
  // The install stands left of && so that it runs even after an earlier one failed; with the
  // operands swapped, the first failure would skip all the rest.
  all = InstallGuestOverride(g_scene_begin, &SceneBeginOverride) && all;
  all = InstallGuestOverride(g_scene_end, &SceneEndOverride) && all;
  all = InstallGuestOverride(g_scene_release, &SceneReleaseOverride) && all;
  all = InstallGuestOverride(g_tiling_begin, &TilingBeginOverride) && all;
  all = InstallGuestOverride(g_tiling_end, &TilingEndOverride) && all;
  all = InstallGuestOverride(g_viewport, &ViewportOverride) && all;
  return all;
}

void ResetFullSceneStateForTest() {
  SceneState() = NativeFullSceneState{};
  // Makes each thread clear its logged callers and clamp count at its next viewport call that uses
  // them.
  g_viewport_generation.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qel::native

/*
 * Offers a guest utility draw to a fixed sequence of native paths and then runs the guest body, on
 * the host or through the original routine. UtilityDrawBody drives both parts;
 * RunNativeUtilitySection holds the bridge locks around one NativeUtilityDrawCall, which Dispatch
 * hands from path to path. The paths talk to the dispatch through the call's claimed and submitted
 * bits, and share its lazily fetched shader pair and classification. The counters and the pair
 * cache outlive the draw and belong under the bridge mutex.
 */
#include "native_graphics/hooks/draw/utility_draw_override.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/hooks/draw/native_font_draw.h"
#include "native_graphics/hooks/draw/native_immediate_coverage.h"
#include "native_graphics/hooks/draw/native_movie_draw.h"
#include "native_graphics/hooks/draw/native_utility2d_draw.h"
#include "native_graphics/hooks/draw/native_utility3d_draw.h"
#include "native_graphics/hooks/draw/native_utility_draw_body.h"
#include "native_graphics/hooks/draw/native_xui_brush_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_frame_output.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

constexpr int kPhaseNative = 6;           // "immediate.native"
constexpr int kPhaseOriginal = 7;         // "immediate.original"
constexpr int kPhaseSubmissionWait = 40;  // "immediate.submission_wait"
constexpr int kPhaseContextWait = 41;     // "immediate.context_wait"
constexpr int kPhaseClassify = 58;        // "immediate.classify"
constexpr int kPhaseUtility3d = 59;       // "immediate.utility3d"
constexpr int kPhaseTail = 62;            // "immediate.tail"

// Applies to each path's own failure counter: the eleventh failure of a path is still counted but
// no longer logged.
constexpr std::uint64_t kLoggedFailures = 10;

GuestOverride g_utility_draw{"sub_821FD8F8", kGuestUtilityDrawRoutine};
// Under the bridge mutex.
NativeUtilityDrawCounters g_counters;
UtilityPairClassificationCache g_pair_cache;

std::uint32_t ActiveGuestRenderTarget(Bridge& bridge) {
  const auto& scopes = ResourcesLocked(bridge).registries.render_target_scopes;
  return scopes.empty() ? 0 : scopes.back().owner;
}

bool InSceneMap(Bridge& bridge, std::uint32_t key) { return FullSceneStateLocked(bridge).scenes.contains(key); }

// Looks the shader up in two separate registries, so the result can carry a record from both, one
// or neither. The registered record is a pointer into the registry, not a copy, so it may be used
// only while the bridge mutex is held.
UtilityShaderRecords ShaderRecords(Bridge& bridge, std::uint32_t shader) {
  UtilityShaderRecords records;
  const auto& middleware = bridge.render_state->middleware_shaders.by_handle;
  if (const auto found = middleware.find(shader); found != middleware.end()) {
    records.middleware = GuestUtilityShader{found->second.source, static_cast<std::uint8_t>(found->second.pixel ? 1 : 0)};
  }
  const auto& registered = ResourcesLocked(bridge).registries.shaders;
  if (const auto found = registered.find(shader); found != registered.end()) {
    records.registered = &found->second;
    if (found->second.bindings) {
      // The registration's fingerprint of the effect source, else the
      // compiled shader's own.
      records.source = found->second.source_hash != 0
                           ? std::optional(NativeUtilityShaderSource{found->second.source_hash,
                                                                     found->second.bindings->EntryName()})
                           : NativeUtilitySourceOf(*found->second.bindings);
    }
  }
  return records;
}

// One path inside its own guard: a failure is counted and logged under the
// path's label, and the dispatch goes on with the bits the path had set.
void OfferPath(NativeUtilityDrawPath path, NativeUtilityDrawCall& call, std::uint64_t& failures,
               std::uint64_t& submitted, std::uint64_t& total, const char* label) {
  if (path == nullptr) return;
  try {
    path(call);
  } catch (const std::exception& error) {
    if (++failures <= kLoggedFailures) kuv::GetLogger("core")->error(fmt::runtime(label), error.what());
    return;
  }
  // Reached only when the path returned normally. A path that sets submitted and then throws is
  // left out of its own count, but Dispatch still counts the draw as submitted at the end.
  if (call.submitted) {
    ++submitted;
    ++total;
  }
}

// Fills in the owners and the target first, because the conditions below and the paths read them
// from the call. Movie, XUI, font, 3D and 2D are offered the draw only while no guest render
// target is active, and a claim by one closes the later ones. The post step stands outside these
// rules and runs for claimed draws and active targets too.
void Dispatch(Bridge& bridge, NativeUtilityDrawCall& call) {
  const NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  call.scene_owner = scenes.open_owner;
  call.output_owner = scenes.pending_output_owner;
  call.target = ActiveGuestRenderTarget(bridge);
  ++g_counters.draws;
  const NativeUtilityDrawPaths& paths = UtilityDrawPaths();
  NativeUtilityDrawTotals& totals = NativeUtilityDrawTotalsLocked();
  HookTiming classify(kPhaseClassify);
  if (call.target == 0 && InSceneMap(bridge, call.output_owner)) {
    OfferPath(paths.movie, call, g_counters.movie_failures, g_counters.movie_submitted, totals.movie,
              "Native movie draw: {}");
  }
  if (!call.claimed && call.target == 0) {
    // The open scene takes precedence; with none open the scene whose output is pending is tried.
    // Owners 0 and 0x40 give key 0x40. The movie and font tests look at the output owner alone.
    const std::uint32_t key = call.scene_owner != 0 ? call.scene_owner : call.output_owner;
    if (InSceneMap(bridge, key)) {
      OfferPath(paths.xui, call, g_counters.xui_failures, g_counters.xui_submitted, totals.xui,
                "Native XUI textured draw: {}");
    }
  }
  if (!call.claimed && call.target == 0 && InSceneMap(bridge, call.output_owner)) {
    OfferPath(paths.font, call, g_counters.font_failures, g_counters.font_submitted, totals.font,
              "Native font draw: {}");
  }
  classify.Finish();
  HookTiming utility3d(kPhaseUtility3d);
  if (!call.claimed && call.scene_owner != 0 && call.target == 0 && paths.utility3d != nullptr) {
    OfferPath(paths.utility3d, call, g_counters.utility3d_failures, g_counters.utility3d_submitted, totals.utility3d,
              "Native Utility 3D strip: {}");
  }
  utility3d.Finish();
  HookTiming tail(kPhaseTail);
  // Stricter than the steps above: a draw that an earlier path submitted without claiming it is
  // also kept from the 2D path, so it is not recorded a second time there.
  if (!call.claimed && !call.submitted && call.target == 0) {
    OfferPath(paths.utility2d, call, g_counters.utility2d_failures, g_counters.utility2d_submitted, totals.utility2d,
              "Native Utility quad: {}");
  }
  if (paths.post != nullptr) {
    // The tail's post step and coverage guard themselves.
    const bool before = call.submitted;
    paths.post(call);
    // Counts for the post step only what it submitted itself, not a draw that already arrived
    // submitted.
    if (call.submitted && !before) ++g_counters.post_submitted;
  }
  tail.Finish();
  // Taken from the final bits, so a draw adds at most one to each total, and a claim made before a
  // path threw still counts.
  if (call.claimed) ++g_counters.claimed;
  if (call.submitted) ++g_counters.submitted;
}

void UtilityDrawBody(OverrideCall& call) {
  HookTiming timing(kPhaseNative);
  // The native section comes first and releases both bridge locks on return, so the guest body
  // below runs without them. The two gates are independent: with both off, the original routine
  // runs alone.
  if (NativeGateEnabled(NativeGate::kShaderBridge)) RunNativeUtilitySection(BridgeInstance(), call.ctx(), call.base());
  timing.SwitchPhase(kPhaseOriginal);
  if (NativeGateEnabled(NativeGate::kHost)) {
    // A refusal of the host form leaves the guest as it was: the boundary
    // finishes through the translated routine.
    RunGuestBody821FD8F8(call.ctx(), call.base());
  } else {
    call.CallOriginal();
  }
}

}  // namespace

// The caller is the low 32 bits of the link register, the address the guest routine returns to.
NativeUtilityDrawArgs ReadUtilityDrawArgs(const PPCContext& ctx) {
  return NativeUtilityDrawArgs{ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32,
                               static_cast<std::uint32_t>(ctx.lr)};
}

NativeUtilityDrawCall::NativeUtilityDrawCall(Bridge& bridge, const PPCContext& ctx, std::uint8_t* base)
    : bridge_(bridge), ctx_(ctx), base_(base), args_(ReadUtilityDrawArgs(ctx)) {}

const NativeShaderPairAddresses& NativeUtilityDrawCall::Pair() {
  // The pair is stored only on success. If the lookup throws, the next path that asks repeats it
  // and gets its own failure.
  if (!pair_) pair_ = FindPublishedNativeShaderPair(bridge_.render_state->shader_pairs, args_.device);
  return *pair_;
}

const UtilityPairClassification& NativeUtilityDrawCall::Classification() {
  if (classification_ != nullptr) return *classification_;
  const NativeShaderPairAddresses& pair = Pair();
  // These two counters belong to the registries ShaderRecords reads. They go to the cache with the
  // pair because a classification rests on the contents of both.
  const UtilityPairRevisions revisions{ResourcesLocked(bridge_).registries.shader_generation,
                                       bridge_.render_state->middleware_shaders.revision};
  const bool reuse = !NativeReuseSwitchedOff() && !FLAGS_qel_native_reuse_off_storage_();
  // Keeps a pointer to the cache's result rather than a copy, so the call must stay within one
  // hold of the bridge mutex. The lambda lets the cache look up a shader's records when it needs
  // them.
  classification_ = &g_pair_cache.Resolve(pair.vertex_shader, pair.pixel_shader, revisions, reuse,
                                          [this](std::uint32_t shader) { return ShaderRecords(bridge_, shader); });
  return *classification_;
}

NativeUtilityDrawPaths& UtilityDrawPaths() {
  static NativeUtilityDrawPaths paths;
  return paths;
}

void RunNativeUtilitySection(Bridge& bridge, const PPCContext& ctx, std::uint8_t* base) {
  HookTiming wait(kPhaseSubmissionWait);
  // The gate is taken before the mutex; code that needs both must keep this order, or two threads
  // could each wait for the other's lock. The timed calls leave the locks held, so the guards
  // adopt them and only release, mutex first, also when something below throws.
  LockBridgeGateTimed(bridge.gate);
  const std::lock_guard gate(bridge.gate, std::adopt_lock);
  wait.SwitchPhase(kPhaseContextWait);
  LockBridgeMutexTimed(bridge.mutex);
  const std::lock_guard mutex(bridge.mutex, std::adopt_lock);
  wait.Finish();
  NativeUtilityDrawCall call(bridge, ctx, base);
  Dispatch(bridge, call);
}

void sub_821FD8F8(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_utility_draw, ctx, base, &UtilityDrawBody); }

bool InstallUtilityDrawOverride() {
  // The table is filled before the install because a guest draw can arrive as soon as the override
  // is in place.
  UtilityDrawPaths().movie = &DrawNativeMovie;
  UtilityDrawPaths().xui = &DrawNativeXuiBrush;
  UtilityDrawPaths().font = &DrawNativeFontRun;
  UtilityDrawPaths().utility3d = &DrawNativeUtility3d;
  UtilityDrawPaths().utility2d = &DrawNativeUtility2d;
  UtilityDrawPaths().post = &RunNativeImmediateTail;
  return InstallGuestOverride(g_utility_draw, &sub_821FD8F8);
}

const NativeUtilityDrawCounters& UtilityDrawCountersLocked() { return g_counters; }
const UtilityPairClassificationCache& UtilityPairCacheLocked() { return g_pair_cache; }

void ResetUtilityDrawForTest() {
  // Clears the counts and the cached classifications; the path table keeps its entries.
  g_counters = NativeUtilityDrawCounters{};
  g_pair_cache.Clear();
}

}  // namespace qel::native

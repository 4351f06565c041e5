/*
 * Finishes a utility draw: tries the final bloom selection, reports output shader pairs without a
 * native implementation, then sends the draw either to the post pass or to the coverage
 * accounting. Accounting sorts draws by vertex count and submitted flag; an unsubmitted one has
 * its contract reported and, if its call path is new, its target, shaders and vertex elements
 * logged. Two capped sets keep repeated pairs and paths from flooding the log. Counters, sets and
 * clock are file-level state guarded by the bridge mutex.
 */
#include "native_graphics/hooks/draw/native_immediate_coverage.h"

#include <array>
#include <chrono>
#include <exception>
#include <set>
#include <tuple>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/scene/scene_guest_offset.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_draw_contract_report.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/hooks/draw/native_post_pass.h"
#include "native_graphics/hooks/draw/native_utility_draw_steps.h"
#include "native_graphics/hooks/draw/utility_draw_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

// Caps g_pairs and g_paths separately. Once g_pairs holds 64, UnsupportedOutput does nothing at
// all, while a full g_paths stops only the descriptions and contract reports go on.
constexpr std::size_t kSetLimit = 64;
constexpr std::uint32_t kDeclarationWord = 0x2D10;
constexpr std::uint32_t kSurfaceWord = 0x2F88;
// A declaration with more elements than this logs none of them, which also bounds the loop when
// the count word is garbage.
constexpr std::uint32_t kMaxLoggedElements = 16;

using PairKey = std::array<std::uint32_t, 4>;
using PathKey = std::array<std::uint32_t, 5>;

// Under the bridge mutex.
NativeImmediateCoverageCounters g_counters;
std::set<PairKey> g_pairs;
// Caller, primitive, stride, vertex shader and pixel shader, so one call site counts again when
// its shaders change.
std::set<PathKey> g_paths;
NativeCoverageClock g_clock;
std::uint64_t g_unsupported_errors = 0;

std::shared_ptr<spdlog::logger> Core() { return kuv::GetLogger("core"); }

// Looks the handle up as a middleware shader and as a registered one and logs a line for each
// match; an unknown handle logs nothing. The formats are run-time strings, so their placeholders
// must fit the arguments here: handle, source and pixel for `embedded`; handle, entry name and
// hash for `material`.
void TellSources(Bridge& bridge, std::uint32_t handle, const char* embedded, const char* material) {
  const auto core = Core();
  const auto& middleware = bridge.render_state->middleware_shaders.by_handle;
  if (const auto found = middleware.find(handle); found != middleware.end()) {
    core->info(fmt::runtime(embedded), handle, found->second.source, found->second.pixel);
  }
  if (const RegisteredShader* shader = FindRegisteredShaderLocked(bridge, handle)) {
    core->info(fmt::runtime(material), handle, shader->bindings->EntryName(), shader->source_hash);
  }
}

// Considers only a draw that nothing claimed, with no target and no final bloom, whose output
// owner is a known scene.
void UnsupportedOutput(NativeUtilityDrawCall& call, bool final_bloom) {
  Bridge& bridge = call.bridge();
  if (call.claimed || call.target != 0 || final_bloom || g_pairs.size() >= kSetLimit ||
      !FullSceneStateLocked(bridge).scenes.contains(call.output_owner)) {
    return;
  }
  try {
    const NativeUtilityDrawArgs& args = call.args();
    const NativeShaderPairAddresses& pair = call.Pair();
    // Reported for each such draw; the insert below limits only the log lines to the first
    // sighting of a pair.
    ReportNativeContractRejection(bridge,
                                  BuildNativeDrawContract(bridge, kContractPathOutput, pair.vertex_shader,
                                                          pair.pixel_shader, std::nullopt, args.primitive,
                                                          args.stride, 0),
                                  "no native implementation for this output shader pair");
    if (g_pairs.insert({pair.vertex_shader, pair.pixel_shader, args.primitive, args.stride}).second) {
      g_counters.unsupported_pairs = g_pairs.size();
      Core()->info("Native unsupported output shader pair: caller={:#x}, VS={:#x}, PS={:#x}, primitive={}, "
                   "stride={}, vertices={}",
                   args.caller, pair.vertex_shader, pair.pixel_shader, args.primitive, args.stride, args.count);
      for (const std::uint32_t handle : {pair.vertex_shader, pair.pixel_shader}) {
        TellSources(bridge, handle, "Native unsupported embedded source: handle={:#x}, source={:#x}, pixel={}",
                    "Native unsupported material source: handle={:#x}, entry={}, fingerprint={:#x}");
      }
    }
  } catch (const std::exception& error) {
    if (++g_unsupported_errors <= 5) Core()->error("Native unsupported output inspection: {}", error.what());
  }
}

// Logs the draw's surface, scene, shaders and vertex layout. A guest read that throws ends it with
// the earlier lines already written, and Unsubmitted catches it.
void InspectTarget(NativeUtilityDrawCall& call, const GuestReader& reader) {
  Bridge& bridge = call.bridge();
  const NativeUtilityDrawArgs& args = call.args();
  const auto core = Core();
  const std::uint32_t surface = ReadGuestU32(reader, SceneGuestOffset(args.device, kSurfaceWord));
  const NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  std::uint32_t known = 0;
  for (const auto& [owner, record] : scenes.scenes) {
    if (record.output_surface_address == surface) {
      known = owner;
      break;
    }
  }
  const bool registered = ResourcesLocked(bridge).scene_surfaces.HoldsAddress(surface);
  core->info("Native unsubmitted target: guest_surface={:#x}, registered_surface={}, known_output_owner={:#x}, "
             "scene_count={}",
             surface, registered, known, scenes.scenes.size());
  core->info("Native unsubmitted scene: active_scene={:#x}", call.scene_owner);
  const std::uint64_t handles = ReadGuestShaderPairWords(reader, args.device);
  // The pair is one 64-bit value with the vertex shader in the upper half: 0x8200100082002000
  // gives vertex 0x82001000 and pixel 0x82002000.
  const std::uint32_t pixel = static_cast<std::uint32_t>(handles);
  const std::uint32_t vertex = static_cast<std::uint32_t>(handles >> 32);
  const NativeViewport viewport = ReadNativeDeviceViewport(reader, args.device);
  const NativeRenderWords words = ResolveNativeRenderWords(reader, args.device);
  core->info("Native unsubmitted bindings: VS={:#x}, PS={:#x}, reverse_depth={}, depth_state={:#x}", vertex, pixel,
             viewport.depth_inverted, words[1]);
  for (const std::uint32_t handle : {vertex, pixel}) {
    TellSources(bridge, handle, "Native unsubmitted embedded shader: handle={:#x}, source={:#x}, pixel={}",
                "Native unsubmitted shader: handle={:#x}, entry={}, fingerprint={:#x}");
  }
  const std::uint32_t declaration = ReadGuestU32(reader, SceneGuestOffset(args.device, kDeclarationWord));
  const std::uint32_t count = ReadGuestU32(reader, SceneGuestOffset(declaration, 24));
  if (count > kMaxLoggedElements) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Elements start 52 bytes into the declaration and are 12 bytes apart, so element 2 is at 52 +
    // 24 = 76; its three words are at +0, +4 and +8.
    const std::uint32_t element = SceneGuestOffset(declaration, 52 + std::uint64_t{12} * i);
    core->info("Native unsubmitted element: element={}, offset={:#x}, type={:#x}, semantic={:#x}", i,
               ReadGuestU32(reader, element), ReadGuestU32(reader, SceneGuestOffset(element, 4)), ReadGuestU32(reader, SceneGuestOffset(element, 8)));
  }
}

// Reports an unsubmitted draw's contract each time, then describes its call path once. The shaders
// here come from the activation observation, whereas InspectTarget reads the pair from the device,
// so the two log lines can differ.
void Unsubmitted(NativeUtilityDrawCall& call) {
  Bridge& bridge = call.bridge();
  const NativeUtilityDrawArgs& args = call.args();
  const GuestReader reader(call.base());
  const NativeActivationObservationState& activation = ActivationObservationLocked();
  const std::uint32_t vertex = activation.active_vertex_shader;
  const std::uint32_t pixel = activation.active_pixel_shader;
  std::optional<std::uint32_t> declaration;
  // Read on its own so that an unreadable device still gets a contract report, with no declaration
  // and a text that says so.
  try {
    declaration = ReadGuestU32(reader, SceneGuestOffset(args.device, kDeclarationWord));
  } catch (const std::exception&) {
    declaration.reset();
  }
  ReportNativeContractRejection(
      bridge,
      BuildNativeDrawContract(bridge, kContractPathImmediate, vertex, pixel, declaration, args.primitive, args.stride, 0),
      declaration ? "immediate draw not submitted natively" : "immediate draw not submitted natively; device unreadable");
  if (g_paths.size() >= kSetLimit) return;
  // The path is recorded before it is inspected, so a path whose inspection throws is not tried
  // again.
  if (!g_paths.insert({args.caller, args.primitive, args.stride, vertex, pixel}).second) return;
  g_counters.sampled_paths = g_paths.size();
  Core()->info("Native immediate unsubmitted path: caller={:#x}, primitive={}, stride={}, vertices={}, "
               "active_VS={:#x}, active_PS={:#x}, target={:#x}, output={:#x}",
               args.caller, args.primitive, args.stride, args.count, vertex, pixel, call.target, call.output_owner);
  try {
    InspectTarget(call, reader);
  } catch (const std::exception& error) {
    Core()->info("Native unsubmitted target inspection: {}", error.what());
  }
}

// Requests is the sum of the other three. A zero vertex count wins over the submitted flag, and
// the counters are raised before Unsubmitted runs, so a throw there loses no count.
void Account(NativeUtilityDrawCall& call) {
  ++g_counters.requests;
  if (call.args().count == 0) {
    ++g_counters.empty;
  } else if (call.submitted) {
    ++g_counters.submitted;
  } else {
    ++g_counters.unsubmitted;
    Unsubmitted(call);
  }
}

void Report(Bridge& bridge) {
  // Draws sent to the post pass do not raise the request count that the clock is given.
  if (!g_clock.Due(g_counters.requests, std::chrono::steady_clock::now())) return;
  const auto core = Core();
  core->info("Native immediate coverage: requests={}, empty={}, submitted={}, unsubmitted={}, sampled_paths={} "
             "(64-path cap; not visual completeness)",
             g_counters.requests, g_counters.empty, g_counters.submitted, g_counters.unsubmitted, g_paths.size());
  const NativeMeshCache& cache = ResourcesLocked(bridge).immediate_mesh_cache;
  core->info("Native immediate mesh cache: builds={}, hits={}, updates={}, bytes={}, entries={}, entry_evictions={}, "
             "budget_evictions={}",
             cache.counters().builds, cache.counters().hits, cache.counters().updates, cache.bytes(),
             cache.entry_count(), cache.counters().entry_evictions, cache.counters().budget_evictions);
}

}  // namespace

void RunNativeImmediateTail(NativeUtilityDrawCall& call) {
  Bridge& bridge = call.bridge();
  // The order of the tests matters: the selection is made only for an unclaimed draw without a
  // target.
  const bool final_bloom = !call.claimed && call.target == 0 && SelectNativeFinalBloom(call);
  UnsupportedOutput(call, final_bloom);
  // A target missing from the registry does not qualify, so such a draw is accounted instead. This
  // needs a non-zero target and final_bloom a zero one, so both are never true together.
  const bool into_target =
      !call.claimed && call.target != 0 && ResourcesLocked(bridge).registries.render_targets.contains(call.target);
  if (into_target || final_bloom) {
    DrawNativePostPass(call, final_bloom && !into_target);
  } else {
    try {
      Account(call);
    } catch (const std::exception& error) {
      Core()->info("Native unsubmitted target inspection: {}", error.what());
    }
  }
  Report(bridge);
}

NativeImmediateCoverageCounters ImmediateCoverageCountersLockedForTest() { return g_counters; }

// The sets go with the counters, since a leftover pair or path would suppress its log lines in the
// next test.
void ResetImmediateCoverageForTest() {
  g_counters = NativeImmediateCoverageCounters{};
  g_pairs.clear();
  g_paths.clear();
  g_clock = NativeCoverageClock{};
  g_unsupported_errors = 0;
}

}  // namespace qel::native

/*
 * Runs the native side of a guest indexed draw, then lets the guest routine finish its own work.
 * IndexedDrawBody enters RunNativeIndexedSection, which takes the bridge gate and mutex;
 * NativeSteps then takes the call through setup, geometry, recording and probes, and ends in the
 * coverage counts. A NativeIndexedCall carries arguments, input and outcome between the steps, and
 * the table from IndexedDrawStages supplies the work done elsewhere. An exception in the draw
 * steps is logged and leaves the draw unsubmitted, and the coverage step still counts it. The
 * guest completion starts after both locks are released.
 */
#include "native_graphics/hooks/draw/native_indexed_draw.h"

#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/hooks/buffers/native_deferred_write_batch.h"
#include "native_graphics/hooks/buffers/native_model_buffers.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/bridge/scene/scene_guest_offset.h"
#include "native_graphics/hooks/draw/native_device_render_state.h"
#include "native_graphics/hooks/draw/native_draw_contract_report.h"
#include "native_graphics/hooks/draw/native_draw_device_reads.h"
#include "native_graphics/hooks/draw/native_indexed_probes.h"
#include "native_graphics/hooks/draw/native_queued_scene_draw.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_static_geometry_retirement.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_declaration.h"

namespace qel::native {
namespace {

constexpr int kPhaseNative = 4;           // "indexed.native"
constexpr int kPhaseOriginal = 5;         // "indexed.original"
constexpr int kPhaseSubmissionWait = 38;  // "indexed.submission_wait"
constexpr int kPhaseContextWait = 39;     // "indexed.context_wait"
constexpr int kPhaseSetup = 53;           // "indexed.setup"
constexpr int kPhaseTail = 56;            // "indexed.tail"
constexpr int kPhaseCoverage = 57;        // "indexed.coverage"

constexpr std::uint64_t kLoggedOutside = 10;
constexpr std::uint64_t kLoggedErrors = 10;
constexpr std::uint64_t kCheckedRequests = 20;
constexpr std::uint64_t kRoutingLines = 3;
constexpr std::uint32_t kDeviceWindowOffset = 0x400;
// Together with the 0x400 offset this covers device + 0x400 up to, but not including, device +
// 0x3080.
constexpr std::uint64_t kDeviceWindowSize = 0x2C80;
// 128 MiB. The comparison is strict, so a buffer of exactly this size is still accepted.
constexpr std::uint32_t kLargestBytes = 0x8000000;
constexpr std::uint32_t kDeviceDeclarationWord = 0x2D10;
constexpr std::size_t kSampledPaths = 64;

GuestOverride g_indexed_draw{"sub_821FE358", kGuestIndexedDrawRoutine};
// The draw steps change these under the bridge mutex.
NativeIndexedDrawCounters g_counters;
// Under the bridge mutex: the described unsubmitted paths and the time of
// the last coverage lines.
std::set<std::array<std::uint32_t, 5>> g_sampled_paths;
NativeCoverageClock g_coverage_clock;
// The guest completion runs after the bridge locks are released, so this count is per thread and
// needs no lock. Each thread can therefore print its own first three routing lines.
thread_local std::uint64_t t_routing_lines = 0;

[[noreturn]] void MissingKey() { throw std::out_of_range("invalid map<K, T> key"); }

// Looks up without inserting, unlike operator[], so a missing binding leaves the registry
// unchanged and throws. In Setup that refuses the draw. The returned reference points into the map
// and is good only while the entry exists.
template <class Map, class Key>
const typename Map::mapped_type& At(const Map& map, const Key& key) {
  const auto found = map.find(key);
  if (found == map.end()) MissingKey();
  return found->second;
}

// The innermost open scope decides. Zero means that no scope is open, or that the innermost one
// has owner 0.
std::uint32_t ActiveRenderTarget(Bridge& bridge) {
  const auto& scopes = ResourcesLocked(bridge).registries.render_target_scopes;
  return scopes.empty() ? 0 : scopes.back().owner;
}

void DecideScene(Bridge& bridge, NativeIndexedCall& call) {
  const NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  call.scene_owner = scenes.open_owner;
  call.target = ActiveRenderTarget(bridge);
  // All three conditions are needed: a scene is open, no render target is redirecting the draw,
  // and the open owner has a scene record. With open owner 0x1000 and an innermost scope owned by
  // 0x2000, target is 0x2000 and the draw counts as outside.
  call.in_scene = call.scene_owner != 0 && call.target == 0 && scenes.scenes.contains(call.scene_owner);
  if (call.in_scene) return;
  // The counter goes on rising after the tenth line; only the logging stops.
  if (++g_counters.outside <= kLoggedOutside) {
    kuv::GetLogger("core")->info(
        "Native indexed outside scene: draw={}, scene={:#x}, target={:#x}, caller={:#x}, primitive={}, count={}",
        call.request, call.scene_owner, call.target, call.args.caller, call.args.primitive, call.args.count);
  }
}

// Compares the pair published for the guest device with the active native pair, which NativeSteps
// must have copied into the call beforehand. A mismatch throws, so the draw is not issued with
// shaders that differ from the guest's.
void CheckPublishedPair(Bridge& bridge, NativeIndexedCall& call) {
  const NativeShaderPairAddresses pair = FindPublishedNativeShaderPair(bridge.render_state->shader_pairs, call.args.device);
  if (pair.vertex_shader != call.vertex_shader || pair.pixel_shader != call.pixel_shader) {
    throw std::runtime_error("indexed shader changed outside material activation: guestVS=" +
                             std::to_string(pair.vertex_shader) + " nativeVS=" + std::to_string(call.vertex_shader) +
                             " guestPS=" + std::to_string(pair.pixel_shader) +
                             " nativePS=" + std::to_string(call.pixel_shader));
  }
}

void LogInput(const NativeIndexedCall& call) {
  const NativeIndexedInput& in = call.input;
  kuv::GetLogger("core")->info(
      "Native indexed input: draw={}, primitive={}, base={}, first={}, count={}, stride={}, vertex_bytes={}, "
      "index_bytes={}, index_width={}, elements={}, target={:#x}, native_vb={}, native_ib={}",
      call.request, call.args.primitive, call.args.base, call.args.first, call.args.count, in.stride, in.vertex_bytes,
      in.index_bytes, in.index_width, in.elements, call.target, in.native_vb, in.native_ib);
}

// Fills call.input from the geometry bindings and the device, and refuses by exception. The cheap
// identity and support checks come first, so the geometry stage never sees input that failed them.
void Setup(Bridge& bridge, const GuestReader& reader, NativeIndexedCall& call) {
  HookTiming timing(kPhaseSetup);
  const std::uint32_t device = call.args.device;
  // 0xFFFFFBFF + 0x400 is 0xFFFFFFFF, the last address that fits in 32 bits. One more, 0xFFFFFC00,
  // would wrap the window's start to 0.
  if (device > 0xFFFFFBFFu) throw std::runtime_error("guest shader reference overflow");
  const NativeSceneCpuWindow<GuestReader> window(reader, device + kDeviceWindowOffset, kDeviceWindowSize);
  call.reader = &reader;
  // Points at a local of this function. It is cleared at the end of a normal run, and by the catch
  // in NativeSteps when a step throws; otherwise the call would keep a dangling pointer.
  call.window = &window;
  CheckPublishedPair(bridge, call);
  const NativeGeometryBindings& bindings = ProcessGeometryBindings();
  // Only stream 0 is consulted; a device with no binding for it throws here.
  const NativeStreamBinding& stream = At(bindings.streams, std::pair<std::uint32_t, std::uint32_t>{device, 0});
  NativeIndexedInput& input = call.input;
  input.vertex_buffer = stream.buffer;
  input.offset = stream.offset;
  input.stride = stream.stride;
  input.index_buffer = At(bindings.index_buffers, device);
  input.declaration = At(bindings.declarations, device);
  // A declaration the publication refused (more than 64 elements) has no
  // elements here, and the support check refuses the draw.
  const NativeDeclarationRegistry& declarations = ResourcesLocked(bridge).declarations;
  const auto declaration = declarations.find(input.declaration);
  // Each element takes 12 bytes, so 36 bytes give 3 elements. A missing or null declaration gives
  // 0, which IndexedSupportRefusal rejects.
  input.elements = declaration != declarations.end() && declaration->second
                       ? static_cast<std::uint32_t>(declaration->second->bytes.size() / 12)
                       : 0;
  // This stage has to run before the log line and the support check: both read vertex_bytes and
  // index_bytes, which nothing above has set. It is mandatory, so an unwired one refuses the draw.
  auto* ownership = IndexedDrawStages().coverage_accounting;
  if (ownership == nullptr) throw std::runtime_error("indexed draw buffer ownership is not wired in");
  ownership(bridge, call);
  // Logged ahead of the support check, so the sizes of an early draw that is about to be refused
  // still reach the log.
  if (call.request <= kCheckedRequests) LogInput(call);
  if (const std::string refusal = IndexedSupportRefusal(call.args, input); !refusal.empty()) {
    throw std::runtime_error(refusal);
  }
  input.viewport = ReadNativeDeviceViewport(window, device);
  input.reversed = input.viewport.depth_inverted;
  // Optional, unlike the ownership stage: when unwired it is skipped. It is the last step that can
  // use call.window.
  if (auto* stage = IndexedDrawStages().choose_bindings) stage(bridge, call);
  // The window goes with this scope; the stages after setup read through
  // the reader.
  call.window = nullptr;
}

// Runs the mandatory geometry stage. The uploaded count rises only after the stage returns, so a
// draw that throws is not included.
void Geometry(Bridge& bridge, NativeIndexedCall& call) {
  auto* stage = IndexedDrawStages().geometry;
  if (stage == nullptr) throw std::runtime_error("indexed draw geometry is not wired in");
  stage(bridge, call);
  ++g_counters.uploaded;
}

// Picks the queued recorder only when the caller belongs to a queued scene group and that recorder
// is wired; otherwise the plain one serves. A false result is not an error: the draw simply counts
// as unsubmitted.
bool Record(Bridge& bridge, NativeIndexedCall& call) {
  const NativeIndexedDrawStages& stages = IndexedDrawStages();
  const bool queued = QueuedSceneGroupForCaller(call.args.caller) != nullptr;
  auto* stage = queued && stages.record_queued != nullptr ? stages.record_queued : stages.record;
  if (stage == nullptr) throw std::runtime_error("indexed draw recording is not wired in");
  return stage(bridge, call);
}

// The coverage step: the draw counted; a submitted contract recorded
// (with contract coverage on), an unsubmitted one reported and its first
// 64 call paths described; the periodic lines.
void Coverage(Bridge& bridge, std::uint8_t* base, const NativeIndexedCall& call) {
  HookTiming timing(kPhaseCoverage);
  const GuestReader reader(base);
  const std::uint32_t device = call.args.device;
  // Turns an unreadable device into an empty value. Coverage runs outside the try blocks of
  // NativeSteps, so a throw from this read would otherwise leave the native section.
  const auto declaration = [&]() -> std::optional<std::uint32_t> {
    try {
      return ReadGuestU32(reader, SceneGuestOffset(device, kDeviceDeclarationWord));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  // The count is tested first, so a zero-count draw is empty whatever its submission state. Each
  // call lands in exactly one group: of 10 requests with 2 empty and 7 submitted, 1 is
  // unsubmitted.
  if (call.args.count == 0) {
    ++g_counters.empty;
  } else if (call.submitted) {
    ++g_counters.covered;
    // The flag gates only the record of submitted contracts; rejections are reported regardless.
    if (FLAGS_qel_native_contract_coverage_storage_()) {
      RecordNativeContractSubmission(
          bridge, BuildNativeDrawContract(bridge, kContractPathIndexed, call.vertex_shader, call.pixel_shader,
                                          declaration(), call.args.primitive, call.input.stride,
                                          call.input.index_width));
    }
  } else {
    ++g_counters.unsubmitted;
    const std::optional<std::uint32_t> word = declaration();
    // Stride and index width are passed as 0, because an unsubmitted draw may have failed before
    // Setup read them or may never have entered it.
    ReportNativeContractRejection(
        bridge,
        BuildNativeDrawContract(bridge, kContractPathIndexed, call.vertex_shader, call.pixel_shader, word,
                                call.args.primitive, 0, 0),
        word ? "indexed draw not submitted natively" : "indexed draw not submitted natively; device unreadable");
    // The count and the scene are not part of the key, so draws that differ only in those share
    // one description.
    const std::array<std::uint32_t, 5> key = {call.args.caller, call.args.primitive, call.vertex_shader,
                                              call.pixel_shader, call.target};
    // The size is tested before the insert, so the set never grows past 64. A repeated key makes
    // insert report false and logs nothing.
    if (g_sampled_paths.size() < kSampledPaths && g_sampled_paths.insert(key).second) {
      const auto core = kuv::GetLogger("core");
      core->info("Native indexed unsubmitted path: caller={:#x}, primitive={}, count={}, scene={:#x}, target={:#x}, "
                 "active_VS={:#x}, active_PS={:#x}",
                 call.args.caller, call.args.primitive, call.args.count, call.scene_owner, call.target,
                 call.vertex_shader, call.pixel_shader);
      try {
        // The high half is the vertex shader and the low half the pixel shader: 0x0000001000000020
        // splits into VS 0x10 and PS 0x20. The reads may throw, and the catch below keeps that
        // from ending the coverage step.
        const std::uint64_t pair = ReadGuestShaderPairWords(reader, device);
        core->info("Native indexed unsubmitted bindings: VS={:#x}, PS={:#x}, surface={:#x}, declaration={:#x}, "
                   "index_buffer={:#x}",
                   static_cast<std::uint32_t>(pair >> 32), static_cast<std::uint32_t>(pair),
                   ReadGuestU32(reader, SceneGuestOffset(device, 0x2F88)),
                   ReadGuestU32(reader, SceneGuestOffset(device, kDeviceDeclarationWord)),
                   ReadGuestU32(reader, SceneGuestOffset(device, 0x2F84)));
      } catch (const std::exception& error) {
        core->info("Native indexed unsubmitted inspection: {}", error.what());
      }
    }
  }
  if (!g_coverage_clock.Due(g_counters.requests, std::chrono::steady_clock::now())) return;
  kuv::GetLogger("core")->info(
      "Native indexed coverage: requests={}, empty={}, submitted={}, unsubmitted={}, sampled_paths={} (64-path cap; "
      "not visual completeness)",
      g_counters.requests, g_counters.empty, g_counters.covered, g_counters.unsubmitted, g_sampled_paths.size());
  LogNativeContractCoverage(bridge, g_counters.errors);
}

// Every failure is counted, but only the first ten are printed. The full count also goes into the
// periodic contract coverage.
void LogError(const NativeIndexedCall& call, const char* what) {
  if (++g_counters.errors > kLoggedErrors) return;
  kuv::GetLogger("core")->error("Native indexed upload: {} (VS={:#x}, PS={:#x}, caller={:#x})", what,
                                call.vertex_shader, call.pixel_shader, call.args.caller);
}

// Steps 4 to 14, with both locks held.
void NativeSteps(Bridge& bridge, const PPCContext& ctx, std::uint8_t* base, NativeIndexedCall& call) {
  // Numbered from 1 under the mutex, so "request <= 20" means exactly the first twenty draws.
  call.request = ++g_counters.requests;
  try {
    // Pending buffer writes are applied before this draw looks at its geometry. The separate try
    // lets the draw continue when they fail.
    ApplyDeferredWriteBatchLocked(ProcessModelBufferServices(), "deferred notifications");
  } catch (const std::exception& error) {
    LogError(call, error.what());
  }
  DecideScene(bridge, call);
  // Copied for draws outside a scene as well, since the coverage step reports the pair for them
  // too.
  const NativeActivationObservationState& activation = ActivationObservationLocked();
  call.vertex_shader = activation.active_vertex_shader;
  call.pixel_shader = activation.active_pixel_shader;
  // The first twenty requests are set up and given geometry even outside a scene, but never
  // recorded. Request 5 outside a scene thus raises the uploaded count and still ends as
  // unsubmitted, while request 21 outside goes straight to the coverage.
  const bool checked = call.in_scene || call.request <= kCheckedRequests;
  if (checked) {
    bool failed = false;
    try {
      const GuestReader reader(base);
      Setup(bridge, reader, call);
      Geometry(bridge, call);
      if (call.in_scene) {
        const bool queued = QueuedSceneGroupForCaller(call.args.caller) != nullptr;
        call.submitted = Record(bridge, call);
        // A queued group's draw reports the count before its own, so the
        // first one is reported.
        if (queued) LogNativeSceneQueued(g_counters.submitted);
        if (call.submitted) ++g_counters.submitted;
        HookTiming tail(kPhaseTail);
        RunIndexedDrawProbes(bridge, call);
      }
    } catch (const std::exception& error) {
      call.window = nullptr;
      call.submitted = false;
      failed = true;
      LogError(call, error.what());
    }
    // The reader was a local of the try block, so this is cleared after success and failure alike.
    // The statistics stage below must not read through it.
    call.reader = nullptr;
    // A failed draw goes on at the coverage.
    if (auto* stage = IndexedDrawStages().mesh_statistics; stage != nullptr && !failed) {
      // A failure here is only logged; the draw keeps its submitted state.
      try {
        stage(bridge, call);
      } catch (const std::exception& error) {
        LogError(call, error.what());
      }
    }
  }
  (void)ctx;
  Coverage(bridge, base, call);
}

// With the host gate off the original routine runs whole. With it on, the retained guest body runs
// instead, after the call is marked guest-visible, and this happens even when the native side
// submitted nothing.
void RunGuestCompletion(OverrideCall& call, const NativeIndexedCall& state) {
  if (!NativeGateEnabled(NativeGate::kHost)) {
    call.CallOriginal();
    return;
  }
  call.MarkGuestVisible();
  RunGuestBody821FE358(call.ctx(), call.base());
  if (++t_routing_lines <= kRoutingLines) {
    kuv::GetLogger("core")->info(
        "Native indexed routing: retained CPU state; omitted Xbox draw packets (submitted={}, geometry_rejected={})",
        state.submitted, state.geometry_rejected);
  }
}

void IndexedDrawBody(OverrideCall& call) {
  HookTiming timing(kPhaseNative);
  NativeIndexedCall state;
  // With the shader bridge gate off, state keeps its defaults and the completion still runs. When
  // the section does run, its locks are gone by the time it returns.
  if (NativeGateEnabled(NativeGate::kShaderBridge)) {
    RunNativeIndexedSection(BridgeInstance(), call.ctx(), call.base(), state);
  }
  timing.SwitchPhase(kPhaseOriginal);
  RunGuestCompletion(call, state);
}

}  // namespace

// The initialiser is positional, so r3 to r7 must stay in the field order of
// NativeIndexedDrawArgs. The link register holds the return address, which identifies the guest
// call site as the caller.
NativeIndexedDrawArgs ReadIndexedDrawArgs(const PPCContext& ctx) {
  return NativeIndexedDrawArgs{ctx.r3.u32, ctx.r4.u32, ctx.r5.u32, ctx.r6.u32, ctx.r7.u32,
                               static_cast<std::uint32_t>(ctx.lr)};
}

// A function-local static is built on first use, so other code can wire its stages during start-up
// whatever the initialisation order. The reference is mutable and access to it is not locked here.
NativeIndexedDrawStages& IndexedDrawStages() {
  static NativeIndexedDrawStages stages;
  return stages;
}

const NativeIndexedDrawCounters& IndexedDrawCounters() { return g_counters; }

// An empty string means accepted. The stream offset must lie strictly inside the vertex buffer:
// with offset 32, a 32-byte buffer is refused and a 33-byte one passes.
std::string IndexedSupportRefusal(const NativeIndexedDrawArgs& args, const NativeIndexedInput& input) {
  if (args.primitive != 4 || input.elements < 1 || input.elements > 64 || input.vertex_bytes <= input.offset ||
      input.vertex_bytes > kLargestBytes || input.index_bytes > kLargestBytes) {
    return "unsupported indexed geometry bounds/topology";
  }
  return {};
}

void RunNativeIndexedSection(Bridge& bridge, const PPCContext& ctx, std::uint8_t* base, NativeIndexedCall& call) {
  call.args = ReadIndexedDrawArgs(ctx);
  HookTiming wait(kPhaseSubmissionWait);
  // The gate is taken before the mutex; a thread taking them in the other order could deadlock
  // with this one. The timed helpers do the locking, so the guards adopt the locks and release
  // them in reverse order, also when an exception passes through.
  LockBridgeGateTimed(bridge.gate);
  const std::lock_guard gate(bridge.gate, std::adopt_lock);
  wait.SwitchPhase(kPhaseContextWait);
  LockBridgeMutexTimed(bridge.mutex);
  const std::lock_guard mutex(bridge.mutex, std::adopt_lock);
  wait.Finish();
  NativeSteps(bridge, ctx, base, call);
}

void sub_821FE358(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_indexed_draw, ctx, base, &IndexedDrawBody); }

bool InstallIndexedDrawOverride() {
#if defined(_WIN32)
  // Set before the override goes in, so the probe has its source by the first intercepted draw.
  SetIndexedColourProbeSource(&D3D11SceneColourProbeSurface);
#endif
  return InstallGuestOverride(g_indexed_draw, &sub_821FE358);
}

// Leaves the wired stages in place. The routing line count is cleared for the calling thread only.
void ResetIndexedDrawForTest() {
  g_counters = NativeIndexedDrawCounters{};
  g_sampled_paths.clear();
  g_coverage_clock = NativeCoverageClock{};
  t_routing_lines = 0;
  ResetIndexedDrawProbesForTest();
}

}  // namespace qel::native

/*
 * Lets the guest's instance setup finish, then mirrors the object's vertex registers into the
 * constant bindings of the active vertex shader. The guest entry point hands Observe to the
 * override boundary, and Observe takes the bridge locks and calls
 * ApplyNativeInstanceParametersLocked. That step depends on an earlier activation having left a
 * shader and a parameter plan in the observation state, and on the device's published shader still
 * being the same one; otherwise it patches nothing. The counters, the motion trace and the
 * published pairs are shared between threads under the bridge mutex, while the list of entries is
 * kept per thread.
 */
#include "native_graphics/hooks/draw/instance_parameters_override.h"

#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/scene/native_scene_source_readers.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_device_stores.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/guest_override.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"

namespace qel::native {
namespace {

constexpr int kPhaseInstanceOriginal = 2;
constexpr int kPhaseInstanceNative = 3;
constexpr int kPhaseInstanceRead = 64;
constexpr int kPhaseInstancePatch = 65;

// Once this many keys are held, new ones are ignored, while those already known go on being
// sampled.
constexpr std::size_t kTraceSourceLimit = 256;

GuestOverride g_instance{"sub_821D9600", kGuestInstanceSetup};

// The bridge's one map of the shaders its setters published per device.
NativePublishedShaderPairs& PublishedShaders() { return BridgeInstance().render_state->shader_pairs; }

// The motion trace: sources keyed by (object, data, first, count).
struct TraceSource {
  std::string name;
  // Counts frames in which the source was seen, not calls. Hash A then B in frame 5, then B in
  // frame 6, gives samples 2, changes 0 and same_frame_changes 1.
  std::uint64_t samples = 0;
  // Raised on the first sight in a new frame, against the last hash seen in the earlier frame.
  std::uint64_t changes = 0;
  std::uint64_t same_frame_changes = 0;
  std::uint64_t frame = 0;
  std::uint64_t hash = 0;
};
// One trace per process: `completed` latches after the report, and only the test reset starts it
// afresh.
struct MotionTrace {
  bool started = false;
  bool completed = false;
  // The frame of the first patch traced with a positive frame option, not the frame the option was
  // set in.
  std::uint64_t first_frame = 0;
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>, TraceSource> sources;
};
// The bridge mutex guards the returned object, so the reference is for use only while it is held.
MotionTrace& TraceLocked() {
  static MotionTrace trace;
  return trace;
}

std::vector<NativeInstanceVertexParameter>& ThreadParameters() {
  static kuv::thread::ThreadSlot<std::vector<NativeInstanceVertexParameter>> slot;
  return slot.Get();
}

// Samples one patched register range. `first` and `count` are the overlap with a plan entry, not
// the guest entry's whole range, while `data` is the guest entry's base address, so one guest
// entry can yield several sources. The hash is taken over the guest's bytes as they lie in memory.
void Trace(Bridge& bridge, const GuestReader& reader, std::uint32_t object, std::uint32_t data, std::uint32_t first,
           std::uint32_t count, const std::string& name, const std::uint8_t* bytes, std::uint64_t size) {
  const std::int32_t frames = FLAGS_qel_native_instance_motion_trace_storage_();
  MotionTrace& trace = TraceLocked();
  if (frames <= 0 || trace.completed) return;
  const std::uint64_t frame = bridge.frames_begun;
  if (!trace.started) {
    trace.started = true;
    trace.first_frame = frame;
  }
  const auto logger = kuv::GetLogger("core");
  // With first_frame 100 and 3 frames, frames 100 to 102 are sampled and the first patch in frame
  // 103 or later writes the report. Nothing else triggers it, so without a later patch no report
  // appears.
  if (frame >= trace.first_frame + static_cast<std::uint64_t>(frames)) {
    for (const auto& [key, source] : trace.sources) {
      logger->info(
          "Native instance motion: list={:#x} data={:#x} first={} count={} name={} samples={} changes={} "
          "same_frame_changes={}",
          std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), source.name, source.samples,
          source.changes, source.same_frame_changes);
    }
    logger->info("Native instance motion: complete frames={} sources={}", frames, trace.sources.size());
    trace.completed = true;
    trace.sources.clear();
    return;
  }
  const auto key = std::make_tuple(object, data, first, count);
  auto found = trace.sources.find(key);
  if (found == trace.sources.end()) {
    if (trace.sources.size() >= kTraceSourceLimit) return;
    // The object's header is read and logged once per source, when its key is first met.
    const std::uint8_t* header = reader.Bytes(object, 12);
    logger->info("Native instance identity: list={:#x} data={:#x} first={} count={} name={} header={:#x},{:#x},{:#x}",
                 object, data, first, count, name, kuv::LoadBE32(header), kuv::LoadBE32(header + 4),
                 kuv::LoadBE32(header + 8));
    found = trace.sources.emplace(key, TraceSource{name}).first;
  }
  TraceSource& source = found->second;
  const std::uint64_t hash = Fnv1a64({bytes, static_cast<std::size_t>(size)});
  // Zero samples marks a source made just above, whose frame and hash hold nothing to compare with
  // yet.
  if (source.samples == 0) {
    source.samples = 1;
  } else if (frame != source.frame) {
    ++source.samples;
    if (hash != source.hash) ++source.changes;
  } else if (hash != source.hash) {
    ++source.same_frame_changes;
  }
  source.frame = frame;
  source.hash = hash;
}

// Counts each observed setup while the gate is open, even when no vertex shader is active, because
// it runs before the patch step.
void Census(std::uint32_t object) {
  if (!FLAGS_qel_native_scene_adapter_audit_storage_()) return;
  NativeInstanceCounters& counters = NativeInstanceCountersLocked();
  const NativeSceneSources& sources = SceneMirror().sources;
  if (sources.Lookup(object).found) {
    ++counters.mapped_draws;
  } else {
    ++counters.unmapped_draws;
  }
  // The sum has just grown by one, so it is never zero here and the line appears at 100000, 200000
  // and so on.
  if ((counters.mapped_draws + counters.unmapped_draws) % 100000 == 0) {
    kuv::GetLogger("core")->info("Native scene ownership: owners={} parts={} mapped_draws={} unmapped_draws={}",
                                 sources.owner_count(), sources.part_count(), counters.mapped_draws,
                                 counters.unmapped_draws);
  }
}

void Observe(OverrideCall& call) {
  PPCContext& ctx = call.ctx();
  // Both registers are taken before the guest routine runs, since a PowerPC call may overwrite r3
  // and r4.
  const std::uint32_t object = ctx.r3.u32;
  const std::uint32_t device = ctx.r4.u32;
  // Set before the guest routine and whatever the gate says, so code running inside that call
  // already finds this object as the current one.
  if (NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup()) group->currentObject = object;
  {
    // The inner scope ends this timing before the native phase starts, so the two are not counted
    // into each other.
    HookTiming timing(kPhaseInstanceOriginal);
    call.CallOriginal();
  }
  try {
    if (!NativeGateEnabled(NativeGate::kShaderBridge)) return;
    HookTiming timing(kPhaseInstanceNative);
    Bridge& bridge = BridgeInstance();
    const BridgeGateAndMutex locks(bridge);
    Census(object);
    // This handler runs with the bridge locks still held, which the observation state and the
    // counters need. The outer one runs after they are released.
    try {
      ApplyNativeInstanceParametersLocked(bridge, GuestReader(call.base()), object, device);
    } catch (const std::exception& error) {
      NativeActivationObservationState& state = ActivationObservationLocked();
      // Clearing the shader and the plan makes the next calls return at the first test of the
      // patch step, so one bad list does not fail again for each following object until both are
      // set anew.
      state.active_vertex_shader = 0;
      state.vertex_plan.reset();
      if (++NativeInstanceCountersLocked().errors <= 10) {
        kuv::GetLogger("core")->error("Native instance constant: {}", error.what());
      }
    }
  } catch (const std::exception& error) {
    // The guest routine ran to its end; only the mirror is lost.
    NoteOverrideFailureAfterGuestRoutine(g_instance, error.what());
  }
}

}  // namespace

void sub_821D9600(PPCContext& ctx, std::uint8_t* base) { RunGuestOverride(g_instance, ctx, base, &Observe); }


bool InstallInstanceParametersOverride() { return InstallGuestOverride(g_instance, &sub_821D9600); }

// Intersects each guest register range with each range of the plan and patches the overlaps one at
// a time. A throw midway leaves the patches already applied in place.
void ApplyNativeInstanceParametersLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t object,
                                         std::uint32_t device) {
  NativeActivationObservationState& state = ActivationObservationLocked();
  if (state.active_vertex_shader == 0 || !state.vertex_plan) return;
  // The device may have been given another shader since the activation was observed; the plan
  // would then describe the wrong one, so the call ends quietly.
  if (FindPublishedVertexShaderBinding(PublishedShaders(), device) != state.active_vertex_shader) return;
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const auto found = registries.shaders.find(state.active_vertex_shader);
  if (found == registries.shaders.end() || !found->second.bindings) {
    throw std::runtime_error("active native vertex shader is not registered");
  }
  RegisteredShader& shader = found->second;
  // The plan stays alive through the patches even if a patch fails.
  const std::shared_ptr<const NativeVertexParameterPlan> plan = state.vertex_plan;

  std::vector<NativeInstanceVertexParameter>& entries = ThreadParameters();
  {
    HookTiming timing(kPhaseInstanceRead);
    ReadNativeInstanceVertexParameters(reader, object, entries);
  }
  HookTiming timing(kPhaseInstancePatch);
  NativeInstanceCounters& counters = NativeInstanceCountersLocked();
  // Covers only register numbers and counts, so objects with the same layout but different values
  // hash alike. Each call replaces the last hash, and an empty list leaves the offset basis.
  if (FLAGS_qel_native_batch_audit_storage_()) {
    std::uint64_t hash = kFnv1a64OffsetBasis;
    for (const NativeInstanceVertexParameter& entry : entries) {
      hash = Fnv1a64Word(Fnv1a64Word(hash, entry.first_register), entry.count);
    }
    counters.batch_layout_hash = hash;
  }
  // Null when both layouts agree or no second set of bindings exists; only the main bindings are
  // patched then.
  ShaderBindings* reversed = shader.same_layout ? nullptr : shader.reversed_bindings.get();
  for (const NativeInstanceVertexParameter& entry : entries) {
    const std::uint64_t r = entry.first_register;
    const std::uint64_t c = entry.count;
    for (const NativeVertexParameterPlan::Entry& p : plan->entries) {
      // An entry of registers 10 to 13 against a plan range of 12 to 19 gives low 12 and high 14:
      // 32 bytes are read from data + 32 and patched at register 0 of the plan range. The 64-bit
      // sums keep r + c from wrapping.
      const std::uint64_t low = std::max<std::uint64_t>(r, p.register_index);
      const std::uint64_t high = std::min<std::uint64_t>(r + c, std::uint64_t{p.register_index} + p.register_count);
      if (low >= high) continue;
      const std::uint64_t start = std::uint64_t{entry.data} + 16 * (low - r);
      const std::uint64_t size = 16 * (high - low);
      // Tested before the cast to 32 bits, which would otherwise wrap to a low address. A range
      // ending exactly at 2^32 is allowed.
      if (start + size > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
      const std::uint8_t* bytes = reader.Bytes(static_cast<std::uint32_t>(start), size);
      Trace(bridge, reader, object, entry.data, static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high - low),
            p.name, bytes, size);
      const std::span<const std::uint8_t> registers(bytes, size);
      shader.bindings->ApplyConstantPatch(p.main, low - p.register_index, registers);
      if (reversed != nullptr) reversed->ApplyConstantPatch(p.reversed, low - p.register_index, registers);
      // Counts overlaps, not guest entries, and a patch of both layouts counts once.
      if (++counters.patches <= 12) {
        kuv::GetLogger("core")->info("Native instance constant: name={}, register={}, count={}", p.name, low,
                                     high - low);
      }
    }
  }
}

// Index 0 selects the vertex half of the device's pair; the withdrawal below must use the same
// index.
void PublishNativeVertexShaderBindingLocked(std::uint32_t device, std::uint32_t shader) {
  PublishNativeShaderBinding(PublishedShaders(), device, 0, shader);
}

void WithdrawNativeVertexShaderBindingLockedForTest(std::uint32_t device) {
  WithdrawNativeShaderBinding(PublishedShaders(), device, 0);
}

NativeInstanceCounters& NativeInstanceCountersLocked() {
  static NativeInstanceCounters counters;
  return counters;
}

// Empties the bridge's shared shader pairs for all devices, not just this override's own counters,
// and releases the trace's `completed` latch.
void ResetNativeInstanceStateForTest() {
  PublishedShaders().clear();
  NativeInstanceCountersLocked() = {};
  TraceLocked() = {};
}

}  // namespace qel::native

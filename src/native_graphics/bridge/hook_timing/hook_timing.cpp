/*
 * Turns finished hook timings into statistics and log lines. A timing may first pass the sampling
 * test; when it finishes, its duration goes to process-wide totals if frame times are on, to the
 * thread's own statistics for the phase, and to the engine region open on that thread, if there is
 * one. The thread's statistics are logged and reset at a limited rate for ordinary phases. Thread
 * state needs no lock, while the totals are shared and use atomics.
 */
#include "native_graphics/bridge/hook_timing/hook_timing.h"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/hook_timing/processor_table.h"

namespace qel::native {

// Indexed by phase number, so the order must match the phase constants. A missing name would still
// compile: later names would shift down by one and the last entry would be null.
const std::array<const char*, kHookPhaseCount> kHookPhaseNames = {
    "activation.original", "activation.native", "instance.original", "instance.native", "indexed.native",
    "indexed.original", "immediate.native", "immediate.original", "swap.gpu_wait", "swap.refresh_wait",
    "engine.wait", "completion.poll", "scene.setup", "worker.service", "tiling.begin",
    "tiling.end", "fence.wait", "submission.flush", "descriptor.submit", "scene.setup.original",
    "scene.setup.native", "scene.setup.lock", "scene.clear", "target.color", "target.depth",
    "viewport.hook", "viewport.lock", "viewport.read", "viewport.write", "viewport.original",
    "indexed.mesh", "indexed.bindings", "mesh.ranges", "mesh.acquire", "mesh.draw_range",
    "mesh.observe", "mesh.lookup", "mesh.commit", "indexed.submission_wait", "indexed.context_wait",
    "immediate.submission_wait", "immediate.context_wait", "presentation.context_wait", "activation.lock", "activation.resolve",
    "activation.params_vs", "activation.params_ps", "activation.textures", "activation.bind", "xui.native",
    "xui.decode", "xui.bind", "xui.draw", "indexed.setup", "indexed.record",
    "indexed.draw", "indexed.tail", "indexed.coverage", "immediate.classify", "immediate.utility3d",
    "immediate.acquire", "immediate.record", "immediate.tail", "activation.sampler_words", "instance.read",
    "instance.patch", "engine.simulation_dispatch", "engine.render_helper", "engine.frame_transition", "render.gather",
    "render.buckets", "render.model", "render.mesh", "render.overlay", "render.scene_end",
    "render.finish", "render.pose", "render.list", "render.scene_begin", "render.children",
    "render.world", "render.listener", "render.ui_listener", "render.queued", "render.material_group",
    "render.gather.classify", "render.gather.visibility", "render.gather.lod", "render.gather.push", "render.gather.guest_dispatch",
    "render.queued.eligibility", "render.queued.resolve", "render.queued.instances", "render.queued.record", "render.queued.handoff",
    "render.queued.handoff_binds", "render.queued.handoff_replays", "frame.native", "frame.native.begin", "frame.native.sky",
    "frame.native.models", "frame.native.static_world", "frame.native.effects", "frame.native.transparent", "frame.native.post",
    "frame.native.end", "frame.native.view_overlays", "frame.native.phases", "frame.native.models.visibility", "frame.native.models.programs",
    "frame.native.models.resolve", "frame.native.models.record", "frame.native.static_world.select", "frame.native.static_world.build", "frame.native.static_world.record",
    "frame.native.effect_activate", "frame.native.effect_encode", "sim.registry", "sim.static_walk", "sim.preload_geometry",
    "sim.preload_material", "sim.trees", "sim.membership", "sim.publish", "sim.poses",
    "sim.lock_wait", "sim.preload_precheck", "sim.world_update", "bridge.mutex_wait", "bridge.gate_wait",
    "guest.wait", "load.texture.snapshot", "load.texture.original", "load.texture.lock", "load.texture.create",
    "load.shader.registration", "load.shader.lock", "load.shader.entry", "load.texture.allocate", "load.texture.upload2d",
    "load.texture.upload_volume", "load.texture.prepare", "load.resource.oneshot", "load.resource.coordinator", "load.resource.helper",
    "load.resource.transition",
};

namespace {

constexpr std::int64_t kLogIntervalNs = 5'000'000'000;
constexpr std::uint64_t kFullLogCalls = 256;

// A steady clock, so an adjustment of the system time cannot bend a measured interval.
std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<HookClockFunction> g_clock{nullptr};

// The category is registered once, on first use, but the logger is looked up on each call and may
// be null, which callers check.
spdlog::logger* CoreLogger() {
  static const kuv::LogCategoryId core = kuv::RegisterLogCategory("core");
  return kuv::GetLoggerRaw(core);
}

}  // namespace

const char* HookPhaseName(int phase) {
  if (phase < 0 || phase >= kHookPhaseCount) return "unknown";
  return kHookPhaseNames[static_cast<std::size_t>(phase)];
}

std::int64_t HookClockNow() {
  // A clock put in place by a test replaces the time source for hook phases and engine regions
  // alike, which lets tests step through the report intervals.
  const HookClockFunction clock = g_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : SteadyNs();
}

void SetHookClockForTest(HookClockFunction clock) { g_clock.store(clock, std::memory_order_relaxed); }

// One array for the whole process, built on first use; threads add to it concurrently.
std::array<HookPhaseTotal, kHookPhaseCount>& HookPhaseTotals() {
  static std::array<HookPhaseTotal, kHookPhaseCount> totals;
  return totals;
}

HookThreadState& ThisThreadHookState() {
  static kuv::thread::ThreadSlot<HookThreadState> state;
  return state.Get();
}

// The period must not be zero, as it is the divisor below.
void HookTiming::StartSampled(std::uint32_t period) {
  HookThreadState& state = ThisThreadHookState();
  // Advances on skipped calls too; otherwise a phase that missed once would miss forever. The
  // counter is per thread and phase.
  const std::uint64_t count = state.sample_counter[static_cast<std::size_t>(phase_)]++;
  // The phase number shifts the sampled calls, so phases called in step are not all timed
  // together. With a period of 64, phase 0 is timed at counts 0 and 64, phase 3 (offset 51) at 13
  // and 77.
  active_ = (count + 17u * static_cast<std::uint64_t>(phase_)) % period == 0;
  // A nonzero period also tells FinishActive that the timing is a sample.
  sample_period_ = static_cast<std::int32_t>(period);
}

void HookTiming::FinishActive() {
  // Read before any bookkeeping, so the cost of recording and logging is not part of this phase's
  // time.
  const std::int64_t end = HookClockNow();
  const double ms = static_cast<double>(end - start_) / 1'000'000.0;
  const auto phase = static_cast<std::size_t>(phase_);

  // Samples stay out of the totals, because they cover only some of the calls and would understate
  // the phase.
  if (sample_period_ == 0 && FLAGS_qel_native_frame_times_storage_()) {
    HookPhaseTotal& total = HookPhaseTotals()[phase];
    // Every finish of a phase stores the same string literal, so threads racing here agree on the
    // name.
    total.name.store(kHookPhaseNames[phase], std::memory_order_release);
    // A clock that steps back gives a negative duration; it is raised to zero because converting a
    // negative double to an unsigned integer is undefined.
    total.total_ns.fetch_add(static_cast<std::uint64_t>(std::max(ms, 0.0) * 1'000'000.0),
                             std::memory_order_relaxed);
  }

  HookThreadState& state = ThisThreadHookState();
  HookPhaseStats& stats = state.phase_stats[phase];
  stats.calls += 1;
  stats.total_ms += ms;
  stats.max_ms = std::max(stats.max_ms, ms);

  // The region is the one open when the phase finishes, not when it began. Times are inclusive, so
  // a phase nested in another counts in both and the phases can add up to more than the region's
  // wall time. Samples are added as measured, not scaled by their period.
  if (EngineRegionRecord* region = state.current_region) {
    region->phase_ms[phase] += ms;
    region->phase_count[phase] += 1;
    region->cores[std::min<std::uint32_t>(CurrentCoreClass(), kCoreUnknown)] += 1;
    // Guest waits are also split by the hook the thread is in, beside their phase total.
    if (phase_ == kPhaseGuestWait) AddGuestWait(*region, state.current_hook, ms);
  }

  // Phases past kLastHookPhase skip both limits and are logged at each finish. For the others an
  // early return keeps the statistics growing: unsampled phases need 256 calls, and both kinds
  // need five seconds since the last log. A last_log of 0 means never logged, so a sampled phase
  // logs its very first sample, and an unsampled one its 256th call.
  if (phase_ <= kLastHookPhase) {
    if (sample_period_ == 0 && stats.calls < kFullLogCalls) return;
    if (stats.last_log != 0 && end - stats.last_log < kLogIntervalNs) return;
  }

  spdlog::logger* core = CoreLogger();
  if (core != nullptr && core->should_log(spdlog::level::info)) {
    const spdlog::source_loc where{"src/native_graphics/bridge/hook_timing/hook_timing.cpp", 0,
                                   "qel::native::HookTiming::Finish"};
    if (sample_period_ != 0) {
      core->log(where, spdlog::level::info,
                "Native sampled hook timing: phase={} samples={} period={} total_ms={} max_ms={} (sampled "
                "inclusive CPU wall time)",
                kHookPhaseNames[phase], stats.calls, sample_period_, stats.total_ms, stats.max_ms);
    } else {
      core->log(where, spdlog::level::info,
                "Native hook timing: phase={} calls={} total_ms={} max_ms={} (inclusive CPU wall time)",
                kHookPhaseNames[phase], stats.calls, stats.total_ms, stats.max_ms);
    }
  }
  // The window restarts even when the logger is missing or filters the line, so the next one never
  // covers older calls.
  stats.calls = 0;
  stats.total_ms = 0.0;
  stats.max_ms = 0.0;
  stats.last_log = end;
}

}  // namespace qel::native

/*
 * Does the work that follows an engine step dispatch: it adds the dispatch's duration to a timing
 * window of about 5 s and passes guest memory to the hash trace. Durations are differences of one
 * counter, so start_stamp must come from the counter that StepTimingStamp reads. The timing state
 * has no lock; g_trace_mutex guards the trace and its failure flag, because FinishGuestHashTrace
 * may run on another thread. Exceptions from timing and hashing are caught here and don't reach
 * the engine.
 */
#include "guest_state_hash.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "diagnostic_switches.h"
#include "guest_state_hash_log.h"
#include "guest_state_hash_options.h"
#include "guest_state_hash_trace.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "performance_counter.h"

KUV_DEFINE_string(qel_guest_hash_trace, "", "QELVANE",
                  "Exactness gate: CSV path; hash all committed guest memory after every engine step dispatch "
                  "(docs/codegen-overhead.md). Empty (default) disables.");
KUV_DEFINE_int32(qel_guest_hash_every, 1, "QELVANE", "Exactness gate: hash after every Nth step dispatch",
                 .range(1, 1000000));
KUV_DEFINE_int32(qel_guest_hash_skip, 0, "QELVANE",
                 "Exactness gate: first dispatch sequence number to hash (earlier dispatches are only counted)",
                 .range(0, 100000000));
KUV_DEFINE_string(qel_guest_hash_dump_at, "", "QELVANE",
                  "Exactness gate: comma-separated dispatch sequence numbers at which to also write per-chunk "
                  "hashes (<trace>.chunks-<seq>.csv), to pin a divergence to address ranges");
KUV_DEFINE_string(qel_guest_hash_raw, "", "QELVANE",
                  "Exactness gate: comma-separated guest ranges start-end (hex) whose raw bytes are also written "
                  "at each qel_guest_hash_dump_at dispatch (<trace>.raw-<seq>-<start>.bin), to find the words "
                  "that differ");
KUV_DEFINE_int32(qel_guest_hash_chunk_kb, 64, "QELVANE",
                 "Exactness gate: chunk size in KiB for the per-chunk dumps (4 = one guest small page)",
                 .range(4, 65536));
KUV_DEFINE_string(qel_guest_hash_exclude, "", "QELVANE",
                  "Exactness gate: comma-separated guest ranges start-end (hex, end exclusive) left out of the "
                  "hash, e.g. 8257C300-8257C310");
KUV_DEFINE_bool_IN(qel_step_timing, qel::g_diagnostic_switches.step_timing, "QELVANE",
                   "Log the engine step dispatch wall time per simulation step every 5 s (two clock reads per "
                   "dispatch; lighter than qel_native_hook_timings, for codegen A/B timing)");
KUV_DEFINE_bool(qel_deterministic_steps, false, "QELVANE",
                "Exactness gate: the engine heartbeat grants exactly one simulation tick per heartbeat with no "
                "wall-clock wait (game speed then follows host speed); for seeded step-by-step comparisons");

namespace qel::gate {
namespace {

constexpr const char* kAfterStepDispatch = "qel::gate::AfterStepDispatch";

// Touched only by the engine thread.
struct StepTiming {
  // 0 until the first timed dispatch, whose start stamp opens the window.
  std::uint64_t window_start = 0;
  std::uint64_t dispatches = 0;
  std::uint64_t steps = 0;
  std::uint64_t total = 0;
  // Counter ticks per second, read once and kept; 0 means not read yet.
  std::uint64_t frequency = 0;
};
StepTiming g_timing;

// A failure ends the trace for the run: translated code must never see it.
bool g_trace_failed = false;

// Tests replace the counter.
std::uint64_t (*g_counter_now)() = &PerformanceCounterNow;
std::uint64_t (*g_counter_frequency)() = &PerformanceCounterFrequency;

// The engine thread dispatches while the UI thread may finish the trace at
// closing; uncontended otherwise.
std::mutex g_trace_mutex;

// Hands out the slot without filling it, so closing or a failure can tell that no trace was made;
// TraceInstance is the one that creates it. The caller holds g_trace_mutex.
std::unique_ptr<GuestHashTrace>& TraceSlot() {
  static std::unique_ptr<GuestHashTrace> trace;
  return trace;
}

GuestHashTrace& TraceInstance() {
  std::unique_ptr<GuestHashTrace>& slot = TraceSlot();
  if (!slot) slot = std::make_unique<GuestHashTrace>();
  return *slot;
}

void TimeStep(std::uint32_t steps, std::uint64_t start_stamp) {
  const std::uint64_t now = g_counter_now();
  if (g_timing.frequency == 0) g_timing.frequency = std::max<std::uint64_t>(g_counter_frequency(), 1);
  if (g_timing.window_start == 0) g_timing.window_start = start_stamp;
  g_timing.dispatches += 1;
  g_timing.steps += steps;
  g_timing.total += now - start_stamp;
  // The window closes with the first dispatch that ends 5 s or more after it opened. At 10 MHz
  // that is 50,000,000 ticks; a total of 20,000,000 over 400 steps is then 2,000 ms, 5 ms per
  // step.
  if (now - g_timing.window_start < 5 * g_timing.frequency) return;
  const double dispatch_ms = static_cast<double>(g_timing.total) * 1000.0 / static_cast<double>(g_timing.frequency);
  // The steps may add up to 0, but dispatches was raised just above and can't be.
  const double per_step = g_timing.steps == 0 ? 0.0 : dispatch_ms / static_cast<double>(g_timing.steps);
  const double per_dispatch = dispatch_ms / static_cast<double>(g_timing.dispatches);
  GateLog(spdlog::level::info, kAfterStepDispatch,
          "Step timing: dispatches={} steps={} dispatch_ms={:.1f} ms/step={:.4f} ms/dispatch={:.4f} sim_ticks={}",
          g_timing.dispatches, g_timing.steps, dispatch_ms, per_step, per_dispatch,
          SimulationTickCounter().load(std::memory_order_relaxed));
  g_timing.window_start = now;
  g_timing.dispatches = 0;
  g_timing.steps = 0;
  g_timing.total = 0;
}

// Runs with g_trace_mutex held, from the dispatch's catch blocks. It finishes the trace through
// the slot, as FinishGuestHashTrace would lock the same non-recursive mutex again. The flag is set
// first and a throwing log call is swallowed, so the trace ends even if its message is lost.
void TurnTraceOff(const char* what) noexcept {
  g_trace_failed = true;
  try {
    GateLog(spdlog::level::err, kAfterStepDispatch, "Guest hash trace stopped: {}; no more dispatches are hashed",
            what);
  } catch (...) {
  }
  // Keeps the rows written so far.
  if (TraceSlot()) TraceSlot()->Finish();
}

}  // namespace

// Splits at commas, skips empty items and sorts by start; overlapping ranges stay separate.
// 8257C300-8257C310,,1000-2000 gives two ranges, 1000-2000 first, and an empty text gives none. An
// item without a dash, or with nothing on one side of it, throws std::invalid_argument; a number
// above 32 bits throws std::out_of_range.
std::vector<GuestRange> ParseGuestRanges(std::string_view text) {
  std::vector<GuestRange> ranges;
  const auto convert = [](const std::string& item) {
    const unsigned long long value = std::stoull(item, nullptr, 16);
    // unsigned long has 32 bits on Windows and 64 on most other 64-bit systems, so the value is
    // parsed as unsigned long long and held to the same limit everywhere.
    if (value > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range("stoul");
    return static_cast<std::uint32_t>(value);
  };
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t comma = std::min(text.find(',', begin), text.size());
    const std::string item(text.substr(begin, comma - begin));
    begin = comma + 1;
    if (item.empty()) continue;
    const std::size_t dash = item.find('-');
    if (dash == std::string::npos) throw std::invalid_argument("qel_guest_hash_exclude: expected start-end");
    ranges.push_back({convert(item.substr(0, dash)), convert(item.substr(dash + 1))});
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const GuestRange& a, const GuestRange& b) { return a.start < b.start; });
  return ranges;
}

std::uint64_t detail::StepTimingStamp() { return g_counter_now(); }

void detail::AfterTimedOrTracedStepDispatch(std::uint8_t* guest_base, std::uint32_t steps,
                                            std::uint64_t start_stamp) noexcept {
  try {
    // A stamp of 0 marks a dispatch that isn't timed.
    if (start_stamp != 0) TimeStep(steps, start_stamp);
  } catch (...) {
    // A lost timing line is no reason to stop the engine.
  }
  // No trace path: the trace would only return (see Dispatch), so the
  // dispatch takes no lock.
  if (FLAGS_qel_guest_hash_trace_storage_().empty()) return;
  // Held for the whole dispatch, so a finish from the closing UI thread waits until the hashing in
  // progress has ended.
  std::lock_guard lock(g_trace_mutex);
  if (g_trace_failed) return;
  try {
    TraceInstance().Dispatch(guest_base, steps);
  } catch (const std::exception& error) {
    TurnTraceOff(error.what());
  } catch (...) {
    TurnTraceOff("unknown exception");
  }
}

bool DeterministicSteps() { return FLAGS_qel_deterministic_steps_storage_(); }

void FinishGuestHashTrace() noexcept {
  std::lock_guard lock(g_trace_mutex);
  if (TraceSlot()) TraceSlot()->Finish();
}

// The mutex doesn't cover g_timing, so no dispatch may run meanwhile.
void ResetGuestHashTraceForTest() {
  std::lock_guard lock(g_trace_mutex);
  TraceSlot().reset();
  g_trace_failed = false;
  g_timing = {};
}

void SetStepTimingCounterForTest(std::uint64_t (*now)(), std::uint64_t (*frequency)()) {
  g_counter_now = now != nullptr ? now : &PerformanceCounterNow;
  g_counter_frequency = frequency != nullptr ? frequency : &PerformanceCounterFrequency;
  // One counter's stamps and frequency mean nothing to another, so the window and the cached
  // frequency start afresh.
  g_timing = {};
}

}  // namespace qel::gate

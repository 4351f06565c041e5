#pragma once

// The exactness gate: after engine step dispatches it hashes all committed,
// readable guest memory into one CSV row per hashed dispatch, so that two
// runs from the same seeded input show the first dispatch at which guest
// state diverges. Beside it: step timing and the deterministic-steps switch.
//
// The step-dispatch override calls, on the engine thread:
//   const std::uint64_t stamp = qel::gate::BeginStepDispatchTiming();
//   ... the translated step dispatch ...
//   qel::gate::AfterStepDispatch(base, steps, stamp);

#include <cstdint>
#include <string_view>
#include <vector>

#include "kuv/cvar_define.h"

KUV_DECLARE_bool(qel_step_timing);
KUV_DECLARE_string(qel_guest_hash_trace);

namespace qel::gate {

// Guest addresses [start, end), end exclusive.
struct GuestRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const GuestRange&) const = default;
};

// "start-end" items (hexadecimal, "0x" allowed) separated by commas, sorted
// by start. Throws std::invalid_argument for an item without "-" and the
// standard conversion errors for a bad number.
std::vector<GuestRange> ParseGuestRanges(std::string_view text);

namespace detail {
// The options' storage, found once at start-up. Inline, so that the
// dispatch reaches it with one load less than through another module's
// variable.
struct StepGateOptions {
  const bool* step_timing;
  const kuv::cvar::StringValue* hash_trace;
};
inline const StepGateOptions g_step_gate_options{&FLAGS_qel_step_timing_storage_(),
                                                 &FLAGS_qel_guest_hash_trace_storage_()};
std::uint64_t StepTimingStamp();
void AfterTimedOrTracedStepDispatch(std::uint8_t* guest_base, std::uint32_t steps, std::uint64_t start_stamp) noexcept;
}  // namespace detail

// The performance counter when qel_step_timing is on, else 0. Engine thread.
// Inline, like the entry below: every dispatch makes both.
inline std::uint64_t BeginStepDispatchTiming() {
  return *detail::g_step_gate_options.step_timing ? detail::StepTimingStamp() : 0;
}

// The hash trace is off (step timing is one of the diagnostic switches).
// Any thread.
inline bool HashTraceOff() noexcept { return detail::g_step_gate_options.hash_trace->empty(); }

// The gate's one entry per dispatch, right after it: step timing, then the
// hash trace. Never throws: a failure is logged once and turns the trace off
// for the rest of the run. Engine thread only; takes the trace's mutex.
inline void AfterStepDispatch(std::uint8_t* guest_base, std::uint32_t steps, std::uint64_t start_stamp) noexcept {
  // Neither timed nor traced: nothing to do.
  if (start_stamp == 0 && detail::g_step_gate_options.hash_trace->empty()) return;
  detail::AfterTimedOrTracedStepDispatch(guest_base, steps, start_stamp);
}

// Closes the trace and moves it over the trace path (a failure is logged);
// no later dispatch is hashed. The application calls it at teardown and on
// closing, because a closing window ends the process without running
// static destructors. Any thread; waits for a dispatch being hashed.
void FinishGuestHashTrace() noexcept;

// qel_deterministic_steps; the engine-pacing heartbeat and the clock read
// follow it. Any thread.
bool DeterministicSteps();

// For tests: forgets the process-wide trace (finishing its file) and the
// step-timing window, so the next dispatch starts a new trace.
void ResetGuestHashTraceForTest();
// For tests: the counter step timing reads (null: the host's).
void SetStepTimingCounterForTest(std::uint64_t (*now)(), std::uint64_t (*frequency)());

}  // namespace qel::gate

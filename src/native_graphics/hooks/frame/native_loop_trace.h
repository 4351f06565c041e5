#pragma once

// The frame loop's shared instruments: the loop trace (at most
// qel_native_loop_trace begin/end line pairs over the whole run, from
// whichever of the step dispatch, heartbeat and render helper open them
// first), the frame-loop totals the frame trace reports per swap, and the
// once-per-process decision whether the frame trace is on.

#include <atomic>
#include <cstdint>

#include "kuv/cvar_define.h"

KUV_DECLARE_int32(qel_native_loop_trace);
KUV_DECLARE_bool(qel_native_hook_timings);
KUV_DECLARE_int32(qel_native_hook_sample_period);
KUV_DECLARE_bool(qel_native_load_timings);

namespace qel::native {

class NativeLoopTrace final {
 public:
  // `phase` is static text. Any guest thread.
  NativeLoopTrace(const char* phase, std::uint32_t object, std::uint64_t caller, std::uint32_t steps);
  ~NativeLoopTrace();
  NativeLoopTrace(const NativeLoopTrace&) = delete;
  NativeLoopTrace& operator=(const NativeLoopTrace&) = delete;

  // 0 while inactive.
  std::uint64_t sequence() const { return sequence_; }

 private:
  const char* phase_;
  std::uint64_t sequence_ = 0;
  std::uint64_t thread_ = 0;
  std::int64_t start_ns_ = 0;
};

// Scopes ever opened while the trace was on; tests reset it.
std::atomic<std::uint64_t>& LoopTraceScopesOpened();

// 64-bit FNV-1a over the four bytes of `id`, lowest byte first.
std::uint64_t LoopTraceThreadHash(std::uint32_t id);

// Process-wide accumulators; time and step totals are added to only while
// the frame trace is on. The game tick total is SimulationTickCounter.
struct NativeFrameLoopTotals {
  std::atomic<std::uint64_t> steps{0};
  std::atomic<std::uint64_t> step_dispatch_ns{0};
  std::atomic<std::uint64_t> render_helper_ns{0};
  std::atomic<std::uint64_t> frame_transition_ns{0};
  std::atomic<std::uint64_t> engine_wait_ns{0};
  std::atomic<std::uint64_t> guest_fence_sleep_ns{0};
  std::atomic<std::uint64_t> shared_slot_wait_ns{0};
  std::atomic<std::uint64_t> engine_extra_steps{0};
};
NativeFrameLoopTotals& FrameLoopTotals();

// qel_native_frame_trace is not empty; decided at the first call (the
// option is read at start-up only).
namespace loop_trace_detail {
// 0 undecided, 1 off, 2 on.
inline std::atomic<int> g_frame_trace{0};
bool DecideFrameTrace();
}  // namespace loop_trace_detail
inline bool FrameTraceOn() {
  const int state = loop_trace_detail::g_frame_trace.load(std::memory_order_relaxed);
  return state != 0 ? state == 2 : loop_trace_detail::DecideFrameTrace();
}

namespace loop_trace_detail {
// The options' storage, found once at start-up (it lives as long as the
// process). Inline, so that the checks below reach it with one load less
// than through another module's variable.
struct InstrumentOptions {
  const std::int32_t* loop_trace;
  const bool* hook_timings;
  const std::int32_t* sample_period;
  const bool* load_timings;
};
inline const InstrumentOptions g_instrument_options{
    &FLAGS_qel_native_loop_trace_storage_(), &FLAGS_qel_native_hook_timings_storage_(),
    &FLAGS_qel_native_hook_sample_period_storage_(), &FLAGS_qel_native_load_timings_storage_()};
inline bool InstrumentOptionsOff() noexcept {
  const InstrumentOptions& options = g_instrument_options;
  return *options.loop_trace <= 0 && !*options.hook_timings && *options.sample_period == 0 && !*options.load_timings;
}
}  // namespace loop_trace_detail

// Whether the loop trace, the frame trace's totals and the hook phases
// (timed, sampled or as a load phase) are all off, so that a frame-loop
// hook may skip opening them. Inline: the heartbeat and the step dispatch
// ask on every call.
inline bool FrameLoopInstrumentsOff() { return loop_trace_detail::InstrumentOptionsOff() && !FrameTraceOn(); }
// The frame trace was found off; false while undecided. It never reads
// the option, so nothing in it can fail.
inline bool FrameTraceKnownOff() noexcept {
  return loop_trace_detail::g_frame_trace.load(std::memory_order_relaxed) == 1;
}
void ResetFrameTraceDecisionForTest();

}  // namespace qel::native

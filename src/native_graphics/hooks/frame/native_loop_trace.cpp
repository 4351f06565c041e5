/*
 * Logs paired begin and end lines around frame-loop scopes, and holds the process-wide step and
 * time totals and the one-time frame-trace decision. A scope takes a number from a shared counter
 * as it opens; if that is within the limit, its destructor logs the matching end line with the
 * elapsed time.
 */
#include "native_graphics/hooks/frame/native_loop_trace.h"

#include <functional>
#include <thread>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

}  // namespace

std::atomic<std::uint64_t>& LoopTraceScopesOpened() {
  static std::atomic<std::uint64_t> opened{0};
  return opened;
}

std::uint64_t LoopTraceThreadHash(std::uint32_t id) { return Fnv1a64Append(kFnv1a64OffsetBasis, id); }

NativeLoopTrace::NativeLoopTrace(const char* phase, std::uint32_t object, std::uint64_t caller, std::uint32_t steps)
    : phase_(phase) {
  // Tested before the counter is touched, so scopes opened while the trace is off use up no
  // numbers.
  const std::int32_t limit = FLAGS_qel_native_loop_trace_storage_();
  if (limit <= 0) return;
  const std::uint64_t sequence = LoopTraceScopesOpened().fetch_add(1, std::memory_order_relaxed) + 1;
  // With a limit of 3, scopes 1 to 3 log; the fourth returns with sequence_ still 0, which also
  // keeps its destructor quiet.
  if (sequence > static_cast<std::uint64_t>(limit)) return;
  sequence_ = sequence;
  thread_ = LoopTraceThreadHash(static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  start_ns_ = HookClockNow();
  if (spdlog::logger* core = CoreLogger()) {
    core->info("Native loop trace: begin seq={} phase={} thread={} us={} object={:#x} caller={:#x} steps={}",
               sequence_, phase_, thread_, start_ns_ / 1000, object, caller, steps);
  }
}

NativeLoopTrace::~NativeLoopTrace() {
  if (sequence_ == 0) return;
  const std::int64_t now = HookClockNow();
  if (spdlog::logger* core = CoreLogger()) {
    core->info("Native loop trace: end seq={} phase={} thread={} us={} duration_us={}", sequence_, phase_, thread_,
               now / 1000, (now - start_ns_) / 1000);
  }
}

NativeFrameLoopTotals& FrameLoopTotals() {
  static NativeFrameLoopTotals totals;
  return totals;
}

bool loop_trace_detail::DecideFrameTrace() {
  int state = 0;
  const int decided = FLAGS_qel_native_frame_trace_storage_().Get().empty() ? 1 : 2;
  // Only the first of several racing threads replaces the 0. The others leave its value alone, and
  // the load below gives every caller the same answer.
  g_frame_trace.compare_exchange_strong(state, decided);
  return g_frame_trace.load(std::memory_order_relaxed) == 2;
}

void ResetFrameTraceDecisionForTest() { loop_trace_detail::g_frame_trace.store(0); }

}  // namespace qel::native

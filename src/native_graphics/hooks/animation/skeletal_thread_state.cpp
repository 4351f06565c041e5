/*
 * Gives each thread its own skeletal state, a steady clock and its system thread id, and turns the
 * timing counters into a periodic log line. Callers on one thread reach the same counters and
 * rotation cache through ThisThreadSkeletalState, so no lock is taken around them. Reports have no
 * timer of their own: the elapsed time is checked only when a caller passes in an end stamp, so a
 * thread that stops making timed calls logs nothing further.
 */
#include "native_graphics/hooks/animation/skeletal_thread_state.h"

#include <chrono>
#include <memory>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/hooks/animation/skeletal_options.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qel::native {

SkeletalThreadState& ThisThreadSkeletalState() {
  // On the heap (the rotation cache is 68 KiB), released with the thread. A
  // thread slot: MinGW frees a thread_local's storage before its destructor.
  static kuv::thread::ThreadSlot<SkeletalThreadState> slot;
  return slot.Get();
}

std::int64_t SkeletalNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::uint32_t SkeletalOsThreadId() {
#if defined(_WIN32)
  return static_cast<std::uint32_t>(GetCurrentThreadId());
#else
  return static_cast<std::uint32_t>(syscall(SYS_gettid));
#endif
}

void MaybeReportTimes(SkeletalTimes& times, std::int64_t now_ns) {
  MaybeReportTimes(times, ThisThreadSkeletalState().rotation_cache, now_ns);
}

void MaybeReportTimes(SkeletalTimes& t, SkeletalRotationCache& cache, std::int64_t now_ns) {
  // Zero means that no window is open yet; this call's counts stay in place and go into the first
  // report.
  if (t.last_report_ns == 0) {
    t.last_report_ns = now_ns;
    return;
  }
  if (now_ns - t.last_report_ns < 5000000000) return;
  spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"));
  if (core != nullptr && core->should_log(spdlog::level::info)) {
    // Guards the division when no record was evaluated; 2.0 ms over 500 records gives 2.0 * 1000 /
    // 500 = 4 us per record.
    const double per_record = t.eval_records == 0 ? 0.0 : t.eval_ms * 1000.0 / static_cast<double>(t.eval_records);
    core->info(
        "Native skeletal timing: thread={} mode={} interval_s={:.2f} update calls={} ms={:.3f} eval calls={} "
        "records={} ms={:.3f} us/record={:.4f} propagate calls={} nodes={} ms={:.3f} audit[eval native/guest "
        "ms={:.3f}/{:.3f} propagate native/guest ms={:.3f}/{:.3f}] blended calls={} records={} rotation_cache "
        "hits={} misses={} (inclusive CPU wall time; eval and propagate are inside update when called from it)",
        SkeletalOsThreadId(), SkeletalModeName(CurrentSkeletalSwitches()),
        static_cast<double>(now_ns - t.last_report_ns) / 1e9, t.update_calls, t.update_ms, t.eval_calls,
        t.eval_records, t.eval_ms, per_record, t.propagate_calls, t.propagate_nodes, t.propagate_ms,
        t.audit_eval_native_ms, t.audit_eval_guest_ms, t.audit_propagate_native_ms, t.audit_propagate_guest_ms,
        t.blended_calls, t.blended_records, cache.hits, cache.misses);
  }
  // The window restarts even when the logger is absent or filters out info. Cached rotations stay
  // valid; only their statistics are cleared.
  cache.hits = 0;
  cache.misses = 0;
  t = SkeletalTimes{};
  // The reset above also zeroed the stamp, and a zero would make the next call merely reopen the
  // window.
  t.last_report_ns = now_ns;
}

}  // namespace qel::native

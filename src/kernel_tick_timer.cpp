/*
 * Works out when the next kernel tick is due and sums up how punctual ticks were, using only the
 * times passed in.
 */
#include "kernel_tick_timer.h"

#include <algorithm>

KUV_DEFINE_bool(qel_kernel_tick_timer, true, "QELVANE",
                "Update the guest's 1 ms kernel tick (KeTimeStampBundle) from a high-resolution waitable timer "
                "instead of the SDK's spinning timer thread (~14% of a core). Restart to apply");

namespace qel {

std::int64_t NextKernelTickDue(std::int64_t& deadline_ns, std::int64_t now_ns) {
  deadline_ns += kKernelTickPeriodNs;
  // From deadline 5,000,000 at now 5,200,000 the due time is 8,000 units; at now 6,500,000 the
  // deadline becomes 7,500,000 and the due time 10,000.
  if (deadline_ns <= now_ns) deadline_ns = now_ns + kKernelTickPeriodNs;
  const std::int64_t due = (deadline_ns - now_ns) / 100;
  return due < 2 ? 1 : due;
}

std::optional<KernelTickStatistics::Window> KernelTickStatistics::Note(std::int64_t now_ns) {
  const std::int64_t gap = now_ns - last_;
  last_ = now_ns;
  ++updates_;
  max_gap_ = std::max(max_gap_, gap);
  if (gap > kKernelTickLateGapNs) ++late_gaps_;
  if (now_ns - window_start_ < kKernelTickReportWindowNs) return std::nullopt;

  const Window window{updates_, static_cast<double>(now_ns - window_start_) / 1e9,
                      static_cast<double>(max_gap_) / 1e6, late_gaps_};
  updates_ = 0;
  late_gaps_ = 0;
  max_gap_ = 0;
  // last_ stays, so a gap across the boundary counts in full.
  window_start_ = now_ns;
  return window;
}

}  // namespace qel

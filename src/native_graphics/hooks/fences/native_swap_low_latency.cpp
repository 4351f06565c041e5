/*
 * Decides whether a Direct3D 12 swap counts as slow. Adapt keeps a running average of the time
 * between GPU wait starts and, once that reaches a refresh period, arms the swap countdown.
 */
#include "native_graphics/hooks/fences/native_swap_low_latency.h"

#include <atomic>

#include "input_latency/input_latency.h"

namespace qel::native {
namespace {

std::atomic<int> g_test_active{-1};
std::atomic<std::int64_t> g_test_period{0};

}  // namespace

bool NativeSwapLowLatencyActive() {
  const int forced = g_test_active.load();
  if (forced >= 0) return forced != 0;
  return latency::LowLatencyActive();
}

std::int64_t NativeSwapRefreshPeriodNs() {
  const std::int64_t forced = g_test_period.load();
  return forced != 0 ? forced : latency::RefreshPeriodNs();
}

void SetNativeSwapLowLatencyForTest(int active, std::int64_t refresh_period_ns) {
  g_test_active = active;
  g_test_period = refresh_period_ns;
}

void NativeLowLatencyState::Adapt(std::int64_t wait_start_ns, bool waited, std::int64_t refresh_period_ns) {
  const std::int64_t interval = last_wait_start_ns == 0 ? 0 : wait_start_ns - last_wait_start_ns;
  last_wait_start_ns = wait_start_ns;
  if (interval > 0) {
    // Each new interval weighs one eighth: an average of 16 ms and an interval of 24 ms give (7 *
    // 16 + 24) / 8 = 17 ms.
    smoothed_interval_ns = smoothed_interval_ns == 0 ? interval : (7 * smoothed_interval_ns + interval) / 8;
  }
  if (countdown_running()) {
    // The swap that ends the countdown also clears the average, so arming again takes fresh
    // intervals.
    if (--countdown == 0) smoothed_interval_ns = 0;
  } else if (waited && (smoothed_interval_ns >= refresh_period_ns || refresh_period_ns <= 0)) {
    countdown = kLowLatencyCountdownSwaps;
  }
}

}  // namespace qel::native

#pragma once

// The native swap's low-latency credits: one frame in flight for 120 swaps
// whenever the GPU waits have grown to a display refresh period, two
// otherwise. Whether low latency is on and the refresh period come from the
// input-latency tracker.

#include <cstdint>

namespace qel::native {

// qel_low_latency with vsync on, unless a test set an answer. Any thread.
bool NativeSwapLowLatencyActive();
// The vertical blanks' refresh estimate, unless a test set one. Any thread.
std::int64_t NativeSwapRefreshPeriodNs();
// Tests: -1 / 0 restore the tracker's answers.
void SetNativeSwapLowLatencyForTest(int active, std::int64_t refresh_period_ns);

inline constexpr std::int32_t kLowLatencyCountdownSwaps = 120;

// Process-wide; under the bridge mutex.
struct NativeLowLatencyState {
  std::int64_t last_wait_start_ns = 0;
  std::int64_t smoothed_interval_ns = 0;
  std::int32_t countdown = 0;

  bool countdown_running() const { return countdown > 0; }
  // One Direct3D 12 swap in low-latency mode: its GPU wait began at
  // `wait_start_ns` and `waited` says whether it had to wait.
  void Adapt(std::int64_t wait_start_ns, bool waited, std::int64_t refresh_period_ns);
};

}  // namespace qel::native

/*
 * Drives NativeLowLatencyState::Adapt with made-up swap times and checks the smoothed swap
 * interval and the countdown it keeps. Adapt measures the time since its previous call, so the
 * calls must go in time order and the first one yields no interval. The countdown starts when a
 * swap waited and the smoothed interval has reached the refresh period.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "native_graphics/hooks/fences/native_swap_low_latency.h"

namespace qel::native {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kRefresh = 16'666'667;

TEST(NativeLowLatencyTest, TheSmoothedIntervalAndTheCountdown) {
  struct Case {
    const char* name;
    std::int64_t interval_ms;
    bool waited;
    std::int64_t refresh_ns;
    bool countdown_starts;
  };
  const Case cases[] = {
      {"short intervals never start it", 10, true, kRefresh, false},
      {"long intervals without a wait never start it", 20, false, kRefresh, false},
      {"a wait once the intervals reach a refresh period starts it", 20, true, kRefresh, true},
      {"without a refresh period any wait starts it", 10, true, 0, true},
  };
  for (const Case& c : cases) {
    NativeLowLatencyState state;
    std::int64_t now = 1000 * kMs;
    state.Adapt(now, false, c.refresh_ns);
    EXPECT_EQ(state.smoothed_interval_ns, 0) << c.name << ": the first swap has no interval";
    now += c.interval_ms * kMs;
    state.Adapt(now, c.waited, c.refresh_ns);
    EXPECT_EQ(state.smoothed_interval_ns, c.interval_ms * kMs) << c.name;
    EXPECT_EQ(state.countdown_running(), c.countdown_starts) << c.name;
  }
}

TEST(NativeLowLatencyTest, TheSmoothingIsSevenEighthsOldAndTheCountdownRunsOneHundredTwentySwaps) {
  NativeLowLatencyState state;
  std::int64_t now = 1000 * kMs;
  state.Adapt(now, false, kRefresh);
  now += 8 * kMs;
  state.Adapt(now, false, kRefresh);
  now += 16 * kMs;
  state.Adapt(now, false, kRefresh);
  EXPECT_EQ(state.smoothed_interval_ns, (7 * 8 * kMs + 16 * kMs) / 8);
  // Preset to the refresh period so that the next 17 ms interval smooths to about 16.71 ms, enough
  // for a wait to start the countdown.
  state.smoothed_interval_ns = kRefresh;
  now += 17 * kMs;
  state.Adapt(now, true, kRefresh);
  ASSERT_TRUE(state.countdown_running());
  // After the starting swap the countdown is still running for 119 more, and the 120th ends it.
  // These swaps all waited too, which does not prolong it.
  for (int swap = 1; swap < kLowLatencyCountdownSwaps; ++swap) {
    now += 17 * kMs;
    state.Adapt(now, true, kRefresh);
    ASSERT_TRUE(state.countdown_running()) << swap;
  }
  now += 17 * kMs;
  state.Adapt(now, true, kRefresh);
  EXPECT_FALSE(state.countdown_running());
  EXPECT_EQ(state.smoothed_interval_ns, 0) << "the countdown's end forgets the intervals";
}

}  // namespace
}  // namespace qel::native

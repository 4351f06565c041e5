#pragma once

// A fake clock for the hook-timing tests, the options they switch, and a
// fresh thread per case (the timing state is per thread).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native::hook_timing_test {

inline constexpr std::int64_t kSecond = 1'000'000'000;

// Starts at 1 s, so that a clock value of 0 never looks like "never".
struct FakeClock {
  static inline std::atomic<std::int64_t> now{kSecond};
  static inline std::atomic<std::uint64_t> reads{0};
  static std::int64_t Read() {
    reads.fetch_add(1);
    return now.load();
  }
  static void Advance(std::int64_t ns) { now.fetch_add(ns); }
};

class HookTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::now = kSecond;
    FakeClock::reads = 0;
    SetHookClockForTest(&FakeClock::Read);
    SetOptions(false, 0, false, false, false);
  }
  void TearDown() override {
    SetOptions(false, 0, false, false, false);
    SetHookClockForTest(nullptr);
  }
  static void SetOptions(bool hook_timings, std::int32_t sample_period, bool load_timings, bool frame_times,
                         bool load_trace) {
    FLAGS_qel_native_hook_timings_storage_() = hook_timings;
    FLAGS_qel_native_hook_sample_period_storage_() = sample_period;
    FLAGS_qel_native_load_timings_storage_() = load_timings;
    FLAGS_qel_native_frame_times_storage_() = frame_times;
    FLAGS_qel_native_load_trace_storage_() = load_trace;
  }
  // The body sees a thread whose timing state starts at zero.
  template <typename Body>
  static void OnFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
  }
  // One scope of `phase` taking `ns` on the fake clock.
  static void TimedScope(int phase, std::int64_t ns) {
    HookTiming timing(phase);
    FakeClock::Advance(ns);
  }
};

}  // namespace qel::native::hook_timing_test

#include "tsc_steady_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace qel {
namespace {

// A 2.5 GHz counter and a reference clock with 100 ns steps (the
// performance counter's under Wine), both driven by the test's true time.
struct FakeTime {
  static inline std::int64_t true_ns = 0;
  static inline std::int64_t reference_delay_ns = 0;  // time passing inside a reference read
  static inline int reference_reads = 0;
  static std::uint64_t Tsc() { return 1'000'000 + static_cast<std::uint64_t>(true_ns) * 5 / 2; }
  static std::int64_t Reference() {
    ++reference_reads;
    true_ns += reference_delay_ns;
    return true_ns / 100 * 100;
  }
  static TscSteadyClock::Sources Sources(bool invariant) { return {invariant, &Tsc, &Reference}; }
  FakeTime() {
    true_ns = 5'000'000'000;
    reference_delay_ns = 0;
    reference_reads = 0;
  }
};

TEST(TscSteadyClockTest, ReadsTheReferenceUntilTheBaselineThenTheCounter) {
  FakeTime time;
  TscSteadyClock clock(FakeTime::Sources(true));
  EXPECT_EQ(clock.NowNs(), 5'000'000'000);
  FakeTime::true_ns += TscSteadyClock::kCalibrationNs - 1'000;
  EXPECT_EQ(clock.NowNs(), 5'063'999'000);
  EXPECT_FALSE(clock.UsesTsc());
  FakeTime::true_ns += 1'000;
  // The switch: the reference reading plus the switch step.
  EXPECT_EQ(clock.NowNs(), 5'064'000'000 + TscSteadyClock::kSwitchStepNs);
  ASSERT_TRUE(clock.UsesTsc());
  EXPECT_EQ(clock.TscHz(), 2'500'000'000u);
  const int reads = FakeTime::reference_reads;
  FakeTime::true_ns += 3'600'000'000'000;  // an hour
  // The 32.32 rate's rounding: under a microsecond an hour.
  EXPECT_NEAR(static_cast<double>(clock.NowNs()), 3'605'064'001'000.0, 1'000.0);
  EXPECT_EQ(FakeTime::reference_reads, reads) << "a calibrated clock reads only the counter";
}

TEST(TscSteadyClockTest, WithoutAnInvariantCounterEveryReadingIsTheReference) {
  FakeTime time;
  TscSteadyClock clock(FakeTime::Sources(false));
  for (int i = 0; i < 4; ++i) {
    FakeTime::true_ns += TscSteadyClock::kCalibrationNs;
    EXPECT_EQ(clock.NowNs(), FakeTime::true_ns);
  }
  EXPECT_FALSE(clock.UsesTsc());
  EXPECT_EQ(clock.TscHz(), 0u);
}

TEST(TscSteadyClockTest, APreemptedReferenceReadDoesNotSkewTheRate) {
  FakeTime time;
  TscSteadyClock clock(FakeTime::Sources(true));
  clock.NowNs();
  FakeTime::true_ns += TscSteadyClock::kCalibrationNs;
  // 2 ms pass between the counter read and the reference read: that pair
  // would make the rate 3 % wrong, so the clock waits for a finer one.
  FakeTime::reference_delay_ns = 2'000'000;
  clock.NowNs();
  EXPECT_FALSE(clock.UsesTsc());
  FakeTime::reference_delay_ns = 0;
  FakeTime::true_ns += TscSteadyClock::kCalibrationNs;
  clock.NowNs();
  ASSERT_TRUE(clock.UsesTsc());
  EXPECT_NEAR(static_cast<double>(clock.TscHz()), 2.5e9, 2.5e9 * 1e-5);
}

TEST(TscSteadyClockTest, ReadingsNeverGoBackAcrossTheSwitchOrACounterBehindTheAnchor) {
  FakeTime time;
  TscSteadyClock clock(FakeTime::Sources(true));
  std::int64_t last = clock.NowNs();
  // Steps of 37 ns against a reference of 100 ns steps, across the switch.
  for (int i = 0; i < 3'000'000; ++i) {
    FakeTime::true_ns += 37;
    const std::int64_t now = clock.NowNs();
    ASSERT_GE(now, last) << "at step " << i;
    last = now;
  }
  ASSERT_TRUE(clock.UsesTsc());
  // A core whose counter reads a little behind the anchor gives the anchor.
  FakeTime::true_ns -= 60'000'000;
  EXPECT_GE(clock.NowNs(), 5'064'000'000);
}

TEST(TscSteadyClockTest, ThreadsReadingDuringTheCalibrationAgree) {
  // The real counter and performance counter: every thread's readings grow,
  // whichever thread calibrates.
  TscSteadyClock& clock = ProcessSteadyClock();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&clock, &failures, t] {
      const std::int64_t first = clock.NowNs();
      // Past the calibration's baseline, so that one of them switches.
      for (std::int64_t last = first, now = first; now - first < 3 * TscSteadyClock::kCalibrationNs; last = now) {
        now = clock.NowNs();
        if (now < last) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(clock.UsesTsc(), ProcessorHasInvariantTsc() && clock.TscHz() != 0);
}

}  // namespace
}  // namespace qel

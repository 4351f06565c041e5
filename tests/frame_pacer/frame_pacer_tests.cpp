/*
 * Checks frame pacing on a fake clock that moves only when a test, a fake sleep or a fake spin
 * moves it, so times can be compared to the nanosecond. The first capped Wait arms a schedule at
 * the current time. Later ones wait for its next target with a timer sleep that ends a learned
 * margin early and a spin for the rest. Tests on PacerTimer alone cover that margin and the
 * fallbacks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame_pacer/fake_pacer_system.h"
#include "frame_pacer/frame_pacer.h"
#include "frame_pacer/pacer_system.h"
#include "frame_pacer/pacer_timer.h"
#include "test_support/log_capture.h"

namespace qel {
namespace {

constexpr std::int64_t kFloorNs = 250'000;
constexpr std::int32_t kSpinUs = 250;

class FramePacerTest : public ::testing::Test {
 protected:
  test::FakePacerSystem system;
};

TEST_F(FramePacerTest, TargetsFollowTheIntegerScheduleWithoutDrift) {
  FramePacer pacer(system, kFloorNs);
  pacer.Wait(60, kSpinUs);
  const std::int64_t epoch = system.now;
  std::vector<std::int64_t> reached;
  for (int frame = 0; frame < 120; ++frame) {
    system.now += 5'000'000;
    pacer.Wait(60, kSpinUs);
    reached.push_back(system.now);
  }
  for (std::size_t i = 1; i < reached.size(); ++i) {
    const std::int64_t step = reached[i] - reached[i - 1];
    EXPECT_TRUE(step == 16'666'666 || step == 16'666'667) << i << ": " << step;
  }
  // Targets come from the epoch and the frame index, not from adding up a rounded period: sixty
  // steps of 16,666,666 ns would end 40 ns short of the second.
  EXPECT_EQ(reached[59], epoch + 1'000'000'000);
  EXPECT_EQ(reached[119], epoch + 2'000'000'000);
  // The arming call counts as paced but not as waited, hence 121 against 120.
  EXPECT_EQ(pacer.counters.paced, 121u);
  EXPECT_EQ(pacer.counters.waited, 120u);
  EXPECT_EQ(pacer.counters.rebases, 0u);
}

// Cap 60: tolerance min(16,666,666 / 8, 1 ms) = 1 ms; cap 480: 2,083,333 / 8.
TEST_F(FramePacerTest, LateFramesOverrunWithinTheToleranceAndRebaseBeyondIt) {
  const struct {
    std::int32_t cap;
    std::int64_t late_ns;
    std::uint64_t overruns;
    std::uint64_t rebases;
  } cases[] = {
      {60, 500'000, 1, 0},
      {60, 1'000'000, 1, 0},
      {60, 3'000'000, 0, 1},
      {480, 260'416, 1, 0},
      {480, 260'417, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cap << " " << c.late_ns);
    FramePacer pacer(system, kFloorNs);
    pacer.Wait(c.cap, kSpinUs);
    const std::int64_t epoch = system.now;
    const std::int64_t target = epoch + 1'000'000'000 / c.cap;
    system.now = target + c.late_ns;
    pacer.Wait(c.cap, kSpinUs);
    EXPECT_EQ(system.now, target + c.late_ns);  // no wait
    EXPECT_EQ(pacer.counters.overruns, c.overruns);
    EXPECT_EQ(pacer.counters.rebases, c.rebases);
    EXPECT_EQ(pacer.counters.waited, 0u);
    // An overrun keeps the epoch and moves to index 1, so later frames stay on the old schedule. A
    // rebase starts a new one at the current time with index 0. At cap 480 a single nanosecond,
    // 260,416 or 260,417, decides between them.
    EXPECT_EQ(pacer.epoch_ns, c.rebases != 0 ? system.now : epoch);
    EXPECT_EQ(pacer.index, c.rebases != 0 ? 0 : 1);
  }
}

TEST_F(FramePacerTest, AScheduleMoreThanAPeriodAheadMovesToOnePeriodFromNow) {
  FramePacer pacer(system, kFloorNs);
  pacer.Wait(60, kSpinUs);
  // The next target was 16.67 ms after the epoch and is now 56.67 ms away. Without the move the
  // pacer would stall for all of it.
  system.now -= 40'000'000;  // the clock stepped back
  const std::int64_t now = system.now;
  pacer.Wait(60, kSpinUs);
  EXPECT_EQ(pacer.epoch_ns, now + 16'666'666);
  EXPECT_EQ(system.now, now + 16'666'666);
  EXPECT_EQ(pacer.counters.rebases, 1u);
  EXPECT_EQ(pacer.counters.waited, 1u);
}

TEST_F(FramePacerTest, ACapChangeRearmsWithoutDelayAndCapZeroNeverWaits) {
  FramePacer pacer(system, kFloorNs);
  pacer.Wait(60, kSpinUs);
  system.now += 1'000'000;
  std::int64_t before = system.now;
  pacer.Wait(30, kSpinUs);
  EXPECT_EQ(system.now, before);
  EXPECT_EQ(pacer.cap, 30);
  EXPECT_EQ(pacer.epoch_ns, before);
  for (int i = 0; i < 3; ++i) {
    before = system.now;
    pacer.Wait(0, kSpinUs);
    EXPECT_EQ(system.now, before);
    EXPECT_FALSE(pacer.armed);
  }
  // Disarmed: the next capped frame arms again without waiting.
  pacer.Wait(30, kSpinUs);
  EXPECT_EQ(system.now, before);
  EXPECT_TRUE(pacer.armed);
  // Counted are the arming at 60, the change to 30 and the arming after the uncapped calls; the
  // calls with cap 0 are left out.
  EXPECT_EQ(pacer.counters.paced, 3u);
  EXPECT_EQ(pacer.counters.waited, 0u);
}

TEST_F(FramePacerTest, TheMarginLearnsTheOversleepWithinItsBounds) {
  PacerTimer timer(system, kFloorNs);
  ASSERT_TRUE(timer.high_resolution());
  EXPECT_EQ(timer.margin_ns, 1'000'000);
  const auto sleep_once = [&](std::int64_t oversleep) {
    system.oversleep_ns = oversleep;
    return timer.WaitUntil(system.now + 10'000'000);
  };
  PacerWaitResult result = sleep_once(600'000);
  EXPECT_TRUE(result.slept);
  EXPECT_EQ(result.oversleep_ns, 600'000);
  // The margin aims at the oversleep plus 100 us, here 700 us, and comes down by 1/32 of the gap:
  // 300,000 / 32 = 9,375.
  EXPECT_EQ(timer.margin_ns, 1'000'000 - 9'375);
  EXPECT_EQ(result.late_ns, 0);
  // Within a 100 ns unit of the timer's due time.
  for (int i = 0; i < 400; ++i) sleep_once(600'000);
  EXPECT_NEAR(timer.margin_ns, 700'000, 100);
  sleep_once(1'500'000);
  // Upwards the margin jumps in one step: 1,500,000 + 100,000. A slow rise would leave more frames
  // late.
  EXPECT_NEAR(timer.margin_ns, 1'600'000, 100);
  sleep_once(5'000'000);
  EXPECT_EQ(timer.margin_ns, 2'000'000);
  result = sleep_once(5'000'000);
  // With the margin held at 2 ms, the timer is due 2 ms early and wakes 5 ms after that, so 3 ms
  // late.
  EXPECT_EQ(result.late_ns, 3'000'000);  // woke after the target: no spin
  EXPECT_EQ(result.spin_ns, 0);
  for (int i = 0; i < 400; ++i) sleep_once(0);
  EXPECT_EQ(timer.margin_ns, 250'000);
}

TEST_F(FramePacerTest, TheSpinOptionSetsTheLowerBoundOfTheMargin) {
  // After Wait the lower bound follows spin_us, not kFloorNs: 0 gives 0 on a high-resolution
  // timer, while a standard timer keeps at least 1 ms. With no oversleep the margin settles at 100
  // us or at the bound, whichever is larger.
  const struct {
    bool high_resolution;
    std::int32_t spin_us;
    std::int64_t lo_ns;
    std::int64_t settled_margin_ns;
  } cases[] = {
      {true, 0, 0, 100'000},
      {true, 250, 250'000, 250'000},
      {true, 2000, 2'000'000, 2'000'000},
      {false, 0, 1'000'000, 1'000'000},
      {false, 2000, 2'000'000, 2'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.high_resolution << " " << c.spin_us);
    system.high_resolution_timer = c.high_resolution;
    system.oversleep_ns = 0;
    FramePacer pacer(system, kFloorNs);
    EXPECT_EQ(pacer.timer.high_resolution(), c.high_resolution);
    pacer.Wait(10, c.spin_us);
    EXPECT_EQ(pacer.timer.lo_ns, c.lo_ns);
    for (int i = 0; i < 600; ++i) pacer.Wait(10, c.spin_us);
    EXPECT_EQ(pacer.timer.margin_ns, c.settled_margin_ns);
    EXPECT_EQ(pacer.counters.overruns + pacer.counters.rebases, 0u);
  }
}

TEST_F(FramePacerTest, TimerCreationFallsBackToAStandardTimerThenToNone) {
  system.high_resolution_timer = false;
  {
    // The inner scope destroys the timer, so the count of open timers can be seen going back to
    // zero.
    PacerTimer timer(system, kFloorNs);
    EXPECT_FALSE(timer.high_resolution());
    EXPECT_EQ(timer.lo_ns, 1'000'000);
    EXPECT_EQ(timer.hi_ns, 4'000'000);
    EXPECT_EQ(timer.margin_ns, 2'000'000);
    EXPECT_EQ(system.open_timers, 1);
  }
  EXPECT_EQ(system.open_timers, 0);
  system.standard_timer = false;
  PacerTimer timer(system, kFloorNs);
  EXPECT_TRUE(timer.Sleep(1'500'000));
  EXPECT_TRUE(system.timer_units.empty());
  EXPECT_EQ(system.steady_sleeps, std::vector<std::int64_t>{1'500'000});
}

TEST_F(FramePacerTest, AFailingTimerSleepsOnTheSteadyClockAndTheSpinStillMeetsTheTarget) {
  system.timer_fails = true;
  PacerTimer timer(system, kFloorNs);
  const std::int64_t target = system.now + 10'000'050;
  const PacerWaitResult result = timer.WaitUntil(target);
  // 10,000,050 less the 1,000,000 margin leaves 9,000,050 ns, which is cut to 90,000 units of 100
  // ns. Rounding down leaves the remainder to the spin.
  EXPECT_EQ(system.timer_units, std::vector<std::int64_t>{90'000});
  EXPECT_EQ(system.steady_sleeps.size(), 1u);
  EXPECT_EQ(system.now, target);
  EXPECT_EQ(result.late_ns, 0);
  // A sleep shorter than 100 ns still asks for one unit.
  timer.Sleep(40);
  EXPECT_EQ(system.timer_units.back(), 1);
}

TEST_F(FramePacerTest, TheReportLineShowsTheWindowsCounters) {
  FramePacer pacer(system, kFloorNs);
  test::LogCapture log;
  pacer.Report(true);
  EXPECT_TRUE(log.Contains("FRAMEPACER: placement=before_present timer=high_resolution margin_us=1000 waited=0/0 "
                           "spin_avg_us=0 oversleep_avg_us=0 oversleep_max_us=0 late_max_us=0.0 overruns=0 rebases=0"))
      << log.Text();
  // Averages divide by waited, not by paced: 4,000,000 ns over 4 waits is 1000 us. late_max_us
  // keeps one decimal, so 1,260 ns prints as 1.3.
  pacer.counters = {.paced = 10, .waited = 4, .overruns = 2, .rebases = 1, .spin_total_ns = 4'000'000,
                    .oversleep_total_ns = 400'000, .oversleep_max_ns = 250'000, .late_max_ns = 1'260};
  pacer.Report(false);
  EXPECT_TRUE(log.Contains("FRAMEPACER: placement=after_present timer=high_resolution margin_us=1000 waited=4/10 "
                           "spin_avg_us=1000 oversleep_avg_us=100 oversleep_max_us=250 late_max_us=1.3 overruns=2 "
                           "rebases=1"))
      << log.Text();
}

TEST(PacerClockTest, CountsConvertWithoutOverflow) {
  // The third case would overflow 64 bits if the ticks were multiplied by 1,000,000,000 before
  // dividing. A frequency of 0 is taken as 1, and fractions are cut off, as in 1/3.
  const struct {
    std::int64_t ticks;
    std::int64_t frequency;
    std::int64_t ns;
  } cases[] = {
      {10'000'000, 10'000'000, 1'000'000'000},
      {3, 10'000'000, 300},
      {INT64_C(922'337'203'685'477), 10'000'000, INT64_C(92'233'720'368'547'700)},
      {5, 1, 5'000'000'000},
      {5, 0, 5'000'000'000},
      {1, 3, 333'333'333},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PacerTicksToNs(c.ticks, c.frequency), c.ns) << c.ticks << "/" << c.frequency;
  }
  // Rounding up keeps a wait from ending early: 333,333,334 ns at 3 ticks a second is just over
  // one tick, so it takes two.
  EXPECT_EQ(PacerNsToTicksCeil(333'333'333, 3), 1);
  EXPECT_EQ(PacerNsToTicksCeil(333'333'334, 3), 2);
  EXPECT_EQ(PacerNsToTicksCeil(1'000'000'000, 10'000'000), 10'000'000);
  EXPECT_EQ(PacerNsToTicksCeil(1'000'000'001, 10'000'000), 10'000'001);
}

TEST(PacerClockTest, TheSystemClockMovesForwardAndSpinsReachTheirTarget) {
  PacerSystem& system = SystemPacerSystem();
  const std::int64_t start = system.NowNs();
  system.SpinUntil(start + 200'000);
  // Only a lower bound is checked, as the system may resume the thread later than asked.
  EXPECT_GE(system.NowNs(), start + 200'000);
}

}  // namespace
}  // namespace qel

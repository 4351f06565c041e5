/*
 * Checks the timing arithmetic of the kernel tick with made-up clock values in nanoseconds, so the
 * results do not depend on real time. NextKernelTickDue returns the wait and also moves the
 * caller's deadline, so both are compared. KernelTickStatistics is fed timestamps in rising order
 * and hands back a window once ten seconds have passed.
 */
#include <gtest/gtest.h>

#include "kernel_tick_timer.h"

namespace qel {
namespace {

TEST(KernelTickSchedule, ArmsForTheTimeLeftToTheNextMillisecond) {
  struct Case {
    const char* what;
    std::int64_t deadline;
    std::int64_t now;
    std::int64_t due;
    std::int64_t next_deadline;
  };
  // Waits are in 100 ns units, rounded down but at least 1: 250 ns left gives 2, and 50 ns left
  // gives 1 rather than 0.
  const Case cases[] = {
      {"on time", 0, 0, 10000, 1'000'000},
      {"150 ns left", 0, 999'850, 1, 1'000'000},
      {"250 ns left", 0, 999'750, 2, 1'000'000},
      {"50 ns left", 0, 999'950, 1, 1'000'000},
      // A late tick starts a fresh millisecond: no burst of catch-up ticks.
      {"3.5 ms late", 0, 4'500'000, 10000, 5'500'000},
      {"exactly due", 0, 1'000'000, 10000, 2'000'000},
  };
  for (const Case& c : cases) {
    std::int64_t deadline = c.deadline;
    EXPECT_EQ(NextKernelTickDue(deadline, c.now), c.due) << c.what;
    EXPECT_EQ(deadline, c.next_deadline) << c.what;
  }
}

TEST(KernelTickSchedule, ReportsTenSecondWindowsOfGapsOverTwoMilliseconds) {
  KernelTickStatistics stats(0);
  std::int64_t now = 0;
  const std::int64_t gaps[] = {1'000'000, 2'000'000, 2'000'001, 500'000};
  for (const std::int64_t gap : gaps) {
    now += gap;
    EXPECT_FALSE(stats.Note(now));
  }
  now = 10'000'000'000;
  const auto window = stats.Note(now);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->updates, 5u);
  EXPECT_EQ(window->late_gaps, 2u);  // the 2,000,001 ns gap and the long last one
  EXPECT_DOUBLE_EQ(window->seconds, 10.0);
  // The four earlier gaps add up to 5,500,001 ns, which leaves 9,994,499,999 ns for the last one.
  EXPECT_DOUBLE_EQ(window->max_gap_ms, (10'000'000'000.0 - 5'500'001.0) / 1e6);

  // The next window starts empty.
  now += 1'000'000;
  EXPECT_FALSE(stats.Note(now));
  const auto next = stats.Note(now + 10'000'000'000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->updates, 2u);
}

}  // namespace
}  // namespace qel

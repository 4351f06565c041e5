/*
 * Checks the parts that decide when a swap may go on: the interval word, the number of frame
 * credits, the wait for a free credit and the vblank pacer. Submit puts a frame in flight, and
 * WaitForFrameCredit drops finished frames and polls until a credit is free. The waits take their
 * clock as an argument, so the tests pass in clocks of their own and let ten seconds go by without
 * real sleeping.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/hooks/frame/native_swap_pacing.h"

namespace qel::native {
namespace {

constexpr std::int64_t kTickNs = 1'000'000'000 / 60;

// A wait clock that moves only when slept on.
struct FakeWaitClock {
  std::int64_t now = 0;
  std::uint64_t sleeps = 0;
  // Both lambdas point at this object, so it must outlive the returned clock, and copies of the
  // clock share one time and one sleep count. The max keeps the time from going back when the
  // target has already passed.
  NativeWaitClock Clock() {
    return {[this] { return now; },
            [this](std::int64_t until) {
              ++sleeps;
              now = std::max(now, until);
            }};
  }
};

struct ScriptedCompletion final : NativeBackendCompletion {
  explicit ScriptedCompletion(bool complete) : done(complete) {}
  bool IsComplete() override { return done; }
  bool done;
};

// Runs the action and gives the text of an Error it throws, or an empty string if it returns
// normally. An exception of another type passes through and fails the test.
template <typename Error>
std::string ErrorOf(auto&& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

TEST(NativeSwapIntervalTest, TheIntervalWordGivesOneToThreeVblanks) {
  struct Case {
    std::uint32_t word;
    std::uint32_t vblanks;
  };
  // The word is a code and not a count: 4 means three vblanks, and 3 is refused.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{4, 3}})
    EXPECT_EQ(NativeSwapInterval(c.word), c.vblanks);
  for (const std::uint32_t word : {3u, 5u, 8u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { NativeSwapInterval(word); }), "unsupported native swap interval")
        << word;
  }
}

TEST(NativeSwapCreditTest, TheFrameLatencyIsClampedToOneToThreeCredits) {
  struct Case {
    std::int32_t latency;
    bool low_latency;
    bool countdown;
    std::uint64_t credits;
  };
  // Latencies 0 and -5 rise to 1, and 7 drops to 3. In low latency a setting of 3 gives 2 credits,
  // and only 1 while the countdown runs.
  for (const Case c : {Case{0, false, false, 1}, Case{7, false, false, 3}, Case{2, false, false, 2},
                       Case{-5, false, false, 1}, Case{3, true, false, 2}, Case{3, true, true, 1}}) {
    EXPECT_EQ(NativeSwapCreditLimit(c.latency, c.low_latency, c.countdown), c.credits) << c.latency;
  }
}

TEST(FrameFlightLimitTest, CreditsBoundTheFramesInFlight) {
  for (const std::uint64_t limit : {0ull, 4ull}) {
    EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { FrameFlightLimit flight(limit); }), "invalid frame flight limit");
  }
  FrameFlightLimit flight(2);
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { flight.Submit(nullptr); }), "null frame completion");
  // The first swap with two credits: one frame in flight, no wait.
  auto first = std::make_shared<ScriptedCompletion>(false);
  flight.Submit(first);
  FakeWaitClock clock;
  // False means that no waiting was needed, not that no credit was free.
  EXPECT_FALSE(WaitForFrameCredit(flight, clock.Clock()));
  EXPECT_EQ(flight.in_flight(), 1u);
  flight.Submit(std::make_shared<ScriptedCompletion>(false));
  // Two frames are unfinished, so a third is refused even though its own completion is already
  // done. A caller has to wait for a credit before it submits.
  EXPECT_EQ(ErrorOf<std::logic_error>([&] { flight.Submit(std::make_shared<ScriptedCompletion>(true)); }),
            "frame submitted without a credit");
  first->done = true;
  // This call finds the first frame done and drops it, which frees a credit without any wait.
  EXPECT_FALSE(WaitForFrameCredit(flight, clock.Clock()));
  EXPECT_EQ(flight.in_flight(), 1u);
}

TEST(FrameFlightLimitTest, ACompletionThatNeverCompletesTimesOutAfterTenSeconds) {
  FrameFlightLimit flight(1);
  flight.Submit(std::make_shared<ScriptedCompletion>(false));
  FakeWaitClock clock;
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { WaitForFrameCredit(flight, clock.Clock()); }),
            "native swap GPU completion timed out");
  EXPECT_EQ(clock.now, kNativeSwapGpuWaitNs);
  // 10 s in polls of 1 ms make 10,000 sleeps.
  EXPECT_EQ(clock.sleeps, 10'000u);
  EXPECT_EQ(flight.in_flight(), 1u) << "nothing is faked";
}

// In low latency the first 4 ms of a wait only yield (a sleep until now);
// after them, and always otherwise, each poll sleeps 1 ms.
TEST(FrameFlightLimitTest, ALowLatencyWaitYieldsForItsFirstFourMilliseconds) {
  for (const bool yield_first : {false, true}) {
    FrameFlightLimit flight(1);
    auto pending = std::make_shared<ScriptedCompletion>(false);
    flight.Submit(pending);
    std::int64_t now = 0;
    int yields = 0;
    int sleeps = 0;
    // Each reading moves 0.5 ms; the frame completes 10 ms in.
    const NativeWaitClock clock{[&] {
                                  now += 500'000;
                                  pending->done = now >= 10'000'000;
                                  return now;
                                },
                                [&](std::int64_t until) {
                                  if (until <= now) {
                                    ++yields;
                                  } else {
                                    ++sleeps;
                                    now = until;
                                  }
                                }};
    EXPECT_TRUE(WaitForFrameCredit(flight, clock, yield_first)) << yield_first;
    // Seven yields fit a clock that is read once per poll: the polls 0.5 to 3.5 ms after the start
    // yield, and from 4 ms on they sleep.
    EXPECT_EQ(yields, yield_first ? 7 : 0) << yield_first;
    EXPECT_GT(sleeps, 0) << yield_first;
  }
}

TEST(NativeSwapPacerTest, IntervalTwoReleasesEveryTwoTicks) {
  FakeWaitClock clock;
  NativeSwapPacer pacer;
  pacer.Start(0);
  NativeSwapPacingWords words;
  std::uint32_t previous_release = 0;
  for (int swap = 0; swap < 6; ++swap) {
    pacer.Pace(words, 2, false, clock.Clock());
    // A release comes at the first poll after its tick, a little late, so whole ticks are compared
    // and not nanoseconds.
    const std::uint32_t released = static_cast<std::uint32_t>(pacer.clock.Ticks(clock.now));
    EXPECT_EQ(released - previous_release, 2u) << swap;
    EXPECT_EQ(words.pending, 0) << swap;
    EXPECT_EQ(words.acknowledged, words.ticks) << swap;
    previous_release = released;
  }
  EXPECT_EQ(words.count, 6u);
}

TEST(NativeSwapPacerTest, ALateSwapIsReleasedAtOnce) {
  FakeWaitClock clock;
  NativeSwapPacer pacer;
  pacer.Start(0);
  NativeSwapPacingWords words;
  pacer.Pace(words, 1, false, clock.Clock());
  // Five ticks late: no sleep, acknowledged catches up with the ticks.
  clock.now += 6 * kTickNs;
  const std::uint64_t sleeps = clock.sleeps;
  EXPECT_EQ(pacer.Pace(words, 1, false, clock.Clock()).polls, 0u);
  EXPECT_EQ(clock.sleeps, sleeps);
  EXPECT_EQ(words.acknowledged, words.ticks);
  EXPECT_EQ(words.pending, 0);
}

TEST(NativeSwapPacerTest, AnUnlockedFrameRateReleasesAtOnce) {
  FakeWaitClock clock;
  NativeSwapPacer pacer;
  pacer.Start(0);
  NativeSwapPacingWords words;
  // The interval of 3 has no effect when the rate is unlocked, but the swaps are still counted.
  for (int swap = 0; swap < 3; ++swap) EXPECT_EQ(pacer.Pace(words, 3, true, clock.Clock()).polls, 0u);
  EXPECT_EQ(clock.now, 0);
  EXPECT_EQ(words.count, 3u);
}

TEST(NativeSwapPacerTest, AReleaseFartherThanASecondAwayFailsTheDeadline) {
  FakeWaitClock clock;
  NativeSwapPacer pacer;
  pacer.Start(0);
  // Garbage pacing words: the acknowledged tick lies 1,000 ticks ahead.
  NativeSwapPacingWords words;
  words.acknowledged = 1000;
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { pacer.Pace(words, 1, false, clock.Clock()); }),
            "native swap pacing state failed to reach its deadline");
  // 1,000 ticks are about 16.7 s, so the wait gives up at its own limit of 1 s.
  EXPECT_EQ(clock.now, kNativeSwapPacingWaitNs);
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { NativeSwapPacer::Decide(words, 0, false); }),
            "invalid native swap interval");
}

}  // namespace
}  // namespace qel::native

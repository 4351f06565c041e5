/*
 * Checks the pacing clock's tick arithmetic on hand-built clocks, then the pacing hooks for setup,
 * heartbeat and tick refresh through their guest addresses. Setup has to come first: it starts the
 * clock and writes the divisor that the heartbeat reads back from the guest object. Time is faked;
 * tests move it forward directly, and a waiting heartbeat moves it by its own sleeps. Results are
 * read from r3, the guest's tick words and this thread's step grant. When a hook refuses its
 * input, the guest routine's call counter shows that it ran instead.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <stdexcept>

#include "hooks/frame_loop_test_fixture.h"
#include "native_graphics/hooks/frame/native_pacing_clock.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "present_hook/frame_stats.h"
#include "test_support/log_capture.h"

namespace qel::native::frame_test {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

NativePacingClock StartedClock(std::uint64_t base_ticks) {
  NativePacingClock clock;
  // A start other than zero exposes arithmetic that uses the absolute time instead of the time
  // since the start.
  clock.start_ns = 5 * kSecond;
  clock.base_ticks = base_ticks;
  clock.initialized = true;
  return clock;
}

TEST(NativePacingClock, CountsSixtyTicksPerSecondInIntegers) {
  const NativePacingClock clock = StartedClock(100);
  struct Case {
    std::int64_t elapsed_ns;
    std::uint64_t ticks;
    float fraction;
  };
  // Integer division shapes the edge cases. A sixtieth of a second truncates to 16,666,666 ns,
  // which times 60 is just under a second, so the tick stays 100 with a fraction near 1. One
  // nanosecond more completes it: 100 + 180 + 1 = 281.
  for (const Case& c : {Case{0, 100, 0.0f}, Case{kSecond, 160, 0.0f}, Case{kSecond / 120, 100, 0.5f},
                        Case{3 * kSecond + kSecond / 60 + 1, 281, 0.0f}, Case{kSecond / 60, 100, 1.0f}, Case{1'000 * kSecond, 60'100, 0.0f}}) {
    EXPECT_EQ(clock.Ticks(clock.start_ns + c.elapsed_ns), c.ticks) << c.elapsed_ns;
    EXPECT_NEAR(clock.TickFraction(clock.start_ns + c.elapsed_ns), c.fraction, 1e-6) << c.elapsed_ns;
  }
}

TEST(NativePacingClock, PositionIsTicksAndFractionBitForBit) {
  NativePacingClock clock = StartedClock(100);
  for (const double rate : {60.0, 30.0, 59.94}) {
    clock.rate_hz = rate;
    // The last two are years apart, around the longest time whose sixty-fold
    // fits a signed 64-bit count.
    constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max() / 60;
    for (const std::int64_t elapsed : {std::int64_t{0}, kSecond / 120, kSecond / 60 - 1, 7 * kSecond + 123'457,
                                       1'000 * kSecond + kSecond / 3, kLongest - 7, kLongest, kLongest + 1,
                                       std::int64_t{1} << 61}) {
      const std::int64_t now = clock.start_ns + elapsed;
      const NativeTickPosition position = clock.Position(now);
      EXPECT_EQ(position.ticks, clock.Ticks(now)) << rate << " " << elapsed;
      // Compares bits, not nearness: Position must be interchangeable with separate calls of Ticks
      // and TickFraction, including where the sixty-fold no longer fits 64 bits.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(position.fraction), std::bit_cast<std::uint32_t>(clock.TickFraction(now)))
          << rate << " " << elapsed;
    }
  }
  // At 60 Hz across a second's worth of positions, a prime step apart.
  clock.rate_hz = 60.0;
  // Mismatches are summed and checked once, rather than with an expectation for each of about
  // 150,000 samples.
  std::uint64_t differing = 0;
  for (std::int64_t elapsed = 0; elapsed < 3 * kSecond; elapsed += 19'997) {
    const std::int64_t now = clock.start_ns + elapsed;
    differing += std::bit_cast<std::uint32_t>(clock.Position(now).fraction) !=
                 std::bit_cast<std::uint32_t>(clock.TickFraction(now));
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_THROW(clock.Position(clock.start_ns - 1), std::logic_error);
}

TEST(NativePacingClock, ARateChangeKeepsTheTickAndItsPosition) {
  NativePacingClock clock = StartedClock(0);
  const std::int64_t at = clock.start_ns + kSecond + kSecond / 240;  // tick 60, a quarter in
  clock.SetRate(at, 30.0);
  EXPECT_EQ(clock.Ticks(at), 60u);
  EXPECT_NEAR(clock.TickFraction(at), 0.25f, 1e-4);
  // The new rate runs on from position 60.25: one second at 30 Hz gives 90.25, so tick 90.
  EXPECT_EQ(clock.Ticks(at + kSecond), 90u) << "half the rate afterwards";
  const NativePacingClock before = clock;
  // A rate of zero or less is ignored, and must not rebase the clock either, so the start is
  // compared too.
  clock.SetRate(at, 0.0);
  clock.SetRate(at, -5.0);
  EXPECT_EQ(clock.start_ns, before.start_ns);
  EXPECT_EQ(clock.rate_hz, 30.0);
}

TEST(NativePacingClock, RefusesUnsetAndBackwards) {
  NativePacingClock clock;
  EXPECT_THROW(clock.Ticks(0), std::logic_error);
  clock.SetRate(0, 50.0);
  EXPECT_EQ(clock.rate_hz, 50.0) << "an unset clock only takes the rate";
  clock = StartedClock(0);
  try {
    clock.Ticks(clock.start_ns - 1);
    FAIL();
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "native pacing clock moved backwards");
  }
}

using EnginePacingTest = FrameLoopTest;

TEST_F(EnginePacingTest, TheSetupWritesTheObjectAndRebasesOnTheGuestTick) {
  SetU64(kEngineTickAddress, 500);
  qel::test::LogCapture log;
  SetupPacing(2);
  EXPECT_EQ(Word(kPacingObject), kPacingObjectTypeWord);
  EXPECT_EQ(Word(kPacingObject + 4), 2u);
  EXPECT_EQ(U64(kPacingObject + 0x10), 1u);
  EXPECT_EQ(Guest::setups, 0);
  // The clock takes the guest's tick, 500, as its base, and one second adds 60.
  EXPECT_EQ(EnginePacingClockForTest().Ticks(FakeTime::now + kSecond), 560u);
  EXPECT_TRUE(log.Contains("Native engine pacing: 60 Hz clock, divisor=2, no vblank callback registered"));
}

TEST_F(EnginePacingTest, ABadDivisorIsRefusedAndTheGuestRoutineRuns) {
  for (const std::int32_t divisor : {0, -3}) {
    qel::test::LogCapture log;
    Guest::setups = 0;
    SetupPacing(divisor);
    EXPECT_EQ(Guest::setups, 1) << divisor;
    EXPECT_TRUE(log.Contains("invalid native pacing divisor")) << log.Text();
  }
  SetupPacing(1);
  // The heartbeat reads the divisor from the guest object on each beat, so a word spoiled after a
  // valid setup is still caught.
  SetWord(kPacingObject + 4, 0);
  qel::test::LogCapture log;
  Heartbeat();
  EXPECT_EQ(Guest::heartbeats, 1) << "nothing was written yet: the guest heartbeat runs";
  EXPECT_TRUE(log.Contains("invalid native pacing divisor"));
}

TEST_F(EnginePacingTest, OffTheHostPathOnlyTheGuestRuns) {
  FLAGS_qel_native_host_storage_() = false;
  SetupPacing(1);
  EXPECT_EQ(Heartbeat().r3.u64, 1u);
  EXPECT_EQ(Guest::setups, 1);
  EXPECT_EQ(Guest::heartbeats, 1);
  EXPECT_EQ(Word(kPacingObject), 0u);
}

TEST_F(EnginePacingTest, DivisorTwoGrantsTheDueStepsUpToFour) {
  struct Case {
    std::uint64_t elapsed_ticks;
    std::uint32_t granted;
  };
  // Due steps are elapsed ticks divided by the divisor: 9 / 2 gives 4 and 4 / 2 gives 2. Ten ticks
  // make 5, which is over the limit and is answered with one step, not four.
  for (const Case& c : {Case{9, 4}, Case{10, 1}, Case{2, 1}, Case{4, 2}}) {
    ResetEnginePacingForTest();
    SetU64(kEngineTickAddress, 0);
    SetU64(kEngineLastStepTickAddress, 0);
    SetupPacing(2);
    // The extra microsecond makes up for truncation: 2 ticks come to 33,333,333 ns, slightly short
    // of tick 2.
    FakeTime::now += static_cast<std::int64_t>(c.elapsed_ticks) * kSecond / 60 + 1000;
    const PPCContext after = Heartbeat();
    EXPECT_EQ(after.r3.u64, c.granted) << c.elapsed_ticks;
    EXPECT_EQ(U64(kEngineTickAddress), c.elapsed_ticks);
    // The last step moves to the current tick, not by steps times divisor. With 9 ticks and 4
    // steps of 2, the odd tick is dropped.
    EXPECT_EQ(U64(kEngineLastStepTickAddress), c.elapsed_ticks);
    EXPECT_EQ(U64(kPacingObject + 8), kPerformanceStamp) << "the guest's counter read filled the stamp";
    EXPECT_EQ(after.lr, kHeartbeatFromEngineLoop);
    EXPECT_EQ(ThisThreadEngineStepGrant().steps, c.granted);
    EXPECT_FALSE(ThisThreadEngineStepGrant().active);
    EXPECT_EQ(ThisThreadEngineStepGrant().divisor, 2);
  }
  EXPECT_EQ(FakeTime::sleeps.load(), 0u) << "steps were due: no wait";
}

TEST_F(EnginePacingTest, PacedModeSleepsInMillisecondsUntilAStepIsDue) {
  SetupPacing(1);
  const std::uint64_t ticks_before = SimulationTickCounter().load();
  const PPCContext after = Heartbeat();
  EXPECT_EQ(after.r3.u64, 1u);
  // Sixteen milliseconds are 0.96 of a tick and seventeen are 1.02.
  EXPECT_EQ(FakeTime::sleeps.load(), 17u) << "1 ms sleeps until 1/60 s passed";
  EXPECT_EQ(U64(kEngineTickAddress), 1u);
  EXPECT_EQ(SimulationTickCounter().load() - ticks_before, 1u);
  EXPECT_EQ(GetFrameStats().heartbeat_wait_ns.load() >= 17'000'000u, true);
}

TEST_F(EnginePacingTest, DeterministicModeAdvancesByTheDivisorWithoutTime) {
  FLAGS_qel_deterministic_steps_storage_() = true;
  SetU64(kEngineLastStepTickAddress, 40);
  SetupPacing(3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Heartbeat().r3.u64, 1u);
    // Counting starts at the last step tick, 40, and gives 43, 46 and 49 while the fake time
    // stands still.
    EXPECT_EQ(U64(kEngineTickAddress), 40u + 3 * i);
    EXPECT_EQ(U64(kEngineLastStepTickAddress), 40u + 3 * i);
  }
  EXPECT_EQ(FakeTime::sleeps.load(), 0u);
  PPCContext ctx{};
  Call(kTickRefreshAddress, ctx);
  EXPECT_EQ(Guest::tick_read, 49u) << "the refresh gives the last deterministic tick";
}

TEST_F(EnginePacingTest, FreeRunningWithNoTickDueAnswersOneAndKeepsTheStepDue) {
  FLAGS_qel_native_unlock_framerate_storage_() = true;
  SetU64(kEngineLastStepTickAddress, 0);
  SetupPacing(1);
  const PPCContext after = Heartbeat();
  EXPECT_EQ(after.r3.u64, 1u);
  // The guest is told 1 while the grant says 0. The step dispatch hook takes the real number from
  // the active grant, and the unchanged last step tick keeps the step due.
  EXPECT_EQ(ThisThreadEngineStepGrant().steps, 0u);
  EXPECT_TRUE(ThisThreadEngineStepGrant().active);
  EXPECT_EQ(U64(kEngineLastStepTickAddress), 0u);
  EXPECT_EQ(FakeTime::sleeps.load(), 0u);
  // From another caller the heartbeat stays paced.
  Heartbeat(0x82000000);
  EXPECT_FALSE(ThisThreadEngineStepGrant().active);
}

TEST_F(EnginePacingTest, ATimeScaleOfHalfHalvesTheRateWithoutAJump) {
  SetupPacing(1);
  FakeTime::now += kSecond;
  Heartbeat();
  EXPECT_EQ(U64(kEngineTickAddress), 60u);
  console::SetTimeScale(0.5);
  Heartbeat();
  EXPECT_EQ(U64(kEngineTickAddress), 61u) << "no jump: the next tick after waiting";
  // The rate change keeps position 60, so the next tick needs 33.3 ms, which is 34 sleeps. These
  // leave 60 + 1.02 ticks, and a second more at 30 Hz reaches 91.
  EXPECT_EQ(FakeTime::sleeps.load(), 34u) << "a tick at 30 Hz takes 33.3 ms";
  FakeTime::now += kSecond;
  Heartbeat();
  EXPECT_EQ(U64(kEngineTickAddress), 91u);
}

TEST_F(EnginePacingTest, ALastStepAheadOfTheClockGrantsOneWithoutWaiting) {
  SetupPacing(1);
  // Waiting for the clock to pass tick 1000 would take more than 16 seconds, so a last step in the
  // future counts as one step due.
  SetU64(kEngineLastStepTickAddress, 1000);
  EXPECT_EQ(Heartbeat().r3.u64, 1u);
  EXPECT_EQ(FakeTime::sleeps.load(), 0u);
}

TEST_F(EnginePacingTest, AMenuHoldOfTwoSecondsResumesAtTheHeldTick) {
  SetupPacing(1);
  FakeTime::now += kSecond + kSecond / 240;  // tick 60, a quarter in
  GuestPauseRequested = true;
  const std::int64_t held_at = FakeTime::now;
  bool was_active = false;
  // The pause is lifted from inside the sleep, because the heartbeat blocks this thread and no
  // other code here could end the hold.
  FakeTime::on_sleep = [&] {
    was_active = was_active || GuestPauseActive.load();
    if (FakeTime::now >= held_at + 2 * kSecond) GuestPauseRequested = false;
  };
  qel::test::LogCapture log;
  const std::uint64_t holds = EngineHoldCount().load();
  Heartbeat();
  EXPECT_TRUE(was_active);
  EXPECT_FALSE(GuestPauseActive.load());
  EXPECT_EQ(EngineHoldCount().load() - holds, 1u);
  EXPECT_TRUE(log.Contains("Native engine pacing: paused by the settings menu for 2000 ms; resumed at tick 60 "
                           "(clock rebased, no catch-up)"))
      << log.Text();
  EXPECT_EQ(U64(kEngineTickAddress), 60u) << "the held time is not caught up";
  EXPECT_NEAR(ThisThreadEngineStepGrant().fraction, 0.25f, 1e-3);
}

TEST_F(EnginePacingTest, ABeatBeforeTheSetupFailsToTheGuestPath) {
  qel::test::LogCapture log;
  Heartbeat();
  EXPECT_EQ(Guest::heartbeats, 1);
  EXPECT_TRUE(log.Contains("native pacing clock not initialized")) << log.Text();
}

TEST_F(EnginePacingTest, TheFirstThreeBeatsAfterASetupAreLogged) {
  FLAGS_qel_deterministic_steps_storage_() = true;
  qel::test::LogCapture log;
  SetupPacing(1);
  // With divisor 1 in deterministic mode the beats are ticks 1 to 5, so tick 4 is the first that
  // must be absent from the log.
  for (int i = 0; i < 5; ++i) Heartbeat();
  const std::string text = log.Text();
  EXPECT_NE(text.find("Native engine pacing: tick=3, steps=1, result=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("tick=4,"), std::string::npos);
}

TEST_F(EnginePacingTest, TheTickRefreshWritesTheClockBeforeTheGuestReads) {
  SetU64(kEngineTickAddress, 7);
  SetupPacing(1);
  FakeTime::now += 2 * kSecond;
  Call(kTickRefreshAddress, PPCContext{});
  // Base 7 plus two seconds at 60 Hz, seen by the guest routine itself, which proves that the
  // write came before its read.
  EXPECT_EQ(Guest::tick_read, 127u);
}

TEST_F(EnginePacingTest, RandomPacingObjectsGiveErrorsNeverACrash) {
  SetupPacing(1);
  // Free running keeps beats from the engine loop from waiting for a tick.
  FLAGS_qel_native_unlock_framerate_storage_() = true;
  std::uint32_t state = 26;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    // Reset in each round so that one round's error cannot leave the overrides switched off for
    // those that follow.
    ResetNativeOverridesStoppedForTest();
    PPCContext ctx{};
    const std::uint32_t pick = next() % 3;
    // One choice is any address, one is within the last 8 bytes of the address space, where field
    // offsets overflow, and one is the real object with a divisor that is random a quarter of the
    // time.
    ctx.r3.u64 = pick == 0 ? next() : pick == 1 ? 0xFFFFFFF8u + next() % 8 : kPacingObject;
    SetWord(kPacingObject + 4, next() % 4 == 0 ? next() : 1 + next() % 3);
    ctx.lr = kHeartbeatFromEngineLoop;
    Call(kHeartbeatAddress, ctx);
    ctx.r4.u64 = next();
    Call(kPacingSetupAddress, ctx);
  }
}

}  // namespace
}  // namespace qel::native::frame_test

/*
 * Checks how HookTiming scopes turn fake clock readings into per-thread statistics, log lines,
 * process totals and region waits, and how the timed bridge locks build on them. The options
 * decide whether a scope is off, sampled or fully timed, so a test sets them before it starts the
 * thread that opens the scopes. Statistics belong to that thread and are read inside its body. The
 * totals and load trace counters outlive it, so tests clear them or compare differences.
 */
#include "native_graphics/bridge/hook_timing/hook_timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hook_timing/hook_timing_fixture.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "native_graphics/bridge/hook_timing/load_trace_counters.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace hook_timing_test;

std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// Tests here pass many phases as bare numbers, and these names pin some of them. 145 is the last
// named phase; 146 and -1 check that a number past either end gives "unknown" and not a read
// outside the table.
TEST(HookPhases, TheTableHasItsFixedNames) {
  EXPECT_STREQ(HookPhaseName(0), "activation.original");
  EXPECT_STREQ(HookPhaseName(66), "engine.simulation_dispatch");
  EXPECT_STREQ(HookPhaseName(kPhaseBridgeMutexWait), "bridge.mutex_wait");
  EXPECT_STREQ(HookPhaseName(kPhaseBridgeGateWait), "bridge.gate_wait");
  EXPECT_STREQ(HookPhaseName(kPhaseGuestWait), "guest.wait");
  EXPECT_STREQ(HookPhaseName(134), "load.texture.create");
  EXPECT_STREQ(HookPhaseName(145), "load.resource.transition");
  EXPECT_STREQ(HookPhaseName(146), "unknown");
  EXPECT_STREQ(HookPhaseName(-1), "unknown");
}

TEST_F(HookTimingTest, WithEverythingOffNoClockIsReadAndNothingMoves) {
  qel::test::LogCapture log;
  OnFreshThread([] {
    for (int i = 0; i < 300; ++i) {
      for (const int phase : {0, 66, kPhaseGuestWait, 134}) {
        HookTiming timing(phase);
        EXPECT_FALSE(timing.active());
      }
    }
    const HookThreadState& state = ThisThreadHookState();
    for (int phase = 0; phase < kHookPhaseCount; ++phase) {
      // The sampling position stays put too, so calls made while timing is off do not shift which
      // later call is sampled.
      EXPECT_EQ(state.sample_counter[phase], 0u);
      EXPECT_EQ(state.phase_stats[phase].calls, 0u);
    }
  });
  EXPECT_EQ(FakeClock::reads.load(), 0u);
  EXPECT_FALSE(log.Contains("hook timing")) << log.Text();
}

TEST_F(HookTimingTest, PeriodOneLogsTheFirstSampleAtOnceThenEveryFiveSeconds) {
  SetOptions(false, 1, false, false, false);
  qel::test::LogCapture log;
  OnFreshThread([] {
    TimedScope(4, 2'000'000);
    TimedScope(4, 1'000'000);
    FakeClock::Advance(5 * kSecond);
    TimedScope(4, 1'000'000);
  });
  const std::string text = log.Text();
  EXPECT_NE(text.find("Native sampled hook timing: phase=indexed.native samples=1 period=1 total_ms=2 max_ms=2 "
                      "(sampled inclusive CPU wall time)"),
            std::string::npos)
      << text;
  // Two samples of 1 ms each: max_ms=1 shows that the 2 ms sample left the window with the first
  // line.
  EXPECT_NE(text.find("phase=indexed.native samples=2 period=1 total_ms=2 max_ms=1 "), std::string::npos) << text;
  EXPECT_EQ(Count(text, "Native sampled hook timing"), 2u) << text;
}

TEST_F(HookTimingTest, PeriodFourPicksCallsByPhase) {
  SetOptions(false, 4, false, false, false);
  struct Case {
    int phase;
    std::vector<int> timed_calls;
  };
  // Phase 1 is offset by 17 mod 4 = 1.
  for (const Case& c : {Case{0, {1, 5, 9}}, Case{1, {4, 8, 12}}, Case{2, {3, 7, 11}}}) {
    // A fresh thread restarts the phase's count at 0, and a call is timed when count plus offset
    // is a multiple of 4. Phase 2 is offset by 34 mod 4 = 2, so the count has to reach 2, which is
    // call 3.
    OnFreshThread([&] {
      std::vector<int> timed;
      for (int call = 1; call <= 12; ++call) {
        HookTiming timing(c.phase);
        if (timing.active()) {
          timed.push_back(call);
          EXPECT_EQ(timing.sample_period(), 4);
        }
      }
      EXPECT_EQ(timed, c.timed_calls) << "phase " << c.phase;
    });
  }
}

TEST_F(HookTimingTest, AFullyTimedPhaseLogsAt256CallsAndFiveSeconds) {
  SetOptions(true, 0, false, false, false);
  qel::test::LogCapture log;
  OnFreshThread([&] {
    // 255 calls spread over 10 s: nothing yet.
    for (int i = 0; i < 255; ++i) TimedScope(10, 10 * kSecond / 255);
    EXPECT_EQ(Count(log.Text(), "Native hook timing:"), 0u);
    // The 5 s were long over, so the missing 256th call was what held the line back. Further down
    // it is the reverse: 300 calls are waiting for the time to pass.
    TimedScope(10, 1'000'000);
    EXPECT_EQ(Count(log.Text(), "Native hook timing: phase=engine.wait calls=256 "), 1u) << log.Text();
    // Another 256 calls within a second: the 5 s are not over.
    for (int i = 0; i < 300; ++i) TimedScope(10, 1'000'000);
    EXPECT_EQ(Count(log.Text(), "Native hook timing:"), 1u);
    FakeClock::Advance(5 * kSecond);
    TimedScope(10, 1'000'000);
    EXPECT_EQ(Count(log.Text(), "Native hook timing: phase=engine.wait calls=301 "), 1u) << log.Text();
  });
}

TEST_F(HookTimingTest, LoadPhasesFollowTheirOwnOption) {
  qel::test::LogCapture log;
  SetOptions(true, 0, false, false, false);
  OnFreshThread([] {
    HookTiming timing(134);
    EXPECT_FALSE(timing.active()) << "hook timing does not switch load phases";
  });
  EXPECT_EQ(FakeClock::reads.load(), 0u);
  // A sample period of 1 would have an ordinary phase sampled. A load phase is logged at each call
  // instead, without waiting for 256 calls or 5 s.
  SetOptions(false, 1, true, false, false);
  OnFreshThread([] {
    TimedScope(134, 3'000'000);
    TimedScope(134, 1'000'000);
  });
  EXPECT_EQ(Count(log.Text(), "Native hook timing: phase=load.texture.create calls=1 "), 2u) << log.Text();
  EXPECT_FALSE(log.Contains("sampled")) << "load phases are never sampled";
}

TEST_F(HookTimingTest, OnlyFullyTimedScopesReachTheTotals) {
  struct Case {
    const char* what;
    bool hook_timings;
    std::int32_t period;
    bool load_timings;
    int phase;
    bool counted;
  };
  // Frame times are on in all three cases and the sampled scope is active too, yet it adds
  // nothing: with a longer period its sum would cover only part of the calls.
  const Case cases[] = {
      {"sampled", false, 1, false, 7, false},
      {"fully timed", true, 0, false, 7, true},
      {"load phase", false, 0, true, 140, true},
  };
  for (const Case& c : cases) {
    SetOptions(c.hook_timings, c.period, c.load_timings, true, false);
    HookPhaseTotal& total = HookPhaseTotals()[c.phase];
    // The totals are shared by the whole process, so whatever earlier tests left is cleared first.
    const std::uint64_t before = total.total_ns.exchange(0);
    (void)before;
    OnFreshThread([&] { TimedScope(c.phase, 4'000'000); });
    EXPECT_EQ(total.total_ns.load(), c.counted ? 4'000'000u : 0u) << c.what;
    if (c.counted) {
      EXPECT_STREQ(total.name.load(), HookPhaseName(c.phase)) << c.what;
    }
  }
}

TEST_F(HookTimingTest, FrameTimesOffLeavesTheTotals) {
  SetOptions(true, 0, false, false, false);
  HookPhaseTotals()[3].total_ns = 0;
  OnFreshThread([] { TimedScope(3, 4'000'000); });
  EXPECT_EQ(HookPhaseTotals()[3].total_ns.load(), 0u);
}

TEST_F(HookTimingTest, ASecondFinishDoesNothing) {
  SetOptions(true, 0, false, false, false);
  OnFreshThread([] {
    {
      // One start meets three ends, counting the destructor; only the first may record a call.
      HookTiming timing(12);
      timing.Finish();
      timing.Finish();
    }
    EXPECT_EQ(ThisThreadHookState().phase_stats[12].calls, 1u);
  });
}

// A scope that moves from one phase to the next: each phase gets its own
// time and call, a switch without a running phase only starts the next.
TEST_F(HookTimingTest, ASwitchedScopeTimesEachPhaseInTurn) {
  SetOptions(true, 0, false, false, false);
  OnFreshThread([] {
    {
      HookTiming timing(12);
      FakeClock::Advance(3'000'000);
      timing.SwitchPhase(13);
      FakeClock::Advance(5'000'000);
      // Ends phase 13 without starting another. The 2 ms after the next switch therefore belong to
      // 14 alone, which the destructor closes.
      timing.Finish();
      timing.SwitchPhase(14);
      FakeClock::Advance(2'000'000);
    }
    const auto& stats = ThisThreadHookState().phase_stats;
    EXPECT_EQ(stats[12].calls, 1u);
    EXPECT_EQ(stats[13].calls, 1u);
    EXPECT_EQ(stats[14].calls, 1u);
    EXPECT_EQ(stats[12].total_ms, 3.0);
    EXPECT_EQ(stats[13].total_ms, 5.0);
    EXPECT_EQ(stats[14].total_ms, 2.0);
  });
}

// Holds `mutex` on another thread until the waiter has read the clock
// `reads` times (it is blocked then), advances the clock 7 ms and releases.
template <typename Mutex>
struct Holder {
  // Returns only once the other thread owns the mutex, so the caller's lock is sure to find it
  // held. The target is fixed before the thread starts, so the waiter's reads all count toward it.
  Holder(Mutex& held, std::uint64_t reads) : mutex(held) {
    const std::uint64_t target = FakeClock::reads.load() + reads;
    thread = std::thread([this, target] {
      std::lock_guard lock(mutex);
      locked = true;
      while (FakeClock::reads.load() < target) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Still under the lock_guard: the waiter can take its end time only after the release, so it
      // measures the full 7 ms.
      FakeClock::Advance(7'000'000);
    });
    while (!locked) std::this_thread::yield();
  }
  ~Holder() { thread.join(); }
  Mutex& mutex;
  std::atomic<bool> locked{false};
  std::thread thread;
};

// The holder has to be another thread, as a recursive mutex would let its own thread in again
// without waiting.
template <typename Mutex, typename Lock>
void ContendedLock(Mutex& mutex, std::uint64_t reads, Lock lock) {
  Holder<Mutex> holder(mutex, reads);
  lock(mutex);
  mutex.unlock();
}

TEST_F(HookTimingTest, TimedLocksTimeOnlyContendedWaits) {
  struct Case {
    const char* what;
    bool load_trace;
  };
  for (const Case& c : {Case{"trace off", false}, Case{"trace on", true}}) {
    SetOptions(true, 0, false, false, c.load_trace);
    LoadTraceCounters& counters = NativeLoadTraceCounters();
    const std::uint64_t waits = counters.bridge_mutex_waits.load();
    const std::uint64_t other_ns = counters.other.bridge_mutex_wait_ns.load();
    std::mutex mutex;
    std::recursive_mutex gate;
    OnFreshThread([&] {
      FakeClock::reads = 0;
      LockBridgeMutexTimed(mutex);
      mutex.unlock();
      EXPECT_EQ(FakeClock::reads.load(), 0u) << c.what << ": an uncontended lock reads no clock";
      EXPECT_EQ(ThisThreadHookState().phase_stats[kPhaseBridgeMutexWait].calls, 0u);
      // With the trace on, the waiter reads the clock twice before it blocks, for the phase and
      // for the trace; releasing after one read could put the 7 ms ahead of the second. Expecting
      // 2 with the trace off would hang, since the blocked waiter makes no further read.
      const std::uint64_t reads = c.load_trace ? 2 : 1;
      ContendedLock(mutex, reads, [](std::mutex& m) { LockBridgeMutexTimed(m); });
      ContendedLock(gate, reads, [](std::recursive_mutex& g) { LockBridgeGateTimed(g); });
      EXPECT_EQ(ThisThreadHookState().phase_stats[kPhaseBridgeMutexWait].calls, 1u) << c.what;
      EXPECT_EQ(ThisThreadHookState().phase_stats[kPhaseBridgeGateWait].calls, 1u) << c.what;
    });
    // The gate's wait goes into the same counters as the mutex's: two waits, 7 + 7 = 14 ms.
    EXPECT_EQ(counters.bridge_mutex_waits.load() - waits, c.load_trace ? 2u : 0u) << c.what;
    EXPECT_EQ(counters.other.bridge_mutex_wait_ns.load() - other_ns, c.load_trace ? 14'000'000u : 0u) << c.what;
  }
}

TEST_F(HookTimingTest, TheEngineThreadsWaitsGoToItsOwnTotals) {
  // Hook timing is off, so the trace alone reads the clock before blocking, hence the 1 passed to
  // ContendedLock.
  SetOptions(false, 0, false, false, true);
  LoadTraceCounters& counters = NativeLoadTraceCounters();
  const std::uint64_t engine_ns = counters.engine.bridge_mutex_wait_ns.load();
  std::mutex mutex;
  OnFreshThread([&] {
    IsEngineThread() = true;
    ContendedLock(mutex, 1, [](std::mutex& m) { LockBridgeMutexTimed(m); });
  });
  EXPECT_EQ(counters.engine.bridge_mutex_wait_ns.load() - engine_ns, 7'000'000u);
}

TEST_F(HookTimingTest, ASeventhGuestWaitKeyLandsInOther) {
  SetOptions(true, 0, false, false, false);
  OnFreshThread([] {
    EngineRegionRecord record{};
    HookThreadState& state = ThisThreadHookState();
    // The record is attached by hand, without an EngineRegionScope, so its contents come from the
    // guest wait scopes alone.
    state.current_region = &record;
    // Seven distinct keys for six slots, then the first once more. The seventh, 0x82132ED0, goes
    // to other, while the eighth wait still finds slot 0 although the slots are full.
    const std::uint32_t keys[] = {0x8214E328, 0x8214E400, 0x8214EAD0, 0x823C08C0, 0x823C0988, 0x823C0A38,
                                  0x82132ED0, 0x8214E328};
    for (const std::uint32_t key : keys) {
      state.current_hook = key;
      TimedScope(kPhaseGuestWait, 2'000'000);
    }
    // The record is a local, so the thread's state must not keep its address.
    state.current_region = nullptr;
    EXPECT_EQ(record.waits[0].key, 0x8214E328u);
    EXPECT_EQ(record.waits[0].count, 2u);
    EXPECT_DOUBLE_EQ(record.waits[0].ms, 4.0);
    EXPECT_EQ(record.waits[5].key, 0x823C0A38u);
    EXPECT_EQ(record.other_wait_count, 1u);
    EXPECT_DOUBLE_EQ(record.other_wait_ms, 2.0);
    // The wait sent to other still counts for the phase: 8 scopes of 2 ms make 16.
    EXPECT_EQ(record.phase_count[kPhaseGuestWait], 8u);
    EXPECT_DOUBLE_EQ(record.phase_ms[kPhaseGuestWait], 16.0);
    // This fixture does not fake the processor, so only the sum over the classes is fixed.
    EXPECT_EQ(record.cores[0] + record.cores[1] + record.cores[2], 8u) << "each scope counts a core class";
  });
}

}  // namespace
}  // namespace qel::native

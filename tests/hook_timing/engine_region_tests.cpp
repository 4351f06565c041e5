/*
 * Moves a fake clock and a fake processor by hand, then checks the calling thread's region record
 * or the log line built from it. A scope takes readings on entry and again at its end, so tests
 * change the fakes in between and look at the record after the scope has closed. Bodies run on
 * fresh threads, since a record builds up from call to call on its thread. The formatter tests
 * open no scope and fill a record directly.
 */
#include "native_graphics/bridge/hook_timing/engine_region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <type_traits>
#include <vector>

#include "hook_timing/hook_timing_fixture.h"
#include "native_graphics/bridge/hook_timing/processor_table.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace hook_timing_test;

// A processor whose number, cycle and time-stamp counters the test sets.
struct FakeProcessor {
  static inline std::atomic<std::uint32_t> processor{0};
  static inline std::atomic<std::uint64_t> cycles{0};
  static inline std::atomic<std::uint64_t> stamps{0};
  static inline std::atomic<std::uint32_t> mxcsr{0x1F80};
  static std::uint32_t Processor() { return processor; }
  static std::uint64_t Cycles() { return cycles; }
  static std::uint64_t Stamps() { return stamps; }
  static std::uint32_t Mxcsr() { return mxcsr; }
};
// Cycles and Stamps have the same signature, so swapping them here would still compile and turn an
// on-CPU share of 300/1200 into 1200/300.
const RegionPlatform kFakePlatform{&FakeProcessor::Processor, &FakeProcessor::Cycles, &FakeProcessor::Stamps,
                                   &FakeProcessor::Mxcsr};

class EngineRegionTest : public HookTimingTest {
 protected:
  void SetUp() override {
    // The base SetUp switches the options off, so it has to run before SetOptions turns hook
    // timing on.
    HookTimingTest::SetUp();
    FakeProcessor::processor = 0;
    FakeProcessor::cycles = 0;
    FakeProcessor::stamps = 0;
    FakeProcessor::mxcsr = 0x1F80;
    SetRegionPlatformForTest(&kFakePlatform);
    SetProcessorTableForTest(&table_);
    SetOptions(true, 0, false, false, false);
  }
  void TearDown() override {
    // table_ dies with the fixture, so its pointer is withdrawn before the destructor runs.
    SetProcessorTableForTest(nullptr);
    SetRegionPlatformForTest(nullptr);
    RunningRenderHelpers() = 0;
    HookTimingTest::TearDown();
  }
  // Two performance processors (0, 1) and one lower (2).
  ProcessorTable table_ = [] {
    ProcessorTable table;
    table.by_logical = {{1, 1}, {1, 1}, {0, 1}};
    table.highest_class = 1;
    table.lowest_class = 0;
    return table;
  }();
};

// The clock moves while the scope is open, so `ns` becomes the call's wall time; the record is
// updated when the scope ends on return.
void RegionCall(std::uint8_t region, std::uint64_t steps, std::int64_t ns) {
  EngineRegionScope scope(region, steps, 0x1F80);
  FakeClock::Advance(ns);
}

// The other options are on, to show that they do not enable regions. 300 calls exceed the 256 at
// which a fresh thread's first window is reported, so the empty log is not down to too few calls.
TEST_F(EngineRegionTest, WithHookTimingOffNothingChanges) {
  SetOptions(false, 1, true, true, true);
  qel::test::LogCapture log;
  OnFreshThread([] {
    for (int i = 0; i < 300; ++i) {
      RegionCall(kEngineRegionDispatch, 1, 1'000'000);
      ProbeEngineRegionCore(kEngineRegionDispatch);
    }
    const EngineRegionRecord& record = ThisThreadEngineRegion(kEngineRegionDispatch);
    EXPECT_EQ(record.calls, 0u);
    EXPECT_EQ(record.calibration_runs, 0u);
    EXPECT_EQ(record.cores[0], 0u);
  });
  EXPECT_FALSE(log.Contains("engine region probe")) << log.Text();
}

TEST_F(EngineRegionTest, AScopeCountsItsCall) {
  OnFreshThread([] {
    FakeProcessor::mxcsr = 0x1F80 | 0x8040;  // flush-to-zero set where the guest expects it clear
    RunningRenderHelpers() = 1;
    {
      EngineRegionScope scope(kEngineRegionTransition, 3, 0x1F80);
      EXPECT_EQ(ThisThreadHookState().current_region, &ThisThreadEngineRegion(kEngineRegionTransition));
      FakeClock::Advance(4'000'000);
      // 300 cycles against 1200 stamps is a quarter, so 1 ms of the 4 ms wall time counts as
      // on-CPU.
      FakeProcessor::cycles += 300;
      FakeProcessor::stamps += 1200;
      // Changed before the scope closes: entry saw processor 0 and exit sees 2, which gives one
      // count in each of two core classes and one migration.
      FakeProcessor::processor = 2;
      RunningRenderHelpers() = 0;
    }
    EXPECT_EQ(ThisThreadHookState().current_region, nullptr);
    const EngineRegionRecord& record = ThisThreadEngineRegion(kEngineRegionTransition);
    EXPECT_EQ(record.calls, 1u);
    EXPECT_EQ(record.steps, 3u);
    EXPECT_DOUBLE_EQ(record.wall_ms, 4.0);
    EXPECT_DOUBLE_EQ(record.oncpu_ms, 1.0);
    EXPECT_EQ(record.cores[kCorePerformance], 1u);
    EXPECT_EQ(record.cores[kCoreLower], 1u);
    EXPECT_EQ(record.migrations, 1u);
    EXPECT_EQ(record.helper_at_entry, 1u);
    EXPECT_EQ(record.helper_at_exit, 0u);
    EXPECT_EQ(record.mxcsr_stale, 1u);
  });
}

// A scope that merely set the pointer to null on exit would pass the single-scope test and fail
// here.
TEST_F(EngineRegionTest, NestedScopesRestoreTheOuterRegion) {
  OnFreshThread([] {
    EngineRegionScope outer(kEngineRegionDispatch, 1, 0x1F80);
    {
      EngineRegionScope inner(kEngineRegionTransition, 1, 0x1F80);
      EXPECT_EQ(ThisThreadHookState().current_region, &ThisThreadEngineRegion(kEngineRegionTransition));
    }
    EXPECT_EQ(ThisThreadHookState().current_region, &ThisThreadEngineRegion(kEngineRegionDispatch));
  });
}

TEST_F(EngineRegionTest, TheCalibrationRunsAtCallsOneAnd33) {
  OnFreshThread([] {
    std::vector<int> runs_after;
    for (int call = 1; call <= 40; ++call) {
      ProbeEngineRegionCore(kEngineRegionDispatch);
      runs_after.push_back(static_cast<int>(ThisThreadEngineRegion(kEngineRegionDispatch).calibration_runs));
    }
    // The index is the call number minus one: [31] is call 32 and [32] is call 33.
    EXPECT_EQ(runs_after[0], 1);
    EXPECT_EQ(runs_after[31], 1) << "calls 2 to 32 run none";
    EXPECT_EQ(runs_after[32], 2);
    EXPECT_EQ(runs_after[39], 2);
    const EngineRegionRecord& record = ThisThreadEngineRegion(kEngineRegionDispatch);
    EXPECT_EQ(record.calibration_cores[kCorePerformance], 2u);
    EXPECT_EQ(ThisThreadEngineRegion(kEngineRegionTransition).calibration_runs, 0u) << "counted per region";
  });
}

// Several engine threads calibrate at once; a plain word would be a race.
static_assert(std::is_same_v<decltype(EngineRegionCalibrationSink()), std::atomic<std::uint64_t>&>);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// An entry is 4 bytes, so 16 entries fill 64 bytes and 4'194'304 entries make 262'144 lines. The
// first entry of a line holds the index of the first entry of the next line to visit.
TEST(EngineRegionChase, TheTableIsOneCycleThroughEveryLine) {
  const std::vector<std::uint32_t> table = BuildEngineRegionChaseTable();
  ASSERT_EQ(table.size(), 4'194'304u);
  std::vector<bool> seen(262'144, false);
  std::uint32_t at = 0;
  for (std::uint32_t step = 0; step < 262'144; ++step) {
    ASSERT_EQ(at % 16, 0u);
    ASSERT_FALSE(seen[at / 16]) << "line " << at / 16 << " visited twice";
    seen[at / 16] = true;
    at = table[at];
  }
  EXPECT_EQ(at, 0u) << "the walk closes after all lines";
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i % 16 != 0) {
      ASSERT_EQ(table[i], 0u) << i;
    }
  }
}

TEST_F(EngineRegionTest, AWindowIsReportedAt256CallsAndFiveSeconds) {
  qel::test::LogCapture log;
  OnFreshThread([&] {
    for (int i = 0; i < 255; ++i) RegionCall(kEngineRegionDispatch, 1, 1'000'000);
    EXPECT_FALSE(log.Contains("Native engine region probe")) << "255 calls write nothing";
    // The first window does not wait for 5 s: the clock has moved only 256 ms since the test
    // began, and the 256th call still reports.
    RegionCall(kEngineRegionDispatch, 1, 1'000'000);
    EXPECT_TRUE(log.Contains("Native engine region probe: region=dispatch calls=256 steps=256 "));
    const EngineRegionRecord& record = ThisThreadEngineRegion(kEngineRegionDispatch);
    EXPECT_EQ(record.calls, 0u) << "a new window";
    EXPECT_EQ(record.last_report, FakeClock::now.load());
    for (int i = 0; i < 300; ++i) RegionCall(kEngineRegionDispatch, 2, 1'000'000);
    EXPECT_EQ(record.calls, 300u) << "the window grows until 5 s have passed";
    // Advanced outside a scope, so the 5 s age the window without becoming a call's wall time. The
    // next call closes it with 301 calls of 2 steps, 602 in all.
    FakeClock::Advance(5 * kSecond);
    RegionCall(kEngineRegionDispatch, 2, 1'000'000);
    EXPECT_TRUE(log.Contains("region=dispatch calls=301 steps=602 ")) << log.Text();
  });
}

EngineRegionRecord PhaseRecord() {
  EngineRegionRecord record{};
  record.calls = 2;
  const auto phase = [&record](int p, double ms, std::uint64_t count) {
    record.phase_ms[p] = ms;
    record.phase_count[p] = count;
  };
  phase(7, 0.0, 1);  // timed but took no time: after the others
  phase(3, 2.0, 1);
  phase(1, 2.0, 1);  // ties with 3: the lower phase first
  phase(5, 4.0, 2);
  return record;
}

TEST(EngineRegionReport, PhasesAreOrderedByTimeWithTiesInPhaseOrder) {
  const std::string line = FormatEngineRegionLine(kEngineRegionDispatch, PhaseRecord());
  // For phase 5, 4 ms over 2 calls is 2.000ms, 2 entries over 2 calls is 1.0x, and 4 ms over 2
  // entries is 2000.00us. Phases with a count of zero are left out.
  EXPECT_NE(line.find("phases/call: indexed.original=2.000ms(1.0x2000.00us) activation.native=1.000ms(0.5x2000.00us) "
                      "instance.native=1.000ms(0.5x2000.00us) immediate.original=0.000ms(0.5x0.00us) waits/call: "),
            std::string::npos)
      << line;
}

TEST(EngineRegionReport, AtMostEightPhasesAreListed) {
  EngineRegionRecord record{};
  record.calls = 1;
  // Phase p gets p + 1 ms, so phases 9 down to 2 make the list and the two cheapest, 1 and 0, fall
  // off.
  for (int p = 0; p < 10; ++p) {
    record.phase_ms[p] = p + 1.0;
    record.phase_count[p] = 1;
  }
  const std::string line = FormatEngineRegionLine(kEngineRegionDispatch, record);
  EXPECT_NE(line.find("phases/call: swap.refresh_wait=10.000ms"), std::string::npos) << line;
  EXPECT_NE(line.find("instance.original=3.000ms(1.0x3000.00us) waits/call: "), std::string::npos) << line;
  EXPECT_EQ(line.find("activation.native="), std::string::npos) << line;
}

TEST(EngineRegionReport, TheWholeLine) {
  EngineRegionRecord record{};
  record.calls = 4;
  // With no steps the per-step figure has to come out as 0.000 and not as a division by zero.
  record.steps = 0;
  record.wall_ms = 8.0;
  record.oncpu_ms = 6.0;
  record.cores = {5, 2, 1};
  record.migrations = 1;
  record.helper_at_entry = 2;
  record.helper_at_exit = 3;
  record.mxcsr_stale = 4;
  record.phase_ms[kPhaseGuestWait] = 2.0;
  record.phase_count[kPhaseGuestWait] = 2;
  // Waits are divided by calls as well: 1.5 ms / 4 is 0.375ms and 1 / 4 is 0.25x. The key prints
  // as bare hex digits.
  record.waits[0] = {0x821FCA78, 1, 1.5};
  record.waits[1] = {0x8243B230, 1, 0.5};
  record.other_wait_count = 2;
  record.other_wait_ms = 1.0;
  // Calibration times are averaged over the runs, not the calls: 30 us / 2 is 15.0.
  record.calibration_runs = 2;
  record.calibration_alu_us = 30.0;
  record.calibration_memory_us = 50.0;
  record.calibration_cores = {1, 1, 0};
  EXPECT_EQ(FormatEngineRegionLine(kEngineRegionTransition, record),
            "Native engine region probe: region=transition calls=4 steps=0 wall_ms/call=2.000 wall_ms/step=0.000 "
            "oncpu=75.0% offcpu_ms/call=0.500 cores[performance/lower/unknown]=5/2/1 migrations=1 "
            "helper_running[entry/exit]=2/3 mxcsr_stale=4 calibration[n=2 alu_us=15.0 memory_us=25.0 cores=1/1/0] "
            "phases/call: guest.wait=0.500ms(0.5x1000.00us) waits/call: 821FCA78=0.375ms(0.25x) "
            "8243B230=0.125ms(0.25x) other=0.250ms(0.50x) ");
}

}  // namespace
}  // namespace qel::native

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "guest_state_hash.h"
#include "hooks/frame_loop_test_fixture.h"
#include "native_graphics/bridge/hook_timing/engine_region.h"
#include "test_support/log_capture.h"

namespace qel::native::frame_test {
namespace {

std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  // Resuming one character after each hit means overlapping matches would count too.
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

using StepDispatchTest = FrameLoopTest;

TEST_F(StepDispatchTest, OnlyTheMainLoopCallTakesTheGrantedSteps) {
  struct Case {
    std::uint64_t caller;
    bool active;
    std::uint32_t granted;
    std::uint32_t guest_r4;
  };
  // The grant applies only when it is active and the call returns to the main loop; 0x821A65DC is
  // just 4 bytes past that address and keeps its own 7. A grant of 0 still reaches the guest, as
  // 0.
  for (const Case& c : {Case{kStepDispatchFromEngineLoop, true, 3, 3}, Case{kStepDispatchFromEngineLoop, true, 0, 0},
                        Case{kStepDispatchFromEngineLoop, false, 3, 7}, Case{0x821A65DC, true, 3, 7},
                        Case{0x82000000, true, 0, 7}}) {
    Guest::dispatch_r4.clear();
    ThisThreadEngineStepGrant() = NativeEngineStepGrant{c.active, c.granted, 10, 0.0f, 1};
    PPCContext ctx{};
    // Junk in the upper half shows whether a replaced r4 is written in full: a 32-bit store would
    // leave the F digits in place.
    ctx.r4.u64 = 0xFFFFFFFF00000007ull;
    ctx.lr = c.caller;
    const PPCContext after = Call(kStepDispatchAddress, ctx);
    ASSERT_EQ(Guest::dispatch_r4.size(), 1u);
    EXPECT_EQ(Guest::dispatch_r4[0], c.guest_r4) << std::hex << c.caller;
    if (c.guest_r4 != 7) {
      EXPECT_EQ(after.r4.u64, c.guest_r4) << "zero-extended";
    }
  }
}

// The first number tells the begin call, 1, from the end call, 2, in the shared list of seen
// calls.
void CountBegin(PPCContext&, std::uint8_t*, std::uint32_t steps) { Guest::seen.push_back({1, steps, 0, 0, 0}); }
void CountEnd(PPCContext&, std::uint8_t*, std::uint32_t steps) { Guest::seen.push_back({2, steps, 0, 0, 0}); }

TEST_F(StepDispatchTest, TheConsolePumpBracketsTheGuestStep) {
  console::SetEngineStepHooksForTest(&CountBegin, &CountEnd);
  PPCContext ctx{};
  ctx.r4.u64 = 2;
  Call(kStepDispatchAddress, ctx);
  // Taken out before the checks, since the hooks are global and would record the steps of later
  // tests.
  console::SetEngineStepHooksForTest(nullptr, nullptr);
  EXPECT_EQ(Guest::seen, (std::vector<SeenCall>{{1, 2, 0, 0, 0}, {2, 2, 0, 0, 0}}));
  EXPECT_EQ(Guest::dispatch_r4.size(), 1u);
}

TEST_F(StepDispatchTest, LoopTraceThreeLogsThreePairsOverAllThreeHooks) {
  // One budget of three pairs is shared by the hooks. Step dispatch, heartbeat and render helper
  // use it up, so the second dispatch and heartbeat must leave no trace.
  FLAGS_qel_native_loop_trace_storage_() = 3;
  // Deterministic mode keeps the heartbeats from sleeping.
  FLAGS_qel_deterministic_steps_storage_() = true;
  SetupPacing(1);
  qel::test::LogCapture log;
  PPCContext ctx{};
  ctx.r3.u64 = 0x820004C0;
  ctx.r4.u64 = 1;
  ctx.lr = kStepDispatchFromEngineLoop;
  Call(kStepDispatchAddress, ctx);
  Heartbeat();
  Call(kRenderHelperAddress, PPCContext{});
  Call(kStepDispatchAddress, ctx);
  Heartbeat();
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "Native loop trace: begin"), 3u) << text;
  EXPECT_EQ(Count(text, "Native loop trace: end"), 3u);
  EXPECT_NE(text.find("begin seq=1 phase=step_dispatch thread="), std::string::npos);
  EXPECT_NE(text.find(" object=0x820004c0 caller=0x821a65d8 steps=1"), std::string::npos);
  EXPECT_NE(text.find("begin seq=2 phase=heartbeat"), std::string::npos);
  EXPECT_NE(text.find("begin seq=3 phase=helper_dispatch"), std::string::npos);
  EXPECT_NE(text.find("end seq=3 phase=helper_dispatch"), std::string::npos);
  EXPECT_EQ(text.find("seq=4"), std::string::npos);
}

TEST(LoopTraceHash, IsFnv1aOverTheFourBytesLowestFirst) {
  // With four zero bytes the xor changes nothing, so the value is the FNV-1a offset basis
  // multiplied four times by the prime.
  EXPECT_EQ(LoopTraceThreadHash(0), 0x4d25767f9dce13f5ull);
  // The same single set byte, first in one input and last in the other, so the hash has to depend
  // on byte order.
  EXPECT_NE(LoopTraceThreadHash(1), LoopTraceThreadHash(0x01000000));
}

// Processor 0, cycles and time stamps that advance, and a chosen MXCSR.
struct RegionFake {
  static inline std::uint32_t mxcsr = 0x1F80;
  static inline std::uint64_t counter = 0;
  static std::uint32_t Processor() { return 0; }
  // Cycles and stamps share one counter, so any two readings differ by at least 10 and no measured
  // span is zero.
  static std::uint64_t Cycles() { return counter += 10; }
  static std::uint64_t Stamp() { return counter += 10; }
  static std::uint32_t Mxcsr() { return mxcsr; }
};
constexpr RegionPlatform kRegionFake{&RegionFake::Processor, &RegionFake::Cycles, &RegionFake::Stamp,
                                     &RegionFake::Mxcsr};
struct HookClockFake {
  static inline std::int64_t now = 1;
  // Each reading adds only a microsecond, so hundreds of calls stay far below the five seconds a
  // report waits for.
  static std::int64_t Now() { return now += 1000; }
};

std::uint64_t g_step_counter_reads = 0;
std::uint64_t CountedStepCounter() { return ++g_step_counter_reads; }
std::uint64_t StepCounterFrequency() { return 1000; }

// Dispatches with nothing switched on go straight to the guest routine;
// switching any of these on shows at the very next dispatch of the same
// thread, and switching it off again leaves nothing behind.
TEST_F(StepDispatchTest, EverySwitchCountsFromTheNextDispatch) {
  struct Case {
    const char* name;
    void (*on)();
    void (*off)();
    std::uint64_t (*effect)();
  };
  // Each entry pairs a switch with the counter that shows its effect. The frame trace and step
  // timing entries also reset state that would otherwise outlast the switch.
  static const Case kCases[] = {
      {"loop trace", [] { FLAGS_qel_native_loop_trace_storage_() = 1; },
       [] { FLAGS_qel_native_loop_trace_storage_() = 0; }, [] { return LoopTraceScopesOpened().load(); }},
      {"hook timings", [] { FLAGS_qel_native_hook_timings_storage_() = true; },
       [] { FLAGS_qel_native_hook_timings_storage_() = false; },
       [] { return ThisThreadEngineRegion(kEngineRegionDispatch).calls; }},
      {"frame trace",
       [] {
         FLAGS_qel_native_frame_trace_storage_() = "frame_trace_unused.csv";
         ResetFrameTraceDecisionForTest();
       },
       [] {
         FLAGS_qel_native_frame_trace_storage_() = std::string();
         ResetFrameTraceDecisionForTest();
       },
       [] { return FrameLoopTotals().steps.load(); }},
      {"step timing",
       [] {
         FLAGS_qel_step_timing_storage_() = true;
         gate::SetStepTimingCounterForTest(&CountedStepCounter, &StepCounterFrequency);
       },
       [] {
         FLAGS_qel_step_timing_storage_() = false;
         gate::SetStepTimingCounterForTest(nullptr, nullptr);
         gate::ResetGuestHashTraceForTest();
       },
       [] { return g_step_counter_reads; }},
      {"console pump", [] { console::SetEngineStepHooksForTest(&CountBegin, &CountEnd); },
       [] { console::SetEngineStepHooksForTest(nullptr, nullptr); },
       [] { return static_cast<std::uint64_t>(Guest::seen.size()); }},
  };
  SetRegionPlatformForTest(&kRegionFake);
  for (const Case& c : kCases) {
    // A new thread per case starts with no per-thread state from the case before, so its first
    // dispatch really is a first one.
    std::thread thread([&] {
      PPCContext ctx{};
      ctx.r4.u64 = 1;
      // The thread's first dispatch, then one with nothing to do.
      Call(kStepDispatchAddress, ctx);
      const std::uint64_t before = c.effect();
      Call(kStepDispatchAddress, ctx);
      EXPECT_EQ(c.effect(), before) << c.name << " while off";
      c.on();
      Call(kStepDispatchAddress, ctx);
      EXPECT_GT(c.effect(), before) << c.name << " at the dispatch after switching on";
      c.off();
      const std::uint64_t after = c.effect();
      Call(kStepDispatchAddress, ctx);
      EXPECT_EQ(c.effect(), after) << c.name << " after switching off";
    });
    thread.join();
  }
  SetRegionPlatformForTest(nullptr);
  // Whatever was switched on, the guest routine ran for each dispatch: 4 dispatches in each of 5
  // cases make 20 entries of 1.
  EXPECT_EQ(Guest::dispatch_r4, std::vector<std::uint32_t>(4 * std::size(kCases), 1));
}

TEST_F(StepDispatchTest, OnlyBitsFifteenAndSixOfTheControlWordMakeItStale) {
  FLAGS_qel_native_hook_timings_storage_() = true;
  SetRegionPlatformForTest(&kRegionFake);
  struct Case {
    std::uint32_t context;
    std::uint32_t real;
    std::uint64_t stale;
  };
  // Bit 15 is 0x8000 and bit 6 is 0x40, flush-to-zero and denormals-are-zero in MXCSR. 0x9FC0
  // differs in both but counts once; 0x1F81 and 0x7F80 differ only in other bits and count as
  // equal.
  for (const Case& c : {Case{0x1F80, 0x1F80, 0}, Case{0x1F80, 0x9F80, 1}, Case{0x1F80, 0x1FC0, 1},
                        Case{0x1F80, 0x1F81, 0}, Case{0x9FC0, 0x1F80, 1}, Case{0x1F80, 0x7F80, 0}}) {
    // The stale count belongs to the thread, so a new thread makes each expectation an absolute 0
    // or 1.
    std::thread thread([&] {
      RegionFake::mxcsr = c.real;
      PPCContext ctx{};
      ctx.fpscr = c.context;
      Call(kStepDispatchAddress, ctx);
      EXPECT_EQ(ThisThreadEngineRegion(kEngineRegionDispatch).mxcsr_stale, c.stale) << std::hex << c.real;
    });
    thread.join();
  }
  SetRegionPlatformForTest(nullptr);
}

TEST_F(StepDispatchTest, ARegionReportNeeds256CallsAndFiveSeconds) {
  FLAGS_qel_native_hook_timings_storage_() = true;
  SetRegionPlatformForTest(&kRegionFake);
  SetHookClockForTest(&HookClockFake::Now);
  std::thread thread([&] {
    qel::test::LogCapture log;
    const auto calls = [&](int n) {
      for (int i = 0; i < n; ++i) Call(kStepDispatchAddress, PPCContext{});
    };
    const std::string line = "Native engine region probe: region=dispatch calls=256";
    calls(255);
    EXPECT_EQ(Count(log.Text(), "region=dispatch"), 0u);
    calls(1);
    EXPECT_EQ(Count(log.Text(), line), 1u) << "the first report needs only the calls";
    // These 300 calls meet the call threshold again, but the fake clock has hardly moved since the
    // first report.
    calls(300);
    EXPECT_EQ(Count(log.Text(), "region=dispatch"), 1u) << "256 calls but not 5 s";
    HookClockFake::now += 5'000'000'000;
    calls(1);
    // Searches for the region alone, because the second report covers a different number of calls
    // than the 256 in the longer text.
    EXPECT_EQ(Count(log.Text(), "region=dispatch"), 2u);
  });
  thread.join();
  SetHookClockForTest(nullptr);
  SetRegionPlatformForTest(nullptr);
}

}  // namespace
}  // namespace qel::native::frame_test

#include <gtest/gtest.h>

#include <string>

#include "hooks/diagnostics_test_table.h"
#include "native_graphics/bridge/hook_timing/load_trace_counters.h"
#include "native_graphics/hooks/diagnostics/diagnostic_overrides.h"
#include "native_graphics/hooks/diagnostics/timed_guest_waits.h"
#include "native_graphics/hooks/diagnostics/worker_callback_audit.h"
#include "native_graphics/hooks/frame/engine_step_dispatch.h"
#include "native_graphics/hooks/frame/between_frame_step_override.h"
#include "native_graphics/hooks/frame/native_render_helper.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace diagnostics_test;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

using WorkerAuditTest = DiagnosticsTableTest;

TEST_F(WorkerAuditTest, OffItOnlyRunsTheGuestRoutine) {
  ASSERT_TRUE(InstallWorkerCallbackAudit());
  // The fixture does not clear the audit's count, so it is reset here for the absolute values
  // below to hold.
  ResetWorkerCallbackAuditForTest();
  qel::test::LogCapture log;
  Call(kWorkerCallbackRegistrationAddress);
  EXPECT_EQ(GuestCalls::registrations.load(), 1);
  EXPECT_EQ(WorkerCallbackRegistrationsForTest(), 0u);
  EXPECT_FALSE(log.Contains("worker callback")) << log.Text();
}

TEST_F(WorkerAuditTest, LogsTheFirst256RegistrationsThenWarnsOnce) {
  ASSERT_TRUE(InstallWorkerCallbackAudit());
  ResetWorkerCallbackAuditForTest();
  // The flag is set after the install, so the override has to read it when it is called. TearDown
  // turns it off again.
  FLAGS_qel_native_worker_callback_audit_storage_() = true;
  qel::test::LogCapture log;
  for (int i = 1; i <= 258; ++i) {
    PPCContext ctx{};
    // i = 1 gives worker 0x40001001 and i = 256 gives 0x40001100, the two values searched for in
    // the log below.
    ctx.r3.u64 = 0x40001000 + i;
    ctx.r4.u64 = 2;
    ctx.r5.u64 = 0x821A5080;
    ctx.r6.u64 = 0xFFFFFFFF00000010ull;  // only the low word counts
    ctx.lr = 0x8243A114;
    const PPCContext after = Call(kWorkerCallbackRegistrationAddress, ctx);
    EXPECT_EQ(after.r3.u64, 0u) << "the guest routine's result stays";
  }
  EXPECT_EQ(GuestCalls::registrations.load(), 258);
  // Counting goes on past the logging limit: 258 registrations are counted and 256 are logged.
  EXPECT_EQ(WorkerCallbackRegistrationsForTest(), 258u);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Native worker callback registration: sequence=1, worker=0x40001001, mode=2, "
                      "callback=0x821a5080, context=0x10, caller_return=0x8243a114 (inputs; observed workload only)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("sequence=256, worker=0x40001100,"), std::string::npos);
  EXPECT_EQ(text.find("sequence=257"), std::string::npos);
  // Calls 257 and 258 both pass the limit, so a count of one shows that the warning is not
  // repeated.
  EXPECT_EQ(Count(text, "Native worker callback audit truncated: registration limit 256 reached; later "
                        "registrations are not logged"),
            1u);
  // The truncation warning reads "callback audit", so it does not match this fragment and cannot
  // raise the count.
  EXPECT_EQ(Count(text, "Native worker callback registration:"), 256u);
}

using TimedWaitTest = DiagnosticsTableTest;

TEST_F(TimedWaitTest, AllNineteenTakeTheirSlots) {
  EXPECT_TRUE(InstallTimedGuestWaits());
  for (const std::uint32_t address : kTimedGuestWaitAddresses) {
    // A slot that resolves to something other than the original function shows that the override
    // has taken it.
    EXPECT_NE(kuv::runtime::ResolveIndirectFunction(address), kuv::runtime::GetOriginalFunction(address))
        << std::hex << address;
  }
  // The routines without a translated function still answer.
  EXPECT_EQ(Call(0x8214E328).r3.u64, 0u);
}

TEST_F(TimedWaitTest, AWaitInsideRegionZeroIsKeyedByItsAddress) {
  ASSERT_TRUE(InstallTimedGuestWaits());
  FLAGS_qel_native_hook_timings_storage_() = true;
  OnFreshThread([this] {
    {
      // The inner block ends the region before its record is read below.
      EngineRegionScope region(kEngineRegionDispatch, 1, 0x1F80);
      Call(0x8243B230);
      EXPECT_EQ(ThisThreadHookState().current_hook, 0u) << "restored after the wait";
    }
    const EngineRegionRecord& record = ThisThreadEngineRegion(kEngineRegionDispatch);
    EXPECT_EQ(record.phase_count[kPhaseGuestWait], 1u);
    // One address called once fills the first wait entry, keyed by that address, and leaves the
    // second entry at zero.
    EXPECT_EQ(record.waits[0].key, 0x8243B230u);
    EXPECT_EQ(record.waits[0].count, 1u);
    EXPECT_EQ(record.waits[1].count, 0u);
    // The same wait is also entered in the thread's own phase statistics, apart from the region's
    // record.
    EXPECT_EQ(ThisThreadHookState().phase_stats[kPhaseGuestWait].calls, 1u);
  });
  EXPECT_EQ(GuestCalls::waits.load(), 1);
}

TEST_F(TimedWaitTest, TheLoadTraceCountsGuestWaits) {
  ASSERT_TRUE(InstallTimedGuestWaits());
  FLAGS_qel_native_load_trace_storage_() = true;
  // The fixture does not reset this counter, so the test works with the difference from its
  // starting value.
  const std::uint64_t before = NativeLoadTraceCounters().guest_waits.load();
  Call(0x8243B230);
  Call(0x821FCA78);
  EXPECT_EQ(NativeLoadTraceCounters().guest_waits.load() - before, 2u);
  // The override stays installed, so the unchanged difference after the next call shows that the
  // flag is read on each call.
  FLAGS_qel_native_load_trace_storage_() = false;
  Call(0x8243B230);
  EXPECT_EQ(NativeLoadTraceCounters().guest_waits.load() - before, 2u);
}

using EngineSeamTest = DiagnosticsTableTest;

TEST_F(EngineSeamTest, TheStepDispatchRunsRegionZeroAndItsCalibration) {
  ASSERT_TRUE(InstallEngineStepDispatch());
  FLAGS_qel_native_hook_timings_storage_() = true;
  qel::test::LogCapture log;
  OnFreshThread([this] {
    PPCContext ctx{};
    // The step count is taken from r4, and the record's steps below must equal it.
    ctx.r4.u64 = 3;
    ctx.fpscr = 0x1F80;
    Call(kStepDispatchAddress, ctx);
    const EngineRegionRecord& record = ThisThreadEngineRegion(kEngineRegionDispatch);
    EXPECT_EQ(record.calls, 1u);
    EXPECT_EQ(record.steps, 3u);
    EXPECT_EQ(record.calibration_runs, 1u);
    // The dispatch has to close its region before it returns, or later work on this thread would
    // still find it current.
    EXPECT_EQ(ThisThreadHookState().current_region, nullptr);
  });
  EXPECT_EQ(GuestCalls::step_dispatch.load(), 1);
  EXPECT_TRUE(log.Contains("role=engine")) << log.Text();
}

TEST_F(EngineSeamTest, TheBetweenFrameStepMarksTheEngineThread) {
  ASSERT_TRUE(InstallBetweenFrameStepOverride());
  FLAGS_qel_native_hook_timings_storage_() = true;
  OnFreshThread([this] {
    EXPECT_FALSE(IsEngineThread());
    Call(kBetweenFrameStepAddress);
    // The mark outlives the call: a fresh thread starts without it and keeps it once the step has
    // run.
    EXPECT_TRUE(IsEngineThread());
    EXPECT_EQ(ThisThreadEngineRegion(kEngineRegionTransition).calls, 1u);
    EXPECT_EQ(ThisThreadEngineRegion(kEngineRegionTransition).calibration_runs, 1u);
  });
  EXPECT_EQ(GuestCalls::between_frame.load(), 1);
}

// The camera override blends only in a free-running step of one tick per
// step; the between-frame step says so on its thread before the guest's
// step, whose camera call reads it.
TEST(NativeFrameInterpolation, FollowsTheEngineStepGrant) {
  struct Case {
    NativeEngineStepGrant grant;
    bool active;
    std::uint32_t mode;
  };
  // Rows two and three get mode 1, with a first field of true and a last field of 1. A 0 in the
  // second field does not prevent it. The last row differs by a last field of 2, which gives mode
  // 0 while the frame stays active.
  const Case cases[] = {
      {{false, 1, 7, 0.0f, 1}, false, 0},
      {{true, 1, 8, 0.25f, 1}, true, 1},
      {{true, 0, 8, 0.75f, 1}, true, 1},
      {{true, 1, 9, 0.5f, 2}, true, 0},
  };
  for (const Case& c : cases) {
    const NativeFrameInterpolation frame = NativeFrameInterpolationOf(c.grant);
    EXPECT_EQ(frame.active, c.active);
    EXPECT_EQ(frame.mode, c.mode);
    EXPECT_EQ(frame.tick, c.grant.tick);
    EXPECT_EQ(frame.alpha, c.grant.fraction);
    EXPECT_EQ(frame.steps_since_render, c.grant.steps);
  }
}

TEST_F(EngineSeamTest, TheBetweenFrameStepWritesTheCameraInterpolationContextBeforeTheGuestStep) {
  ASSERT_TRUE(InstallBetweenFrameStepOverride());
  OnFreshThread([this] {
    // Cleared first, so the values checked below can only come from this one call.
    ThisThreadCameraState() = NativeCameraThreadState{};
    ThisThreadEngineStepGrant() = NativeEngineStepGrant{true, 1, 42, 0.25f, 1};
    // The test does not turn hook timings on, so writing the camera context must not depend on
    // that flag.
    Call(kBetweenFrameStepAddress);
    const NativeFrameInterpolation& frame = ThisThreadCameraState().frame;
    EXPECT_TRUE(frame.active);
    EXPECT_EQ(frame.mode, 1u);
    EXPECT_EQ(frame.tick, 42u);
    EXPECT_EQ(frame.alpha, 0.25f);
    ThisThreadEngineStepGrant() = NativeEngineStepGrant{};
  });
  EXPECT_EQ(GuestCalls::between_frame.load(), 1);
}

TEST_F(EngineSeamTest, TheRenderHelperCountsWhileItRuns) {
  ASSERT_TRUE(InstallNativeRenderHelper());
  qel::test::LogCapture log;
  OnFreshThread([this] { Call(kRenderHelperAddress); });
  EXPECT_EQ(GuestCalls::render_helper.load(), 1);
  EXPECT_EQ(GuestCalls::helpers_seen_running.load(), 1);
  EXPECT_EQ(RunningRenderHelpers().load(), 0);
  EXPECT_TRUE(log.Contains("role=render_helper")) << log.Text();
}

TEST_F(EngineSeamTest, WithTimingOffTheSeamsOnlyRunTheGuest) {
  ASSERT_TRUE(InstallBetweenFrameStepOverride());
  ASSERT_TRUE(InstallEngineStepDispatch());
  OnFreshThread([this] {
    Call(kStepDispatchAddress);
    Call(kBetweenFrameStepAddress);
    EXPECT_EQ(ThisThreadEngineRegion(kEngineRegionDispatch).calls, 0u);
    EXPECT_EQ(ThisThreadEngineRegion(kEngineRegionDispatch).calibration_runs, 0u);
  });
  EXPECT_EQ(GuestCalls::step_dispatch.load(), 1);
  EXPECT_EQ(GuestCalls::between_frame.load(), 1);
}

}  // namespace
}  // namespace qel::native

/*
 * Runs guest overrides whose host bodies throw, and checks what the guest is left with in r3, what
 * is logged and whether the renderer is told to stop. A body that fails before the guest has seen
 * anything is replaced by the original routine; one that fails after MarkGuestVisible or
 * CallOriginal stops the overrides instead. Closing them is a separate state that sends later
 * calls down the guest path without reporting a stop. The stopped state and the stop callback
 * outlive a single override, so the fixture resets both around each test.
 */
#include "native_graphics/hooks/override_boundary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "hooks/hooks_test_table.h"
#include "kuv/system/xthread.h"
#include "native_graphics/hooks/override_install.h"
#include "native_graphics/presentation/native_renderer_stop.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace hooks_test;

// What a test body does before it throws.
enum class Before { Nothing, MarkGuestVisible, CallOriginal, Succeed };

// A test body that counts its entries before doing anything else, so a count of zero proves the
// boundary went straight to the guest routine.
struct Throwing {
  Before before = Before::Nothing;
  int bodies = 0;
  void operator()(OverrideCall& call) {
    ++bodies;
    if (before == Before::MarkGuestVisible) {
      call.MarkGuestVisible();
      // From r3 = 5 the guest routines give 6 or 10, so a final 1000 can only mean that neither
      // ran over the body's result.
      call.ctx().r3.u64 = 1000;
    }
    // Succeed calls the original too, so r3 ends at 6 just as when the body fails early; only the
    // log and the stop state tell the two apart.
    if (before == Before::CallOriginal || before == Before::Succeed) call.CallOriginal();
    if (before == Before::Succeed) return;
    throw std::runtime_error("native record refused");
  }
};

class BoundaryTest : public HooksTableTest {
 protected:
  void SetUp() override {
    HooksTableTest::SetUp();
    ResetNativeOverridesStoppedForTest();
    // The callback captures this fixture, so TearDown has to clear it before the fixture goes.
    SetNativeBackendHostStopCallback([this](const std::string& reason) { stop_reasons.push_back(reason); });
  }
  void TearDown() override {
    SetNativeBackendHostStopCallback({});
    ResetNativeOverridesStoppedForTest();
    HooksTableTest::TearDown();
  }

  // One call of the override at kGuestAddOne with r3 = 5; answers r3.
  template <class Body>
  std::uint64_t Run(GuestOverride& site, Body& body) {
    alignas(64) PPCContext ctx{};
    ctx.r3.u64 = 5;
    RunGuestOverride(site, ctx, memory.virtual_membase(), [&](OverrideCall& call) { body(call); });
    return ctx.r3.u64;
  }

  std::vector<std::string> stop_reasons;
};

TEST_F(BoundaryTest, AfterTheCloseCallsTakeTheGuestPathAndFailuresAreQuiet) {
  GuestOverride site{"closing", kGuestAddOne};
  site.original = &GuestAddOne;
  Throwing visible{Before::MarkGuestVisible};
  const qel::test::LogCapture log;
  // A body already running when the close comes fails because the renderer
  // went: it ends without an error line or a renderer stop.
  alignas(64) PPCContext ctx{};
  ctx.r3.u64 = 5;
  RunGuestOverride(site, ctx, memory.virtual_membase(), [&](OverrideCall& call) {
    // The caller is itself inside the body being waited for, so the wait cannot succeed here and a
    // zero limit makes it give up at once. The close still takes effect, as the later call shows.
    EXPECT_FALSE(CloseNativeOverrides(std::chrono::milliseconds(0))) << "this body still runs";
    visible(call);
  });
  EXPECT_EQ(ctx.r3.u64, 1000u) << "the guest saw the body: its routine does not run again";
  EXPECT_TRUE(stop_reasons.empty());
  EXPECT_FALSE(NativeOverridesStopped());
  EXPECT_FALSE(log.Contains("failed")) << log.Text();
  EXPECT_TRUE(log.Contains("Native overrides closed")) << log.Text();
  EXPECT_TRUE(CloseNativeOverrides(std::chrono::milliseconds(0))) << "nothing runs any more";
  // Later calls never reach a body.
  Throwing later;
  EXPECT_EQ(Run(site, later), 6u);
  EXPECT_EQ(later.bodies, 0);
}

TEST_F(BoundaryTest, TheCloseWaitsForHostCodeButNotForTheGuestRoutine) {
  GuestOverride site{"closing", kGuestAddOne};
  site.original = &GuestAddOne;
  std::atomic<int> stage{0};
  // A plain bool is enough: the guest thread writes it and the test reads it only after the join.
  bool after_original = false;
  std::thread guest([&] {
    alignas(64) PPCContext ctx{};
    ctx.r3.u64 = 5;
    RunGuestOverride(site, ctx, memory.virtual_membase(), [&](OverrideCall& call) {
      // Handshake: 1 says the body has been entered, 2 says the test is about to close. Without
      // the first step the close could come before the body and find nothing to wait for.
      stage = 1;
      while (stage.load() != 2) std::this_thread::yield();
      // The close is waiting for this host code; the guest routine then
      // runs, and the body ends right after it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      call.CallOriginal();
      // Not reached: once the close has begun, CallOriginal runs the guest routine but does not
      // return into the body.
      after_original = true;
    });
    EXPECT_EQ(ctx.r3.u64, 6u);
  });
  while (stage.load() != 1) std::this_thread::yield();
  // Has to come before the close. The body spins until it sees 2, so the other order would leave
  // each side waiting for the other until the time limit.
  stage = 2;
  EXPECT_TRUE(CloseNativeOverrides(std::chrono::seconds(20)));
  guest.join();
  EXPECT_FALSE(after_original);
  EXPECT_TRUE(stop_reasons.empty());
}

TEST_F(BoundaryTest, AFailureFinishesThroughTheGuestPathUntilTheGuestHasSeenSomething) {
  struct Case {
    Before before;
    std::uint64_t r3_after;  // the routine adds one
    bool stops;
  };
  const Case cases[] = {
      {Before::Nothing, 6, false},
      {Before::Succeed, 6, false},
      // The guest's routine must not run twice, nor over the body's writes.
      {Before::MarkGuestVisible, 1000, true},
      {Before::CallOriginal, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    // The MarkGuestVisible case leaves the overrides stopped. Without this reset the next body
    // would be skipped, r3 would still be 6, and the CallOriginal case would test nothing.
    ResetNativeOverridesStoppedForTest();
    stop_reasons.clear();
    // A new site for each case starts its failure count at zero, which is why each failing case
    // logs failure 1.
    GuestOverride site{"scene clear", kGuestAddOne};
    site.original = &GuestAddOne;
    Throwing body{c.before};
    qel::test::LogCapture log;
    EXPECT_EQ(Run(site, body), c.r3_after);
    EXPECT_EQ(NativeOverridesStopped(), c.stops);
    if (c.before != Before::Succeed) {
      EXPECT_TRUE(log.Contains("override \"scene clear\" at 82010000 failed: native record refused (failure 1"))
          << log.Text();
    }
    // Asserted rather than expected, because the next check reads element 0.
    ASSERT_EQ(stop_reasons.size(), c.stops ? 1u : 0u);
    if (c.stops) {
      EXPECT_EQ(stop_reasons[0], "override \"scene clear\" failed: native record refused");
    }
  }
}

TEST_F(BoundaryTest, AfterTheStopEveryOverrideTakesTheGuestPathAndTheStopIsReportedOnce) {
  GuestOverride first{"first", kGuestAddOne};
  GuestOverride second{"second", kGuestDouble};
  first.original = &GuestAddOne;
  second.original = &GuestDouble;
  Throwing visible{Before::MarkGuestVisible};
  EXPECT_EQ(Run(first, visible), 1000u);
  ASSERT_EQ(stop_reasons.size(), 1u);

  Throwing again{Before::MarkGuestVisible};
  Throwing other{Before::Nothing};
  EXPECT_EQ(Run(first, again), 6u);
  // The second override has never failed, yet its body is skipped too: the guest routine alone
  // gives 5 * 2 = 10.
  EXPECT_EQ(Run(second, other), 10u);
  EXPECT_EQ(again.bodies, 0);
  EXPECT_EQ(other.bodies, 0);
  EXPECT_EQ(stop_reasons.size(), 1u);
}

TEST_F(BoundaryTest, FailuresAreLoggedTenTimesThenAtPowersOfTwoPerOverride) {
  GuestOverride busy{"busy", kGuestAddOne};
  GuestOverride quiet{"quiet", kGuestDouble};
  busy.original = &GuestAddOne;
  quiet.original = &GuestDouble;
  qel::test::LogCapture log;
  Throwing body{Before::Nothing};
  // A failure before anything is visible does not stop the overrides, so the body is entered all
  // 100 times.
  for (int i = 0; i < 100; ++i) Run(busy, body);
  Run(quiet, body);

  std::vector<std::uint64_t> logged;
  for (std::uint64_t n = 1; n <= 100; ++n) {
    // The closing parenthesis belongs to the search: without it, failure 1 would also match the
    // line for failure 10.
    if (log.Contains(fmt::format("override \"busy\" at 82010000 failed: native record refused (failure {})", n))) {
      logged.push_back(n);
    }
  }
  const std::vector<std::uint64_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 32, 64};
  EXPECT_EQ(logged, expected);
  EXPECT_TRUE(log.Contains("override \"quiet\" at 82010010 failed: native record refused (failure 1)")) << log.Text();
  // Failures that are not logged still count.
  EXPECT_EQ(busy.failures.load(), 100u);
}

TEST_F(BoundaryTest, AnythingThrownIsCaughtButAGuestThreadExitPasses) {
  GuestOverride site{"odd", kGuestAddOne};
  site.original = &GuestAddOne;
  alignas(64) PPCContext ctx{};
  ctx.r3.u64 = 5;
  qel::test::LogCapture log;
  // An int carries no message to log, hence the fixed text for an unknown exception.
  RunGuestOverride(site, ctx, memory.virtual_membase(), [](OverrideCall&) { throw 42; });
  EXPECT_EQ(ctx.r3.u64, 6u);
  EXPECT_TRUE(log.Contains("override \"odd\" at 82010000 failed: unknown exception (failure 1)")) << log.Text();

  EXPECT_THROW(RunGuestOverride(site, ctx, memory.virtual_membase(),
                                [](OverrideCall&) { throw kuv::system::GuestThreadExit(7); }),
               kuv::system::GuestThreadExit);
  // Still 1 from the int above: a guest thread's exit is not counted as a failure.
  EXPECT_EQ(site.failures.load(), 1u);
  EXPECT_FALSE(NativeOverridesStopped());
}

// The installed override, called as translated code calls it.
GuestOverride g_installed{"installed", kGuestDouble};
// A plain function with the guest calling signature cannot capture a site, so the site lives at
// namespace scope. Installing fills in its original, which is what the throw falls back to: 21 * 2
// = 42.
void InstalledOverride(PPCContext& ctx, std::uint8_t* base) {
  RunGuestOverride(g_installed, ctx, base, [](OverrideCall&) { throw std::runtime_error("no native record"); });
}

TEST_F(BoundaryTest, AnInstalledOverrideFallsBackToTheRoutineItDisplaced) {
  ASSERT_TRUE(InstallGuestOverride(g_installed, &InstalledOverride));
  EXPECT_EQ(Call(kGuestDouble, 21), 42u);
  EXPECT_TRUE(stop_reasons.empty());
}

}  // namespace
}  // namespace qel::native

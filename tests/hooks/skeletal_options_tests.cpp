/*
 * Checks the process-wide skeletal switches, the mode name built from them, the five-second timing
 * report and the skeletal update override. The switch and report tests work on flags and plain
 * structs. The update tests swap the override's original routine for a lambda that notes what the
 * thread state holds, then call through the fixture's function table. Flags, the swapped routine
 * and the thread state outlive a test, so what a test changes it must put back.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hooks/skeletal_test_fixture.h"
#include "kuv/cvar.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

TEST(SkeletalOptionsTest, OnlyTrueOneAndYesSwitchAnOptionOnAndOtherTextsAreWarnedAbout) {
  const SkeletalOptionsBackup backup;
  struct Case {
    const char* text;
    bool value;
    bool warned;
  };
  for (const Case& c : {Case{"yes", true, false}, Case{"1", true, false}, Case{"true", true, false},
                        Case{"Yes", false, true}, Case{"TRUE", false, true}, Case{"on", false, true},
                        Case{"", false, true}, Case{"0", false, false}}) {
    for (const char* name : {"qel_native_skeletal_eval", "qel_native_skeletal_propagation", "qel_native_skeletal_matrix",
                             "qel_native_skeletal_batched", "qel_native_skeletal_rotation_cache",
                             "qel_native_skeletal_audit"}) {
      // The flag starts at the opposite of the expected value, so the later read proves the text
      // took effect: for "on" it starts true and has to come out false.
      kuv::cvar::SetFlagByName(name, c.value ? "false" : "true");
      qel::test::LogCapture log;
      // Setting succeeds even for a text that is warned about: "on" is accepted, stored as false
      // and logged, while "0" is stored as false without a warning.
      EXPECT_TRUE(kuv::cvar::SetFlagByName(name, c.text)) << name << " '" << c.text << "'";
      EXPECT_EQ(kuv::cvar::GetFlagByName(name), c.value ? "true" : "false") << name << " '" << c.text << "'";
      EXPECT_EQ(log.Contains("as false; a switch is true, 1, yes, false or 0"), c.warned) << name << " '" << c.text << "'";
    }
  }
}

TEST(SkeletalOptionsTest, TheSixOptionsStandInTheCategoryWithTheirDefaults) {
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {Case{"qel_native_skeletal_eval", "true"}, Case{"qel_native_skeletal_propagation", "true"},
                        Case{"qel_native_skeletal_matrix", "true"}, Case{"qel_native_skeletal_batched", "true"},
                        Case{"qel_native_skeletal_rotation_cache", "true"}, Case{"qel_native_skeletal_audit", "false"}}) {
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->category, "QELVANE");
    EXPECT_EQ(entry->type, kuv::cvar::kTypeBool);
    EXPECT_EQ(entry->default_value, c.value);
  }
}

TEST(SkeletalOptionsTest, TheModeNameFollowsItsTable) {
  struct Case {
    SkeletalSwitches s;
    const char* mode;
  };
  // The first value, audit, outranks the rest, so five times true still gives "audit". With the
  // second and third both false the name is "guest" although the last two are true, and with the
  // last two both false it ends in _scalar, not _uncached.
  for (const Case& c : {Case{{true, false, false, false, false}, "audit"}, Case{{true, true, true, true, true}, "audit"},
                        Case{{false, false, false, true, true}, "guest"},
                        Case{{false, false, true, false, false}, "native_propagation"},
                        Case{{false, true, true, true, true}, "native"},
                        Case{{false, true, true, true, false}, "native_uncached"},
                        Case{{false, true, true, false, true}, "native_scalar"},
                        Case{{false, true, false, true, true}, "native_eval"},
                        Case{{false, true, false, true, false}, "native_eval_uncached"},
                        Case{{false, true, false, false, false}, "native_eval_scalar"}}) {
    EXPECT_STREQ(SkeletalModeName(c.s), c.mode);
  }
  const SkeletalOptionsBackup backup;
  // The matrix switch has no part in the name: turned off, with the others at their defaults, the
  // mode still reads "native".
  FLAGS_qel_native_skeletal_matrix_storage_() = false;
  EXPECT_STREQ(SkeletalModeName(CurrentSkeletalSwitches()), "native");
}

TEST(SkeletalTimingTest, AReportFallsDueAtExactlyFiveSeconds) {
  SkeletalTimes times;
  SkeletalRotationCache cache;
  qel::test::LogCapture log;
  MaybeReportTimes(times, cache, 1000);
  EXPECT_EQ(times.last_report_ns, 1000);
  times.update_calls = 3;
  cache.hits = 5;
  MaybeReportTimes(times, cache, 1000 + 4999999999);
  EXPECT_EQ(times.update_calls, 3u);
  EXPECT_FALSE(log.Contains("Native skeletal timing:"));
  // The first call merely started the interval at 1000, and the second came one nanosecond short
  // of 5 s. This one reports, zeroes the counts and starts the next interval at its own time.
  MaybeReportTimes(times, cache, 1000 + 5000000000);
  EXPECT_TRUE(log.Contains("Native skeletal timing: thread=")) << log.Text();
  EXPECT_TRUE(log.Contains(" interval_s=5.00 update calls=3 ")) << log.Text();
  EXPECT_TRUE(log.Contains(" us/record=0.0000 ")) << log.Text();
  EXPECT_TRUE(log.Contains("rotation_cache hits=5 misses=0 (inclusive CPU wall time;")) << log.Text();
  EXPECT_EQ(times.update_calls, 0u);
  EXPECT_EQ(cache.hits, 0u);
  EXPECT_EQ(times.last_report_ns, 1000 + 5000000000);
}

class SkeletalUpdateTest : public SkeletalGuestTest {};

TEST_F(SkeletalUpdateTest, ANestedUpdateSeesItsOwnObjectAndRestoresTheOuterOne) {
  // Static, because a lambda with captures does not convert to the plain function pointer stored
  // in the override.
  static std::vector<std::uint32_t> seen;
  seen.clear();
  GuestOverride& site = SkeletalUpdateOverride();
  PPCFunc* const original = site.original.exchange([](PPCContext& c, std::uint8_t* b) {
    seen.push_back(ThisThreadSkeletalState().update_object);
    // The outer object 0x1000 starts a nested update; 0x2000 does not, which ends the recursion.
    // The entry pushed after the inner call returns shows that the outer object is current again.
    if (c.r3.u32 == 0x1000) {
      PPCContext inner = c;
      inner.r3.u64 = 0x2000;
      qel::native::sub_8210B4E8(inner, b);
      seen.push_back(ThisThreadSkeletalState().update_object);
    }
  });
  for (const bool timings : {false, true}) {
    FLAGS_qel_native_hook_timings_storage_() = timings;
    seen.clear();
    PPCContext ctx = Context();
    ctx.r3.u64 = 0x1000;
    Call(0x8210B4E8, ctx);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x1000, 0x2000, 0x1000}));
    EXPECT_EQ(ThisThreadSkeletalState().update_object, 0u);
  }
  site.original.store(original);
}

int g_update_runs = 0;
int g_clock_reads = 0;
int g_failing_read = 0;
// Counts its reads and throws on the one numbered g_failing_read; the others return 1000, 2000 and
// so on.
std::int64_t FailingClock() {
  if (++g_clock_reads == g_failing_read) throw std::runtime_error("clock unreadable");
  return 1000 * g_clock_reads;
}

TEST_F(SkeletalUpdateTest, AFailureBeforeTheUpdateFinishesThroughItAndOneAfterItEndsTheCall) {
  struct Case {
    int failing_read;  // 1: before the translated routine, 2: after it
    std::uint64_t update_calls;
    const char* line;
  };
  GuestOverride& site = SkeletalUpdateOverride();
  PPCFunc* const original = site.original.exchange([](PPCContext& c, std::uint8_t*) {
    g_update_runs += 1;
    c.r4.u64 = ThisThreadSkeletalState().update_object;
  });
  FLAGS_qel_native_hook_timings_storage_() = true;
  SetSkeletalUpdateClockForTest(&FailingClock);
  // A timed update reads the clock before and after the routine. A failure at read 1 leaves the
  // boundary to run the routine, a failure at read 2 must not run it again, and read 3 is not
  // reached, so that row is the successful call.
  for (const Case& c : {Case{1, 0, "override \"skeletal update\" at 8210B4E8 failed: clock unreadable (failure "},
                        Case{2, 0, "at 8210B4E8 failed after the guest routine: clock unreadable (failure "},
                        Case{3, 1, nullptr}}) {
    SCOPED_TRACE(c.failing_read);
    ResetNativeOverridesStoppedForTest();
    g_update_runs = 0;
    g_clock_reads = 0;
    g_failing_read = c.failing_read;
    ThisThreadSkeletalState().times = SkeletalTimes{};
    // Plays the object of an enclosing update. It has to survive the three outcomes, and in the
    // first one the routine copies it to r4, since 0x1000 was not recorded.
    ThisThreadSkeletalState().update_object = 0x3000;
    qel::test::LogCapture log;
    PPCContext ctx = Context();
    ctx.r3.u64 = 0x1000;
    EXPECT_NO_THROW(Call(0x8210B4E8, ctx));
    EXPECT_EQ(g_update_runs, 1);
    // Through the boundary's guest path the object is not recorded.
    EXPECT_EQ(ctx.r4.u32, c.failing_read == 1 ? 0x3000u : 0x1000u);
    EXPECT_EQ(ThisThreadSkeletalState().update_object, 0x3000u);
    EXPECT_EQ(ThisThreadSkeletalState().times.update_calls, c.update_calls);
    EXPECT_FALSE(NativeOverridesStopped());
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    } else {
      EXPECT_FALSE(log.Contains("failed")) << log.Text();
    }
  }
  SetSkeletalUpdateClockForTest(nullptr);
  ThisThreadSkeletalState().update_object = 0;
  site.original.store(original);
}

}  // namespace
}  // namespace qel::native::test

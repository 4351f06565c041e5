// The guest-path finish stage's shared state: the alternation of audited
// guest frames and native frames, the fallback counts, the live tone, the
// guest path's reader and plan, and two threads finishing at once.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bridge/guest_memory_fixture.h"
#include "native_graphics/hooks/post/native_post_finish_stage.h"
#include "test_support/log_capture.h"

namespace qel::native::test {
namespace {

using Mode = PostFinishFrameMode;

// Gives each test an owner that can be planned and stage state at its starting values. That state
// is shared by the whole process, so it is reset both before and after a test.
class PostFinishStageTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    // The word at 0x8257BFB4, which leads to the screen, lies in this page.
    Commit(0x8257B000, 0x1000, kReadWrite);
    ResetPostFinishStageForTest();
  }
  void TearDown() override {
    ResetPostFinishStageForTest();
    GuestMemoryTest::TearDown();
  }
  void F32(std::uint32_t address, float value) { SetWord(address, std::bit_cast<std::uint32_t>(value)); }
  void Target(std::uint32_t address, std::uint32_t texture, std::uint32_t width, std::uint32_t height) {
    SetWord(address + 4, texture);
    SetWord(address + 0x18, width);
    SetWord(address + 0x1C, height);
    F32(address + 0x20, 1.0f / static_cast<float>(width));
    F32(address + 0x24, 1.0f / static_cast<float>(height));
  }
  // A post owner at kOwner with three luminance levels.
  void WriteOwner(std::uint32_t second = 3) {
    SetWord(0x8257BFB4, kScreen);
    SetWord(kScreen + 0x54, 1280);
    SetWord(kScreen + 0x58, 720);
    SetWord(kScreen + 0x68, 0x00108000);
    for (std::uint32_t i = 0; i < 5; ++i) Target(kOwner + 0xBC + 0x34 * i, 0x00109000 + 0x100 * i, 640 >> i, 360 >> i);
    for (std::uint32_t i = 0; i < second; ++i) Target(kSecond + 0x34 * i, 0x0010A000 + 0x100 * i, 16 >> i, 16 >> i);
    SetWord(kOwner + 0x228, kSecond);
    // Cases that need an unsupported count overwrite this word alone and leave the array as it is.
    SetWord(kOwner + 0x230, second);
    Target(kOwner + 0x1F4, 0x0010B000, 40, 22);
    Target(kOwner + 0x1C0, 0x0010B100, 40, 22);
    // Five techniques lie 0x1C apart and the sixth stands alone at +0x244, the one that the
    // invalid input case clears.
    for (std::uint32_t k = 0; k < 5; ++k) SetWord(kOwner + 0x40 + 0x1C * k, 0x0010C000 + 0x100 * k);
    SetWord(kOwner + 0x244, 0x0010C600);
  }

  static constexpr std::uint32_t kScreen = kWritable + 0x1000;
  static constexpr std::uint32_t kOwner = kWritable + 0x2000;
  static constexpr std::uint32_t kSecond = kWritable + 0x3000;
};

TEST_F(PostFinishStageTest, FramesAlternateOnlyAfterACleanAuditedGuestFrame) {
  PostFinishStageStats& stats = PostFinishStats();
  qel::test::LogCapture log;
  struct Step {
    const char* label;
    bool native, audit, dispatch;
    bool clean_before, previous_native_before;
    std::uint64_t audit_frames_before;
    Mode mode;
  };
  // With both modes on, a native frame needs a clean latest audit and a frame before it that was
  // not native, so a clean run goes audited, native, audited. With dispatch false, a frame that
  // would have been native runs the guest and counts as ab_guest.
  const Step steps[] = {
      {"audit only", false, true, true, false, false, 0, Mode::AuditedGuest},
      {"native only", true, false, true, false, false, 0, Mode::Native},
      {"native only in an A/B guest frame", true, false, false, false, false, 0, Mode::Guest},
      {"both from the start", true, true, true, false, false, 0, Mode::AuditedGuest},
      {"both after a clean audit", true, true, true, true, false, 1, Mode::Native},
      {"both after a native frame", true, true, true, true, true, 1, Mode::AuditedGuest},
      {"both after an unclean audit", true, true, true, false, false, 2, Mode::AuditedGuest},
      {"neither", false, false, true, true, false, 2, Mode::Guest},
  };
  for (const Step& s : steps) {
    // The state left by earlier frames is forced for each row, so the decisions do not depend on
    // the order of the rows. The counters and the counts in the log do add up over the table.
    stats.latest_audit_clean = s.clean_before;
    stats.previous_frame_native = s.previous_native_before;
    stats.audit_frames = s.audit_frames_before;
    EXPECT_EQ(DecidePostFinishFrame(s.native, s.audit, s.dispatch), s.mode) << s.label;
    // Deciding on a guest frame must clear the flag itself, or the next frame would be held back
    // as if a native one had just run.
    if (s.mode != Mode::Native) {
      EXPECT_FALSE(stats.previous_frame_native) << s.label;
    }
  }
  const PostFinishStageCounters counts = stats.Snapshot();
  EXPECT_EQ(counts.ab_guest, 1u);
  // Slot 1 counts the two rows with both modes on and no clean audit. Their texts differ by
  // audit_frames: 0 means that no audit has run yet, 2 that the latest one had mismatches. The row
  // after a native frame is the normal alternation and is not counted.
  EXPECT_EQ(counts.fallbacks[1], 2u);
  EXPECT_TRUE(log.Contains(
      "Native post finish fallback: reason=audit-unclean, no audited guest frame yet (count=1, native_frames=0)"));
  EXPECT_TRUE(log.Contains("Native post finish fallback: reason=audit-unclean, latest audited guest frame had "
                           "mismatches (count=2, native_frames=0)"));
}

TEST_F(PostFinishStageTest, FallbacksAreCountedByReasonAndLoggedAtTheirRate) {
  qel::test::LogCapture log;
  // Each call is counted, but the log is thinned out: 1000 calls give 9 lines, and the 1000th is
  // among them.
  for (int i = 0; i < 1000; ++i) CountPostFallback(PostFallbackReason::Stack, "stack 0x11ff");
  CountPostFallback(PostFallbackReason::Bloom, "bloom refused");
  const PostFinishStageCounters counts = PostFinishStats().Snapshot();
  EXPECT_EQ(counts.fallbacks[6], 1000u);
  EXPECT_EQ(counts.fallbacks[9], 1u);
  EXPECT_EQ(log.Count("Native post finish fallback: reason=stack, stack 0x11ff"), 9u);
  EXPECT_TRUE(log.Contains("reason=stack, stack 0x11ff (count=1000, native_frames=0)"));
  // Bloom holds slot 9, so 10 lies past the last reason that has a name.
  EXPECT_STREQ(PostFallbackReasonName(static_cast<PostFallbackReason>(10)), "?");
  EXPECT_STREQ(PostFallbackReasonName(PostFallbackReason::Draw2d), "draw2d");
  EXPECT_TRUE(PostLineDue(8));
  EXPECT_FALSE(PostLineDue(9));
  EXPECT_TRUE(PostLineDue(2000));
}

TEST_F(PostFinishStageTest, TwoThreadsFinishingAtOnceKeepEveryCountAndAWholeTone) {
  // Large enough for the two threads to overlap. A single lost increment would leave a count below
  // 100000 and fail the test.
  constexpr int kCalls = 50000;
  const auto finish = [](float value) {
    for (int i = 0; i < kCalls; ++i) {
      CountPostFallback(PostFallbackReason::Midway, "midway");
      // Native mode with dispatch false adds one to ab_guest on each call.
      DecidePostFinishFrame(true, false, false);
      // The three components are equal within a thread and differ between threads, so a tone mixed
      // from two stores would hold both 1 and 2.
      StorePostLiveTone({{value, value, value}, true});
      const PostLiveTone seen = CurrentPostLiveTone();
      if (seen.values[0] != seen.values[1] || seen.values[1] != seen.values[2]) {
        ADD_FAILURE() << "a torn tone";
        // Ends this thread's loop early, so the totals checked below fall short as well.
        return;
      }
    }
  };
  std::thread first(finish, 1.0f);
  std::thread second(finish, 2.0f);
  first.join();
  second.join();
  const PostFinishStageCounters counts = PostFinishStats().Snapshot();
  EXPECT_EQ(counts.fallbacks[8], 2u * kCalls);
  EXPECT_EQ(counts.ab_guest, 2u * kCalls);
}

TEST_F(PostFinishStageTest, TheLiveToneTakesTheFirstObservedValueOfEachComponent) {
  WriteOwner();
  const std::optional<PostFinishPlan> plan = PlanGuestPathPost(reader, kOwner, false);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->passes.size(), 12u);
  // NaN marks a component that a pass did not show.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<PostObservedTone> observed(12, PostObservedTone{{nan, nan, nan}});
  // Pass 0 does not read the tone; the DownsampleTone pass (7) gives two
  // values, the tone pass (8) a NaN and the third.
  observed[0] = {{9.0f, 9.0f, 9.0f}};
  observed[7] = {{0.18f, 1.5f, nan}};
  observed[8] = {{nan, 7.0f, 0.8f}};
  EXPECT_TRUE(CapturePostLiveTone(*plan, observed));
  // The components are filled one by one in pass order. The 7.0 of pass 8 comes too late, because
  // pass 7 already gave 1.5, and the 9.0 of pass 0 is passed over.
  PostLiveTone tone = CurrentPostLiveTone();
  EXPECT_TRUE(tone.present);
  EXPECT_EQ(tone.values[0], 0.18f);
  EXPECT_EQ(tone.values[1], 1.5f);
  EXPECT_EQ(tone.values[2], 0.8f);
  // Two of three seen leave the live tone as it was.
  observed[8] = {{nan, nan, nan}};
  // The bloom, pass 11, reads the tone too, so it must not supply the third component either.
  observed[11] = {{nan, nan, nan}};
  observed[7] = {{0.5f, 0.5f, nan}};
  EXPECT_FALSE(CapturePostLiveTone(*plan, observed));
  // The tone is replaced as a whole or not at all. Taking 0.5 here while keeping the old 0.8 would
  // mix two frames.
  EXPECT_EQ(CurrentPostLiveTone().values[0], 0.18f);
  // The next plan carries it as the previous frame's.
  const std::optional<PostFinishPlan> next = PlanGuestPathPost(reader, kOwner, false);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->live_tone_present);
  EXPECT_EQ(next->tone_source, 1);
  EXPECT_EQ(next->live_tone[2], 0.8f);
}

TEST_F(PostFinishStageTest, TheGuestPathReaderAndPlanCountTheirFailures) {
  qel::test::LogCapture log;
  WriteOwner();
  // Three equal plans give two log lines, while the planned counter goes on to the 3 that the
  // texts below contain.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PlanGuestPathPost(reader, kOwner, true));
  EXPECT_EQ(log.Count("Native post finish plan: owner=0x102000, passes=12, screen=1280x720, first=[ 640x360/texel="),
            2u)
      << log.Text();
  EXPECT_TRUE(log.Contains("second=[ 16x16 8x8 4x4 ], blur=40x22, tone_source=none"));

  struct Case {
    const char* label;
    std::uint32_t owner;
    std::function<void()> change;
    // Whether the plan is asked for by a native frame. A failure is rejected in either case, but a
    // native one also counts as a plan fallback in slot 0.
    bool native;
    std::string text;
  };
  // 17 and 0 lie just outside the 1 to 16 levels that can be planned. Field offsets added to
  // 0xFFFFFFF0 wrap around 32 bits: +0x230 would land on 0x220.
  const Case cases[] = {
      {"no owner", 0, [] {}, true, "no post owner"},
      {"overflow", 0xFFFFFFF0u, [] {}, false, "guest shader reference overflow"},
      {"second 17", kOwner, [this] { SetWord(kOwner + 0x230, 17); }, true,
       "second pyramid 0x103000 count 17 unsupported"},
      {"second 0", kOwner, [this] { SetWord(kOwner + 0x230, 0); }, false,
       "second pyramid 0x103000 count 0 unsupported"},
      {"invalid input", kOwner, [this] { SetWord(kOwner + 0x244, 0); }, true,
       "post finish input: missing post technique"},
  };
  std::uint64_t plan_fallbacks = 0;
  for (const Case& c : cases) {
    // Undoes the change of the case before, so that each case fails for its own reason.
    WriteOwner();
    c.change();
    // Set to true so that the check below can tell that the failure cleared it.
    PostFinishStats().previous_frame_native = true;
    const PostFinishStageCounters before = PostFinishStats().Snapshot();
    EXPECT_FALSE(PlanGuestPathPost(reader, c.owner, c.native)) << c.label;
    const PostFinishStageCounters after = PostFinishStats().Snapshot();
    EXPECT_EQ(after.rejected, before.rejected + 1) << c.label;
    // Three of the five cases are native, so this ends at 3 while rejected grows by five.
    plan_fallbacks += c.native ? 1 : 0;
    EXPECT_EQ(after.fallbacks[0], plan_fallbacks) << c.label;
    EXPECT_FALSE(PostFinishStats().previous_frame_native) << c.label;
    EXPECT_TRUE(log.Contains("Native post finish fallback: " + c.text + " (rejected=" +
                             std::to_string(after.rejected) + ", planned=3)"))
        << c.label << "\n" << log.Text();
  }
}

}  // namespace
}  // namespace qel::native::test

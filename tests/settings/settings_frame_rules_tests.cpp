/*
 * The rules behind the settings window are tested as plain functions and one small class, with no
 * window and no real clock. Pad presses map to a close or a new section, and a window size maps to
 * a video mode. KeepDisplayPrompt counts down only through the times passed to Expire, so the
 * tests play out seconds of frames at once.
 */
#include "settings/settings_frame_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

TEST(SettingsPadShortcuts, CloseAndSwitchSections) {
  struct Case {
    const char* what;
    std::int32_t section;
    SettingsPadPresses pressed;
    bool popup;
    bool blocked;
    bool close;
    std::int32_t after;
  };
  // Sections run from 0 to 5 and wrap at both ends. RB wins when both shoulder buttons are
  // pressed, so 3 becomes 4. A popup holds back B but not Start, and a blocked frame ignores every
  // press.
  const Case cases[] = {
      {"nothing", 0, {}, false, false, false, 0},
      {"Start", 2, {.start = true}, false, false, true, 2},
      {"Start over a popup", 2, {.start = true}, true, false, true, 2},
      {"B", 2, {.b = true}, false, false, true, 2},
      {"B over a popup", 2, {.b = true}, true, false, false, 2},
      {"LB on Display", 0, {.lb = true}, false, false, false, 5},
      {"RB on Advanced", 5, {.rb = true}, false, false, false, 0},
      {"LB and RB", 3, {.lb = true, .rb = true}, false, false, false, 4},
      {"Start during a capture", 3, {.start = true, .rb = true}, false, true, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SettingsShortcut result = ApplySettingsPadShortcuts(c.section, c.pressed, c.popup, c.blocked);
    EXPECT_EQ(result.close, c.close);
    EXPECT_EQ(result.section, c.after);
    EXPECT_EQ(result.focus_first_row, c.after != c.section);
  }
}

TEST(PendingChangesText, OneAndMore) {
  EXPECT_EQ(PendingChangesText(1), "Restart to apply 1 change");
  EXPECT_EQ(PendingChangesText(2), "Restart to apply 2 changes");
}

// Frames of `step` seconds from `from` until `to`; answers whether one of
// them reverted.
bool RunFrames(KeepDisplayPrompt& prompt, double from, double to, double step) {
  bool reverted = false;
  // Expire stands first in the condition so that it runs on every frame, even after one has
  // reverted. The small tolerance keeps rounding in the summed steps from losing the last frame.
  for (double now = from + step; now <= to + 1e-9; now += step) reverted = prompt.Expire(now) || reverted;
  return reverted;
}

TEST(KeepDisplayPrompt, TheFirstRevertStaysAcrossChainedChanges) {
  std::vector<int> reverted;
  KeepDisplayPrompt prompt;
  prompt.Begin(
      "Window size changed.", [&] { reverted.push_back(1); }, 100.0);
  EXPECT_EQ(prompt.SecondsLeft(100.0), 10);
  // Seconds are rounded up: 9.9 s left still shows 10, and the half second left at 113.5 shows 1.
  EXPECT_EQ(prompt.SecondsLeft(100.1), 10);
  EXPECT_FALSE(RunFrames(prompt, 100.0, 104.0, 0.1));
  prompt.Begin(
      "Display settings reset.", [&] { reverted.push_back(2); }, 104.0);
  EXPECT_EQ(prompt.message(), "Display settings reset.");
  // The second change starts the 10 s again.
  EXPECT_FALSE(RunFrames(prompt, 104.0, 110.0, 0.1));
  EXPECT_TRUE(prompt.active());
  EXPECT_FALSE(RunFrames(prompt, 110.0, 113.5, 0.1));
  EXPECT_EQ(prompt.SecondsLeft(113.5), 1);
  EXPECT_TRUE(RunFrames(prompt, 113.5, 114.1, 0.1));
  EXPECT_FALSE(prompt.active());
  // Only the first change's revert runs, and only once, since it leads back to the state before
  // the whole chain.
  EXPECT_EQ(reverted, std::vector<int>{1});
  EXPECT_EQ(prompt.SecondsLeft(200.0), 0);
  EXPECT_FALSE(prompt.Expire(300.0));
  EXPECT_EQ(reverted.size(), 1u);
}

// At 8 frames a second the countdown is real time; a frame of 3 s (the
// resize, a loaded machine) counts a quarter second, so slow frames leave
// the user 40 frames to answer.
TEST(KeepDisplayPrompt, ASlowFrameCannotEatTheCountdown) {
  int reverted = 0;
  KeepDisplayPrompt prompt;
  prompt.Begin(
      "Window size changed.", [&] { ++reverted; }, 0.0);
  EXPECT_FALSE(prompt.Expire(3.0));
  EXPECT_EQ(prompt.SecondsLeft(3.0), 10);
  // The 3 s frame used up 0.25 s. These frames take another 9.5 s, which leaves 0.25 s at 12.5, so
  // the revert falls at 12.75.
  EXPECT_FALSE(RunFrames(prompt, 3.0, 12.5, 0.125));
  EXPECT_TRUE(RunFrames(prompt, 12.5, 13.0, 0.125));
  EXPECT_EQ(reverted, 1);

  prompt.Begin(
      "Window size changed.", [&] { ++reverted; }, 0.0);
  int frames = 0;
  for (double now = 2.0; prompt.active(); now += 2.0) {
    prompt.Expire(now);
    ++frames;
  }
  // Each 2 s frame counts 0.25 s, and 10 / 0.25 is 40.
  EXPECT_EQ(frames, 40);
  EXPECT_EQ(reverted, 2);
}

TEST(KeepDisplayPrompt, KeepDropsTheRevert) {
  int reverted = 0;
  KeepDisplayPrompt prompt;
  prompt.Begin(
      "a", [&] { ++reverted; }, 0.0);
  prompt.Keep();
  prompt.Revert();
  EXPECT_EQ(reverted, 0);
  // A new change after Keep has a revert of its own.
  prompt.Begin(
      "b", [&] { reverted += 10; }, 1.0);
  // Adding 10 tells the two reverts apart: had the dropped one run as well, the sum would be 11.
  prompt.Revert();
  EXPECT_EQ(reverted, 10);
  EXPECT_FALSE(prompt.active());
}

TEST(VideoModeForWindow, SixteenByNine) {
  struct Case {
    int width;
    int height;
    WindowSize mode;
  };
  // A size that is already 16:9 maps to itself, even 640 x 360. The 800 x 600 window gets 1280 x
  // 720, not the 1067 x 600 that its height alone would give.
  const Case cases[] = {
      {1920, 1080, {1920, 1080}}, {2560, 1080, {1920, 1080}}, {1024, 768, {1365, 768}},
      {800, 600, {1280, 720}},    {1280, 720, {1280, 720}},   {640, 360, {640, 360}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VideoModeForWindow(c.width, c.height), c.mode) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace qel

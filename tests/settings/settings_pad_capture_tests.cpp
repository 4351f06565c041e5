/*
 * Plays pad states through StepPadCapture at hand-set times and checks what ends up in the
 * players' stored remap texts. The fixture keeps the variables a running capture works on: Begin
 * fills them, and Step passes them on with the next pad state and time. A finished capture shows
 * as slot -1, and its result is read back through LoadPadRemap, so storing is tested along with
 * choosing. The remap texts are process-wide settings, so both are reset around each test.
 */
#include "settings/settings_pad_capture.h"

#include <gtest/gtest.h>

#include <string>

#include "kuv/cvar.h"
#include "settings/settings_pad_navigator.h"

namespace qel {
namespace {

constexpr std::uint16_t kA = 0x1000;
constexpr std::uint16_t kB = 0x2000;
constexpr std::uint16_t kRs = 0x0080;

PadState Buttons(std::uint16_t buttons, std::uint8_t lt = 0, std::uint8_t rt = 0) {
  PadState state;
  state.buttons = buttons;
  state.left_trigger = lt;
  state.right_trigger = rt;
  return state;
}

class SettingsPadCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kuv::cvar::GetFlagInfo("qel_pad_remap_p1"), nullptr);
    kuv::cvar::ResetToDefault("qel_pad_remap_p1");
    kuv::cvar::ResetToDefault("qel_pad_remap_p2");
  }
  void TearDown() override {
    kuv::cvar::ResetToDefault("qel_pad_remap_p1");
    kuv::cvar::ResetToDefault("qel_pad_remap_p2");
  }

  // Starts a capture of `slot` for `player` at time 10 with `held` down.
  void Begin(int slot, int player, const PadState& held) {
    capture_slot = slot;
    player_ = player;
    // Slots already down at the start do not count as presses until they have been released.
    held_ = HeldPadSlots(held);
  }

  void Step(const PadState& state, double now) {
    StepPadCapture(capture_slot, player_, kStart, held_, state, now, navigator);
  }

  static constexpr double kStart = 10.0;
  // -1 means that no capture is running; StepPadCapture sets it when it ends one.
  std::int32_t capture_slot = -1;
  std::int32_t player_ = 0;
  std::uint32_t held_ = 0;
  SettingsPadNavigator navigator;
};

TEST_F(SettingsPadCaptureTest, ANewPressAssignsTheSlotAndSwapsWithItsOldOwner) {
  struct Case {
    int slot;
    PadState press;
    int player;
    // Expected sources of slots 0, 1, 6, 9 and 16 afterwards.
    std::uint8_t s0, s1, s6, s9, s16;
  };
  // By default these slots have their own number as source, except slot 16, which has none. In the
  // third case LT is source 6: slot 1 takes 6, and slot 6 receives slot 1's old source, 1.
  const Case cases[] = {
      // A's slot takes B; B's slot gets A.
      {0, Buttons(kB), 0, 1, 0, 6, 9, kUnbound},
      // The slot's own button: nothing moves.
      {0, Buttons(kA), 0, 0, 1, 6, 9, kUnbound},
      // LT counts from 30 of 255.
      {1, Buttons(0, 30), 1, 0, 6, 1, 9, kUnbound},
      // Reload takes the right stick press; its old owner gets reload's
      // previous source, nothing.
      {16, Buttons(kRs), 0, 0, 1, 6, kUnbound, 9},
      // Two new presses: the lower table row wins.
      {0, Buttons(kB | kA), 0, 0, 1, 6, 9, kUnbound},
  };
  for (const Case& c : cases) {
    // The previous case stored its own swap, so each pass has to start from the defaults again.
    SetUp();
    // An equivalent, non-canonical text shows that the record was stored.
    kuv::cvar::SetFlagByName(c.player == 0 ? "qel_pad_remap_p1" : "qel_pad_remap_p2", "a=a");
    Begin(c.slot, c.player, PadState{});
    Step(c.press, 11.0);
    EXPECT_EQ(capture_slot, -1) << c.slot;
    const PadRemap record = LoadPadRemap(c.player);
    EXPECT_EQ(PadRemapSlot(record, 0), c.s0) << c.slot;
    EXPECT_EQ(PadRemapSlot(record, 1), c.s1) << c.slot;
    EXPECT_EQ(PadRemapSlot(record, 6), c.s6) << c.slot;
    EXPECT_EQ(PadRemapSlot(record, 9), c.s9) << c.slot;
    EXPECT_EQ(PadRemapSlot(record, 16), c.s16) << c.slot;
    EXPECT_EQ(kuv::cvar::GetFlagByName(c.player == 0 ? "qel_pad_remap_p1" : "qel_pad_remap_p2"),
              FormatPadRemap(record));
    EXPECT_EQ(kuv::cvar::GetFlagByName(c.player == 0 ? "qel_pad_remap_p2" : "qel_pad_remap_p1"), "");
  }
}

TEST_F(SettingsPadCaptureTest, AButtonHeldAtTheStartCountsOnlyOnceReleasedAndPressedAgain) {
  Begin(0, 0, Buttons(0, 0, 255));
  // 29 is below the trigger threshold of 30 and so releases RT, but a release does not end the
  // capture. The later rise to 30 is the new press, and slot 0 gets source 7, the right trigger.
  const struct {
    PadState state;
    bool running;
  } steps[] = {
      {Buttons(0, 0, 255), true}, {Buttons(0, 0, 200), true}, {Buttons(0, 0, 29), true},
      {Buttons(0, 0, 0), true},   {Buttons(0, 0, 30), false},
  };
  double now = 10.0;
  for (const auto& step : steps) {
    Step(step.state, now += 0.1);
    EXPECT_EQ(capture_slot >= 0, step.running) << int{step.state.right_trigger};
  }
  EXPECT_EQ(PadRemapSlot(LoadPadRemap(0), 0), 7);
}

TEST_F(SettingsPadCaptureTest, NoPressForEightSecondsEndsWithNothingStored) {
  kuv::cvar::SetFlagByName("qel_pad_remap_p1", "a=a");
  Begin(3, 0, PadState{});
  // The seconds shown are rounded up: at 10.5 there are 7.5 left, which reads as 8. At exactly
  // 18.0 the count is 0 yet the capture still runs; it ends once the eight seconds are exceeded.
  const struct {
    double now;
    int seconds_left;
    bool running;
  } steps[] = {{10.0, 8, true}, {10.5, 8, true}, {11.0, 7, true},  {17.5, 1, true},
               {18.0, 0, true}, {18.001, 0, false}};
  for (const auto& step : steps) {
    EXPECT_EQ(PadCaptureSecondsLeft(kStart, step.now), step.seconds_left) << step.now;
    Step(PadState{}, step.now);
    EXPECT_EQ(capture_slot >= 0, step.running) << step.now;
  }
  EXPECT_EQ(PadCaptureSecondsLeft(kStart, 30.0), 0);
  EXPECT_EQ(kuv::cvar::GetFlagByName("qel_pad_remap_p1"), "a=a");
}

TEST_F(SettingsPadCaptureTest, TheCapturedPressDoesNotAlsoActInTheMenu) {
  navigator.Update({});
  navigator.Update({{"pad", Buttons(0)}});
  Begin(0, 0, PadState{});
  const PadPollResult pressed = navigator.Update({{"pad", Buttons(kB)}});
  EXPECT_EQ(pressed.pressed, kB);
  Step(pressed.state, 11.0);
  EXPECT_EQ(capture_slot, -1);
  // Ending the capture made the navigator ignore the held B, which acts again only after a release
  // and a second press.
  EXPECT_EQ(navigator.Update({{"pad", Buttons(kB)}}).nav, 0);
  EXPECT_EQ(navigator.Update({{"pad", Buttons(0)}}).nav, 0);
  EXPECT_EQ(navigator.Update({{"pad", Buttons(kB)}}).pressed, kB);
}

TEST_F(SettingsPadCaptureTest, AssigningOutsideTheSlotsChangesNothing) {
  PadRemap record;
  const PadRemap before = record;
  // Slot 16 is a valid slot, so 17 is the first index past the end.
  AssignPadRemapSlot(record, 17, 3);
  AssignPadRemapSlot(record, -1, 3);
  EXPECT_EQ(record, before);
}

}  // namespace
}  // namespace qel

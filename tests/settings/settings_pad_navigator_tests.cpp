/*
 * Drives the pad polling logic with made-up pads, so no controller or XInput library is needed.
 * SettingsPadNavigator merges the pads given to one Update and compares the result with earlier
 * polls, so the tests depend on the order of their Update calls. The free functions for merging,
 * the dead band, the back-end choice and the XInput retries are checked on their own. Time and the
 * XInput reader are passed in as arguments, which makes the retry test exact to the millisecond.
 */
#include "settings/settings_pad_navigator.h"

#include <gtest/gtest.h>

#include <vector>

#include "settings/settings_xinput_poll.h"

namespace qel {
namespace {

constexpr std::uint16_t kA = 0x1000;
constexpr std::uint16_t kB = 0x2000;
constexpr std::uint16_t kStart = 0x0010;
constexpr std::uint16_t kBack = 0x0020;

SettingsPad Pad(std::uint16_t buttons, std::int16_t lx = 0, std::int16_t ly = 0, std::uint8_t lt = 0) {
  SettingsPad pad;
  pad.name = "pad";
  pad.state.buttons = buttons;
  pad.state.left_x = lx;
  pad.state.left_y = ly;
  pad.state.left_trigger = lt;
  return pad;
}

TEST(SettingsPadNavigatorTest, NoPadIsNotConnectedAndPressesNothing) {
  SettingsPadNavigator navigator;
  const PadPollResult result = navigator.Update({});
  EXPECT_FALSE(result.connected);
  EXPECT_EQ(result.nav, 0);
  EXPECT_EQ(result.pressed, 0);
  EXPECT_EQ(result.state, PadState{});
}

TEST(SettingsPadNavigatorTest, TwoPadsMergeButtonsAndTheLargerDeflectionWinsPerAxis) {
  struct Case {
    std::int16_t first;
    std::int16_t second;
    std::int16_t merged;
  };
  // The value farther from zero wins with its sign, and a tie such as 500 and -500 keeps the one
  // merged first. The last case needs magnitudes wider than 16 bits: -32768 beats 32767, but 32768
  // does not fit in an int16.
  const Case cases[] = {{1000, -2000, -2000}, {-30000, 20000, -30000}, {500, -500, 500}, {0, 7, 7},
                        {-32768, 32767, -32768}};
  for (const Case& c : cases) {
    PadState merged;
    SettingsPad one = Pad(kA, c.first, c.first, 40);
    SettingsPad two = Pad(kB, c.second, c.second, 200);
    MergePadState(merged, one.state);
    MergePadState(merged, two.state);
    EXPECT_EQ(merged.buttons, kA | kB);
    EXPECT_EQ(merged.left_x, c.merged) << c.first << " " << c.second;
    EXPECT_EQ(merged.left_y, c.merged) << c.first << " " << c.second;
    EXPECT_EQ(merged.left_trigger, 200);
  }
  // A on either of two pads navigates.
  SettingsPadNavigator navigator;
  // A first poll with nothing held, so that the A in the next one counts as a new press.
  navigator.Update({Pad(0), Pad(0)});
  const PadPollResult result = navigator.Update({Pad(0), Pad(kA)});
  EXPECT_TRUE(result.connected);
  EXPECT_EQ(result.pressed, kA);
}

TEST(SettingsPadNavigatorTest, TheStickCountsOnlyPastTheDeadBand) {
  struct Case {
    float share;
    float value;
    bool down;
  };
  // The range past 0.28 is stretched to 0..1: 0.36 gives (0.36 - 0.28) / 0.72 = 0.1111, which
  // counts as down, while 0.3472 gives 0.0933, which does not. A negative share gives 0, so one
  // call covers one direction of an axis.
  const Case cases[] = {{0.0f, 0.0f, false},      {0.28f, 0.0f, false}, {0.3472f, 0.0933f, false},
                        {0.36f, 0.1111f, true},   {1.0f, 1.0f, true},   {-1.0f, 0.0f, false}};
  for (const Case& c : cases) {
    const float value = PadAnalogKeyValue(c.share);
    EXPECT_NEAR(value, c.value, 1e-3f) << c.share;
    EXPECT_EQ(value > kPadAnalogKeyDown, c.down) << c.share;
  }
}

TEST(SettingsPadNavigatorTest, TheButtonHeldAtOpeningActsOnlyAfterItIsReleased) {
  SettingsPadNavigator navigator;
  struct Step {
    std::uint16_t held;
    std::uint16_t nav;
    std::uint16_t pressed;
  };
  // The chord that opened the menu is still down.
  const Step steps[] = {
      {kBack | kStart, 0, 0}, {kBack | kStart, 0, 0}, {kStart, 0, 0},     {0, 0, 0},
      {kStart, kStart, kStart}, {kStart | kA, kStart | kA, kA}, {kA, kA, 0},
  };
  // nav holds the buttons down now, less those still ignored; pressed holds just the ones that are
  // new in this poll. With Start kept down and A added, nav has both and pressed has A alone.
  for (const Step& step : steps) {
    const PadPollResult result = navigator.Update({Pad(step.held)});
    EXPECT_EQ(result.nav, step.nav) << step.held;
    EXPECT_EQ(result.pressed, step.pressed) << step.held;
  }
  // A button held when a capture ends is ignored again until released.
  navigator.SuppressHeld();
  EXPECT_EQ(navigator.Update({Pad(kA)}).nav, 0);
  EXPECT_EQ(navigator.Update({Pad(0)}).nav, 0);
  EXPECT_EQ(navigator.Update({Pad(kA)}).pressed, kA);
}

TEST(SettingsPadNavigatorTest, OnlyTheExactTextXinputSelectsXInput) {
  struct Case {
    const char* text;
    bool xinput_loaded;
    bool sdl;
    PadBackend backend;
  };
  // The named back end is not replaced by the other one: "xinput" without the library gives kNone
  // although SDL is available, and "sdl" without SDL gives kNone although XInput is loaded.
  const Case cases[] = {
      {"xinput", true, true, PadBackend::kXInput}, {"xinput", false, true, PadBackend::kNone},
      {"XInput", true, true, PadBackend::kSdl},    {"sdl", true, false, PadBackend::kNone},
      {"", false, true, PadBackend::kSdl},         {"xinput ", true, true, PadBackend::kSdl},
  };
  for (const Case& c : cases) EXPECT_EQ(ChoosePadBackend(c.text, c.xinput_loaded, c.sdl), c.backend) << c.text;
}

TEST(SettingsPadNavigatorTest, AnAbsentXInputUserIsAskedAtMostOnceASecond) {
  // Zeroed retry times make all four users due at the first poll. After the failed reads at 5000
  // they are due again at 6000, and 5999 is still too early.
  XInputRetryTimes retry{};
  std::vector<int> asked;
  bool second_present = false;
  const XInputReadPad read = [&](int user, PadState& state) {
    asked.push_back(user);
    if (user == 1 && second_present) {
      state.buttons = kA;
      return true;
    }
    return false;
  };
  std::vector<SettingsPad> pads;
  AppendXInputPads(pads, retry, 5000, read);
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3}));
  for (std::uint64_t now : {5001u, 5500u, 5999u}) {
    asked.clear();
    AppendXInputPads(pads, retry, now, read);
    EXPECT_TRUE(asked.empty()) << now;
  }
  second_present = true;
  asked.clear();
  AppendXInputPads(pads, retry, 6000, read);
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3}));
  // The list was not cleared between the polls, so a size of 1 also shows that absent users append
  // nothing. The name counts from 1: user 1 is controller 2.
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads[0].name, "XInput controller 2");
  EXPECT_EQ(pads[0].state.buttons, kA);
  // A present user is asked every poll.
  asked.clear();
  AppendXInputPads(pads, retry, 6001, read);
  EXPECT_EQ(asked, (std::vector<int>{1}));
}

}  // namespace
}  // namespace qel

/*
 * Checks how opening the console holds back game input and optionally pauses the game, and how
 * closing it gives both back. HoldGameForConsole returns whether it set the pause, and that result
 * must go to ReleaseGameAfterConsole, which ends a pause made by the console and leaves others
 * alone. The input gate and the pause flag are shared by the process, so the tests put both back
 * into a known state.
 */
#include <gtest/gtest.h>

#include "console/console_game_hold.h"
#include "console/console_service.h"
#include "menu/guest_pause.h"
#include "menu/menu_input_gate.h"

namespace qel::console {
namespace {

TEST(RequestedConsoleVisibility, OpensClosesOrToggles) {
  struct Case {
    int request;
    bool visible;
    bool expected;
  };
  // A request of 1 shows the console, 0 hides it and -1 inverts the present state.
  const Case cases[] = {{1, false, true},  {1, true, true},   {0, true, false},
                        {0, false, false}, {-1, false, true}, {-1, true, false}};
  for (const Case& c : cases) EXPECT_EQ(RequestedConsoleVisibility(c.request, c.visible), c.expected);
}

TEST(ConsoleGameHold, HoldsInputAndPausesOnlyAfterPostSetup) {
  struct Case {
    bool post_setup_done;
    bool pause_option;
    bool pauses;
  };
  // The pause needs both conditions, while the gate is held in all four rows.
  const Case cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  MenuInputGate& gate = MenuInputGate::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.post_setup_done << c.pause_option);
    GuestPauseRequested = false;
    bool paused = HoldGameForConsole(gate, c.post_setup_done, c.pause_option);
    EXPECT_EQ(paused, c.pauses);
    EXPECT_EQ(GuestPauseRequested.load(), c.pauses);
    EXPECT_EQ(gate.State(), MenuGateState::kHeld);
    EXPECT_NE(gate.FilterPad({}, "off", true) & MenuInputGate::kSuppressed, 0u) << "no pad input while the console is open";

    ReleaseGameAfterConsole(gate, paused);
    EXPECT_FALSE(paused);
    EXPECT_FALSE(GuestPauseRequested.load());
    EXPECT_EQ(gate.State(), MenuGateState::kReleasing);
    EXPECT_NE(gate.FilterPad({.buttons = 0x1000}, "off", true) & MenuInputGate::kSuppressed, 0u)
        << "a pad still held stays blocked";
    // Releasing takes two steps: a pad report with nothing pressed frees the pad, and then an idle
    // keyboard and mouse free the rest. The gate is open after both.
    EXPECT_EQ(gate.FilterPad({}, "off", true) & MenuInputGate::kSuppressed, 0u);
    EXPECT_TRUE(gate.ShouldSuppressKbm(false)) << "so do held keys";
    EXPECT_FALSE(gate.ShouldSuppressKbm(true));
    EXPECT_EQ(gate.State(), MenuGateState::kOpen);
  }
}

TEST(ConsoleGameHold, AnotherPauseIsLeftAloneWhenTheConsoleDidNotPause) {
  MenuInputGate& gate = MenuInputGate::Instance();
  GuestPauseRequested = true;  // the settings screen paused the game
  bool paused = HoldGameForConsole(gate, true, false);
  ReleaseGameAfterConsole(gate, paused);
  EXPECT_TRUE(GuestPauseRequested.load());
  GuestPauseRequested = false;
  // Idle pad and idle keys finish the release, so the shared gate is not left half released for a
  // later test.
  gate.FilterPad({}, "off", true);
  gate.ShouldSuppressKbm(true);
}

}  // namespace
}  // namespace qel::console

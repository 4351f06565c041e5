/*
 * Checks the decisions on where input goes and the move of the console key. RouteKeyPress and
 * GameInputActive are tested purely on the state passed in, one table row per situation.
 * MoveRuntimeConsoleBinding instead reads and changes the bind_console option, so its test sets
 * the value before each call and restores the default at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "keys/key_routing.h"
#include "keys/runtime_console_binding.h"
#include "kuv/cvar.h"
#include "kuv/ui/binds.h"

namespace qel {
namespace {

// The state's flags stand for console visible, settings open, capture running and popup open, in
// that order. A running capture wins over everything, then keys other than Escape go to the
// bindings; only after that does Escape look at the console, the popup and the settings. With all
// four flags set, Escape therefore goes to the capture.
TEST(RouteKeyPress, EscapeClosesTheInnermostThing) {
  struct Case {
    const char* what;
    bool escape;
    bool repeat;
    KeyRouteState state;
    KeyRoute expected;
  };
  const Case cases[] = {
      {"console visible: hide it", true, false, {true, false, false, false}, KeyRoute::kHideConsole},
      {"console over idle settings: hide the console", true, false, {true, true, false, false}, KeyRoute::kHideConsole},
      {"settings with a popup: nothing", true, false, {false, true, false, true}, KeyRoute::kNothing},
      {"settings idle: close them", true, false, {false, true, false, false}, KeyRoute::kCloseSettings},
      {"nothing open: close the window", true, false, {false, false, false, false}, KeyRoute::kCloseWindow},
      {"a held Escape does not go on", true, true, {false, false, false, false}, KeyRoute::kNothing},
      {"capture takes Escape", true, false, {true, true, true, true}, KeyRoute::kCapture},
      {"capture takes other keys", false, false, {false, true, true, false}, KeyRoute::kCapture},
      {"other keys go to the bindings", false, false, {true, true, false, true}, KeyRoute::kBindings},
      {"repeats go to the bindings too", false, true, {false, false, false, false}, KeyRoute::kBindings},
  };
  for (const Case& c : cases) EXPECT_EQ(RouteKeyPress(c.escape, c.repeat, c.state), c.expected) << c.what;
}

// Only kHeld blocks input by itself; kReleasing already lets it through like kOpen. A UI that
// wants the mouse blocks it in every gate state.
TEST(GameInputActive, HeldGateOrUiPointerKeepsInputFromTheGuest) {
  struct Case {
    MenuGateState gate;
    bool ui_wants_mouse;
    bool expected;
  };
  const Case cases[] = {
      {MenuGateState::kOpen, false, true},      {MenuGateState::kOpen, true, false},
      {MenuGateState::kHeld, false, false},     {MenuGateState::kHeld, true, false},
      {MenuGateState::kReleasing, false, true}, {MenuGateState::kReleasing, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GameInputActive(c.gate, c.ui_wants_mouse), c.expected)
        << static_cast<int>(c.gate) << " " << c.ui_wants_mouse;
  }
}

// The whole value has to be "Backtick" for the move. A list such as "Backtick, F10" is left as it
// is, and the false result says that nothing changed.
TEST(MoveRuntimeConsoleBinding, OnlyTheBacktickMoves) {
  struct Case {
    const char* value;
    bool moved;
    const char* after;
  };
  const Case cases[] = {
      {"Backtick", true, "F9"},
      {"F9", false, "F9"},
      {"F11", false, "F11"},
      {"Backtick, F10", false, "Backtick, F10"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(kuv::cvar::SetFlagByName("bind_console", c.value));
    EXPECT_EQ(MoveRuntimeConsoleBinding(), c.moved) << c.value;
    EXPECT_EQ(kuv::cvar::GetFlagByName("bind_console"), c.after) << c.value;
  }
  // The move depends on the default being exactly "Backtick", so the default is checked first and
  // then moved as well.
  kuv::cvar::ResetToDefault("bind_console");
  EXPECT_EQ(kuv::cvar::GetFlagByName("bind_console"), "Backtick") << "the runtime's default";
  EXPECT_TRUE(MoveRuntimeConsoleBinding());
  EXPECT_EQ(kuv::cvar::GetFlagByName("bind_console"), "F9");
  // The option is shared by the process, so F9 must not stay behind for other tests.
  kuv::cvar::ResetToDefault("bind_console");
}

}  // namespace
}  // namespace qel

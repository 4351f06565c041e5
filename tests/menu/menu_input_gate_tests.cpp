/*
 * Checks the gate that holds pad and keyboard input back while the menu is open and for a short
 * time after it closes. Hold closes the gate, StartRelease begins the release, and the reads
 * themselves move it back to kOpen once the input is let go or the deadline passes. FilterPad
 * returns the buttons that pass, with kSuppressed added while the pad is held back. The tests hand
 * in every timestamp, so none of them waits on a clock.
 */
#include "menu/menu_input_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel {
namespace {

constexpr std::int64_t kClosedAt = 10'000;
constexpr std::uint32_t kSuppressed = MenuInputGate::kSuppressed;
constexpr std::uint16_t kA = 0x1000;
constexpr std::uint16_t kBack = 0x0020;
constexpr std::uint16_t kStart = 0x0010;

PadState Buttons(std::uint16_t buttons) { return PadState{.buttons = buttons}; }

// One step of a timeline after the menu closed at kClosedAt.
struct Step {
  enum Kind { kPad1, kPad2, kKeyboard } kind;
  PadState pad;  // kPad1, kPad2
  bool keys_released;  // kKeyboard
  std::int64_t at_ms;
  bool suppressed;
  MenuGateState state_after;
};

TEST(MenuInputGate, AfterTheCloseEachSourceStaysSuppressedUntilReleasedOrTheDeadline) {
  using S = MenuGateState;
  // One past the stick limit; nearly_neutral below sits exactly on 9000 and still has to count as
  // released.
  const PadState stick_out{.left_x = 9001};
  const PadState nearly_neutral{.left_trigger = 30, .right_trigger = 30, .left_x = -9000, .right_y = 9000};
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The gate opens once player 1's pad and the keyboard have each been seen released, in either
  // order, or 1500 ms after the close. Player 2's neutral read does not count: at +1250 it is
  // still suppressed, and at +1310 player 2 passes only because the keyboard opened the gate at
  // +1300.
  const Case cases[] = {
      {"A held after the close, released, then the keyboard",
       {{Step::kPad1, Buttons(kA), false, kClosedAt + 10, true, S::kReleasing},
        {Step::kPad1, Buttons(kA), false, kClosedAt + 1000, true, S::kReleasing},
        {Step::kPad1, Buttons(0), false, kClosedAt + 1100, false, S::kReleasing},
        // Once seen released, player 1 passes even when pressing again.
        {Step::kPad1, Buttons(kA), false, kClosedAt + 1200, false, S::kReleasing},
        {Step::kPad2, Buttons(0), false, kClosedAt + 1250, true, S::kReleasing},
        {Step::kKeyboard, {}, false, kClosedAt + 1260, true, S::kReleasing},
        {Step::kKeyboard, {}, true, kClosedAt + 1300, false, S::kOpen},
        {Step::kPad2, Buttons(kA), false, kClosedAt + 1310, false, S::kOpen}}},
      {"keyboard first, then the pad opens the gate",
       {{Step::kKeyboard, {}, true, kClosedAt + 5, false, S::kReleasing},
        {Step::kPad1, nearly_neutral, false, kClosedAt + 6, false, S::kOpen}}},
      {"a stick past 9000 is not neutral",
       {{Step::kPad1, stick_out, false, kClosedAt + 5, true, S::kReleasing}}},
      {"held past 1500 ms",
       {{Step::kPad1, Buttons(kA), false, kClosedAt + 1499, true, S::kReleasing},
        {Step::kPad1, Buttons(kA), false, kClosedAt + 1500, false, S::kOpen}}},
      {"the keyboard alone at the deadline",
       {{Step::kKeyboard, {}, false, kClosedAt + 1499, true, S::kReleasing},
        {Step::kKeyboard, {}, false, kClosedAt + 1500, false, S::kOpen}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuInputGate gate;
    gate.Hold();
    // A held gate does not look at the input: a neutral pad and released keys are suppressed as
    // well.
    EXPECT_EQ(gate.FilterPad(Buttons(0), "back+start", true, kClosedAt) & kSuppressed, kSuppressed);
    EXPECT_TRUE(gate.ShouldSuppressKbm(true, kClosedAt));
    gate.StartRelease(kClosedAt);
    ASSERT_EQ(gate.State(), S::kReleasing);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at_ms);
      bool suppressed = false;
      if (step.kind == Step::kKeyboard) {
        suppressed = gate.ShouldSuppressKbm(step.keys_released, step.at_ms);
      } else {
        // Masking keeps just the flag, so the steps compare suppression and not the button bits.
        suppressed = (gate.FilterPad(step.pad, "back+start", step.kind == Step::kPad1, step.at_ms) & kSuppressed) != 0;
      }
      EXPECT_EQ(suppressed, step.suppressed);
      EXPECT_EQ(gate.State(), step.state_after);
    }
  }
}

TEST(MenuInputGate, ReleaseActsOnlyOnAHeldGate) {
  MenuInputGate gate;
  gate.StartRelease(kClosedAt);
  EXPECT_EQ(gate.State(), MenuGateState::kOpen);
  // Releasing an open gate starts no suppression, so A passes at the very time of the call.
  EXPECT_EQ(gate.FilterPad(Buttons(kA), "off", true, kClosedAt), kA);

  gate.Hold();
  gate.StartRelease(kClosedAt);
  // A second release keeps the first deadline.
  gate.StartRelease(kClosedAt + 1400);
  // The deadline stays at kClosedAt + 1500. Had the second call restarted it, it would be
  // kClosedAt + 2900 and the read after this one would still be suppressed.
  EXPECT_NE(gate.FilterPad(Buttons(kA), "off", true, kClosedAt + 1499) & kSuppressed, 0u);
  EXPECT_EQ(gate.FilterPad(Buttons(kA), "off", true, kClosedAt + 1500), kA);
}

TEST(MenuInputGate, TheChordHidesItsButtonsAndRunsOncePerPressWhileOpen) {
  MenuInputGate gate;
  int runs = 0;
  gate.SetMenuChordAction([&runs] { ++runs; });
  struct Read {
    std::uint16_t buttons;
    std::uint32_t passed;
    int runs_after;
  };
  // The rows build on each other, because the gate remembers between reads whether the chord was
  // down. In the second row 0x1030 comes in and 0x1000 comes out: the chord's bits go, A stays.
  const Read reads[] = {
      {kBack, kBack, 0},                        // one chord button passes
      {kBack | kStart | kA, kA, 1},             // start while back is held: both hidden, fired
      {kBack | kStart, 0, 1},                   // still held: no second run
      {kBack, kBack, 1},                        // start up: chord no longer held
      {kBack | kStart, 0, 2},                   // pressed again: fires again
  };
  for (const Read& read : reads) {
    // The chord text is in mixed case here and in lower case further down; both name the same
    // buttons.
    EXPECT_EQ(gate.FilterPad(Buttons(read.buttons), "Back+START", true, kClosedAt), read.passed);
    EXPECT_EQ(runs, read.runs_after);
  }
  // Player 2's reads neither hide nor fire.
  EXPECT_EQ(gate.FilterPad(Buttons(kBack | kStart), "back+start", false, kClosedAt), kBack | kStart);

  // Completed while a menu is open or closing: hidden, but not run.
  gate.FilterPad(Buttons(0), "back+start", true, kClosedAt);
  gate.Hold();
  // The neutral read before Hold ended the last press, so this is a fresh one that would have
  // fired on an open gate.
  EXPECT_EQ(gate.FilterPad(Buttons(kBack | kStart), "back+start", true, kClosedAt), kSuppressed);
  gate.FilterPad(Buttons(0), "back+start", true, kClosedAt);
  gate.StartRelease(kClosedAt);
  // One millisecond after the close the gate is still releasing, so the flag may be set; the low
  // 16 bits hold the buttons.
  EXPECT_EQ(gate.FilterPad(Buttons(kBack | kStart), "back+start", true, kClosedAt + 1) & 0xFFFF, 0u);
  EXPECT_EQ(runs, 2);

  // Another chord text is parsed at the next read; "off" disables it.
  gate.SetMenuChordAction({});
  // 2000 ms is past the deadline, so this read opens the gate, and with no chord to hide both
  // buttons come through.
  EXPECT_EQ(gate.FilterPad(Buttons(kBack | kStart), "off", true, kClosedAt + 2000), kBack | kStart);
}

}  // namespace
}  // namespace qel

/*
 * Checks how binding text is parsed into key and modifier entries, how a cache turns held keys and
 * mouse buttons into held actions, and how the shared input state keeps presses, motion and focus.
 * The binding tests set their texts as named options, which the cache reads when it evaluates, so
 * the options are put back after each of them. The state tests reset the shared state before and
 * after, and count latency marks through a callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_options.h"
#include "kuv/cvar.h"
#include "native_kbm/kbm_latency_marks.h"
#include "native_kbm/kbm_state.h"
#include "native_kbm/key_bindings.h"

namespace qel::kbm {
namespace {

constexpr int kW = 0x57;
constexpr int kF = 0x46;
constexpr int kTab = 0x09;

using Keys = std::array<std::uint8_t, kKeyCount>;

// Codes index the array directly and without a check, so they must lie below kKeyCount.
Keys Held(std::initializer_list<int> codes) {
  Keys keys{};
  for (const int code : codes) keys[static_cast<std::size_t>(code)] = 1;
  return keys;
}

// The second number of an entry is a set of modifier bits. Shift+Ctrl gives 3 and Control+Alt
// gives 6, so the shared Ctrl is 2, Shift is 1 and Alt is 4. An item with an unknown or empty key
// name is dropped without spoiling its neighbours.
TEST(KeyBindingTest, ParsesModifierPrefixesCaseSensitively) {
  const struct {
    const char* text;
    std::vector<KeyBindingEntry> entries;
  } cases[] = {
      {"Shift+Ctrl+F, Tab", {{kF, 3}, {kTab, 0}}},
      {"shift+F", {}},  // the whole item is not a key name
      {"Control+Alt+W", {{kW, 6}}},
      {"W", {{kW, 0}}},
      {" , W ,, ", {{kW, 0}}},
      {"Nope, Shift+Nope, +W", {}},
      {"Shift+", {}},
      {"", {}},
      {"Space,Backspace,Return,Up", {{0x20, 0}, {0x08, 0}, {0x0D, 0}, {0x26, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseKeyBindingList(c.text), c.entries) << c.text;
  }
}

class BindingEvaluationTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetKeyBindings(); }
  // The table is indexed by the action's own value, so its rows must stand in the order of the
  // enumeration.
  static void Bind(KbmAction action, const char* text) {
    kuv::cvar::SetFlagByName(kKeyBindings[static_cast<std::size_t>(action)].option, text);
  }
  KeyBindingCache cache;
};

// The modifiers an entry names must all be held, but more may be. Entries of one list are
// alternatives, so Tab alone satisfies the last row.
TEST_F(BindingEvaluationTest, ExtraModifiersMatchButMissingOnesDoNot) {
  const struct {
    const char* binding;
    Keys keys;
    bool held;
  } cases[] = {
      {"W", Held({kW, kShiftKey}), true},
      {"Ctrl+W", Held({kW}), false},
      {"Ctrl+W", Held({kW, kCtrlKey, kAltKey}), true},
      {"Shift+Ctrl+F, Tab", Held({kF, kShiftKey}), false},
      {"Shift+Ctrl+F, Tab", Held({kF, kShiftKey, kCtrlKey}), true},
      {"Shift+Ctrl+F, Tab", Held({kTab}), true},
  };
  for (const auto& c : cases) {
    Bind(KbmAction::kFire, c.binding);
    EXPECT_EQ(cache.Evaluate(c.keys, {})[static_cast<std::size_t>(KbmAction::kFire)], c.held) << c.binding;
  }
}

TEST_F(BindingEvaluationTest, OnlyAChangedTextIsParsedAgain) {
  cache.Evaluate({}, {});
  EXPECT_TRUE(cache.initialized());
  // The first evaluation parses the text of each action once; the one after it finds nothing
  // changed.
  EXPECT_EQ(cache.parses(), kActionCount);
  cache.Evaluate({}, {});
  EXPECT_EQ(cache.parses(), kActionCount);
  Bind(KbmAction::kJump, "J");
  EXPECT_TRUE(cache.Evaluate(Held({'J'}), {})[static_cast<std::size_t>(KbmAction::kJump)]);
  EXPECT_EQ(cache.parses(), kActionCount + 1);
  // The same text set again: a new value, but nothing to parse.
  Bind(KbmAction::kJump, "J");
  cache.Evaluate({}, {});
  EXPECT_EQ(cache.parses(), kActionCount + 1);
}

// One action at a time gets F5 while the rest get F9, and only F5 (0x74) is held. A table row out
// of step with the enumeration would make another index answer.
TEST_F(BindingEvaluationTest, TheKeyOptionsFollowTheBindingTable) {
  for (std::size_t i = 0; i < kActionCount; ++i) {
    for (std::size_t j = 0; j < kActionCount; ++j) Bind(static_cast<KbmAction>(j), "F9");
    Bind(static_cast<KbmAction>(i), "F5");
    const HeldActions held = cache.Evaluate(Held({0x74}), {});
    for (std::size_t j = 0; j < kActionCount; ++j) EXPECT_EQ(held[j], i == j) << kKeyBindings[i].option;
  }
}

// Names match by exact case: "reload" gives action 19, "Reload" gives none. An action of -1 equals
// no index, so such a row expects nothing held.
TEST_F(BindingEvaluationTest, MouseButtonsNameActionsExactly) {
  const struct {
    std::uint32_t button;
    const char* option;
    const char* text;
    int action;
  } cases[] = {
      {0, "qel_mouse_left", "fire", 4},    {1, "qel_mouse_right", "reload", 19}, {1, "qel_mouse_right", "Reload", -1},
      {2, "qel_mouse_middle", "none", -1}, {2, "qel_mouse_middle", "start", 17}, {0, "qel_mouse_left", "", -1},
  };
  for (const auto& c : cases) {
    kuv::cvar::SetFlagByName(c.option, c.text);
    std::array<std::uint8_t, kMouseButtonCount> buttons{};
    buttons[c.button] = 1;
    const HeldActions held = cache.Evaluate({}, buttons);
    for (std::size_t j = 0; j < kActionCount; ++j) {
      EXPECT_EQ(held[j], static_cast<int>(j) == c.action) << c.option << "=" << c.text << " action " << j;
    }
    ResetKeyBindings();
  }
  EXPECT_EQ(MouseButtonAction(3), -1);
}

// The counters are static because the mark callback is a plain function and carries no object.
struct MarkCounts {
  static inline int keys = 0;
  static inline int mice = 0;
  static void Input(InputMarkKind kind) { ++(kind == InputMarkKind::kKey ? keys : mice); }
};

class KbmStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKbmStateForTest();
    MarkCounts::keys = MarkCounts::mice = 0;
    SetLatencyMarks(&marks_);
  }
  // The marks are unhooked here, before the fixture that owns their table is destroyed.
  void TearDown() override {
    SetLatencyMarks(nullptr);
    ResetKbmStateForTest();
  }
  LatencyMarks marks_{.input = &MarkCounts::Input};
};

TEST_F(KbmStateTest, OutOfRangeCodesAndButtonsAreIgnored) {
  for (const int code : {256, 300, 65535, -1}) SetKey(code, 1);
  SetMouseButton(3, 1);
  SetMouseButton(0xFFFFFFFF, 1);
  const KbmSnapshot state = Peek();
  EXPECT_EQ(std::count(state.keys.begin(), state.keys.end(), 0), 256);
  EXPECT_EQ(std::count(state.buttons.begin(), state.buttons.end(), 0), 3);
  EXPECT_EQ(MarkCounts::keys, 0);
}

// Of the four key calls two count: the first W and code 255, the highest valid one. The repeated
// press and the release do not. Of the three motions the one of (0, 0) does not count.
TEST_F(KbmStateTest, OnlyAPressOfAnUpKeyAndRealMotionAreMarked) {
  SetKey(kW, 1);
  SetKey(kW, 1);
  SetKey(kW, 0);
  SetKey(255, 1);
  AddMouseDelta(0.0f, 0.0f);
  AddMouseDelta(2.0f, 0.0f);
  AddMouseDelta(0.0f, -1.0f);
  EXPECT_EQ(MarkCounts::keys, 2);
  EXPECT_EQ(MarkCounts::mice, 2);
}

TEST_F(KbmStateTest, LosingFocusLetsGoOfEverythingAndDrainTakesTheMotion) {
  SetFocus(true);
  SetKey(kW, 1);
  SetMouseButton(1, 1);
  AddMouseDelta(3.0f, 4.0f);
  KbmSnapshot drained = Drain();
  EXPECT_EQ(drained.keys[kW], 1);
  EXPECT_EQ(drained.mouse_dx, 3.0f);
  EXPECT_EQ(drained.mouse_dy, 4.0f);
  EXPECT_TRUE(drained.focused);
  // The first drain took the motion, so a second one finds zero.
  EXPECT_EQ(Drain().mouse_dx, 0.0f);
  // This motion is still unread when focus goes, and it must be dropped, not delivered by the next
  // drain.
  AddMouseDelta(1.0f, 1.0f);
  SetFocus(false);
  drained = Drain();
  EXPECT_FALSE(drained.focused);
  EXPECT_EQ(drained.keys[kW], 0);
  EXPECT_EQ(drained.buttons[1], 0);
  EXPECT_EQ(drained.mouse_dx, 0.0f);
  // Focus kept: nothing is let go.
  SetFocus(true);
  SetKey(kW, 1);
  SetFocus(true);
  EXPECT_EQ(Peek().keys[kW], 1);
  ClearInput();
  EXPECT_EQ(Peek().keys[kW], 0);
}

}  // namespace
}  // namespace qel::kbm

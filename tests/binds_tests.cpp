/*
 * Checks the mapping between key codes and names, then the binds that run an action when a key
 * event matches an option's text. RegisterBind ties an action to a named option, ProcessKeyEvent
 * compares an event with the current value of such options, and UnregisterBind ends the tie.
 * Options and binds are global, and the actions here refer to locals of their test, so each test
 * must unregister what it registered before it returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kuv/cvar.h"
#include "kuv/ui/binds.h"
#include "kuv/ui/virtual_key.h"

namespace kuv::ui {
namespace {

// Leaves repeat and handled at their defaults. Use a new event for each call to ProcessKeyEvent,
// which marks the ones it consumes and ignores those already marked.
KeyEvent Key(int code, bool shift = false, bool ctrl = false, bool alt = false) {
  KeyEvent e;
  e.virtual_key = code;
  e.shift = shift;
  e.ctrl = ctrl;
  e.alt = alt;
  return e;
}

// Changes only A to Z and does not depend on the locale.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

TEST(KeyNames, NamesOfTheDefaultKeysRoundTrip) {
  struct Case {
    int code;
    const char* name;
  };
  // The program's default bindings, the runtime's overlay keys and a few
  // keys of each computed range.
  const Case cases[] = {
      {'W', "W"},
      {'S', "S"},
      {'A', "A"},
      {'D', "D"},
      {'X', "X"},
      {'Z', "Z"},
      {vk::kSpace, "Space"},
      {'Q', "Q"},
      {'E', "E"},
      {'R', "R"},
      {vk::kBackspace, "Backspace"},
      {'F', "F"},
      {'C', "C"},
      {vk::kUp, "Up"},
      {vk::kDown, "Down"},
      {vk::kLeft, "Left"},
      {vk::kRight, "Right"},
      {vk::kReturn, "Return"},
      {vk::kTab, "Tab"},
      {'G', "G"},
      {0x70, "F1"},
      {0x71, "F2"},
      {0x72, "F3"},
      {0x73, "F4"},
      {0x76, "F7"},
      {0x78, "F9"},
      {0x87, "F24"},
      {0xC0, "Backtick"},
      {0x1B, "Escape"},
      {'0', "0"},
      {'9', "9"},
      {0x65, "Numpad5"},
      {0x10, "Shift"},
      {0x11, "Control"},
      {0x12, "Alt"},
      {0xBA, "Semicolon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VirtualKeyToString(c.code), c.name);
    EXPECT_EQ(ParseVirtualKey(c.name), c.code);
    EXPECT_EQ(ParseVirtualKey(Lower(c.name)), c.code);
  }
}

TEST(KeyNames, EveryNamedCodeParsesBack) {
  int named = 0;
  for (int code = 1; code <= 255; ++code) {
    const std::string name = VirtualKeyToString(code);
    if (name.empty()) continue;
    ++named;
    // This also proves the names unique: if two codes shared one, parsing could return only one of
    // them and the other would fail.
    EXPECT_EQ(ParseVirtualKey(name), code) << name;
  }
  // Without a lower bound the loop would pass even if no code had a name.
  EXPECT_GT(named, 100);
}

TEST(KeyNames, AliasesAndUnknownNames) {
  struct Case {
    const char* name;
    int code;
  };
  // Numbers must be in range and written plainly, so F0, F25, F01 and Numpad10 give 0. Modifiers
  // and spaces are refused here too, though a bind's list accepts both around its keys.
  const Case cases[] = {
      {"Enter", vk::kReturn},
      {"ESC", vk::kEscape},
      {"ctrl", vk::kControl},
      {"`", vk::kBacktick},
      {"grave", vk::kBacktick},
      {"f12", vk::F(12)},
      {"", 0},
      {"F0", 0},
      {"F25", 0},
      {"F01", 0},
      {"Numpad10", 0},
      {"Numpad", 0},
      {"AB", 0},
      {"Foo", 0},
      {"Shift+F3", 0},
      {" F3", 0},
      {"!", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVirtualKey(c.name), c.code) << '"' << c.name << '"';
  // Codes without a name, including ones outside a byte, give an empty string.
  for (const int code : {0, 0x07, 0xFF, 300, -1}) EXPECT_EQ(VirtualKeyToString(code), "") << code;
}

TEST(Binds, FiresOnItsKeyAndFollowsTheOption) {
  int fired = 0;
  // No such option exists yet, so registering creates it with F3 as its value.
  RegisterBind("test_bind_overlay", "F3", "Toggle test overlay", [&] { ++fired; });
  const cvar::FlagEntry* entry = cvar::GetFlagInfo("test_bind_overlay");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->category, "Keys");
  EXPECT_EQ(entry->description, "Toggle test overlay");
  EXPECT_EQ(cvar::GetFlagByName("test_bind_overlay"), "F3");

  KeyEvent f3 = Key(vk::F(3));
  EXPECT_TRUE(ProcessKeyEvent(f3));
  EXPECT_TRUE(f3.handled);
  EXPECT_EQ(fired, 1);
  // Modifiers must match exactly: a bind on plain F3 does not fire with Shift held.
  KeyEvent shifted = Key(vk::F(3), true);
  EXPECT_FALSE(ProcessKeyEvent(shifted));
  EXPECT_FALSE(shifted.handled);
  EXPECT_EQ(fired, 1);

  // The new value takes effect without registering again, and the old key stops working.
  ASSERT_TRUE(cvar::SetFlagByName("test_bind_overlay", "F5"));
  KeyEvent old_key = Key(vk::F(3));
  EXPECT_FALSE(ProcessKeyEvent(old_key));
  KeyEvent new_key = Key(vk::F(5));
  EXPECT_TRUE(ProcessKeyEvent(new_key));
  EXPECT_EQ(fired, 2);

  UnregisterBind("test_bind_overlay");
  KeyEvent after = Key(vk::F(5));
  EXPECT_FALSE(ProcessKeyEvent(after));
  EXPECT_EQ(fired, 2);
  // The option that RegisterBind created goes away with the bind.
  EXPECT_EQ(cvar::GetFlagInfo("test_bind_overlay"), nullptr);
}

TEST(Binds, ListsModifiersRepeatsAndHandledEvents) {
  int fired = 0;
  // Entries are split at commas and trimmed, and the empty one is skipped. Bogus+F8 is dropped
  // whole, so plain F8 does not fire either, and the unknown key does not spoil the valid entries
  // beside it.
  RegisterBind("test_bind_list", "Ctrl+K, F6 ,,Shift+Alt+Backtick, Bogus+F8, NoSuchKey", "", [&] { ++fired; });
  struct Case {
    KeyEvent event;
    bool matches;
  };
  const Case cases[] = {
      {Key('K', false, true), true},
      {Key('K'), false},
      {Key('K', true, true), false},
      {Key(vk::F(6)), true},
      {Key(vk::kBacktick, true, false, true), true},
      {Key(vk::kBacktick), false},
      {Key(vk::F(8)), false},
  };
  for (const Case& c : cases) {
    // Works on a copy, since the cases are const and processing may set handled.
    KeyEvent e = c.event;
    const int before = fired;
    EXPECT_EQ(ProcessKeyEvent(e), c.matches) << e.virtual_key;
    EXPECT_EQ(fired - before, c.matches ? 1 : 0) << e.virtual_key;
  }

  KeyEvent repeat = Key(vk::F(6));
  // A repeat of a bound key is consumed, but its action does not run again.
  repeat.repeat = true;
  EXPECT_TRUE(ProcessKeyEvent(repeat));
  EXPECT_TRUE(repeat.handled);
  KeyEvent handled = Key(vk::F(6));
  handled.handled = true;
  EXPECT_FALSE(ProcessKeyEvent(handled));
  const int total = fired;
  // Ctrl+K, F6 and Shift+Alt+Backtick fired once each. The repeat and the handled event added
  // nothing.
  EXPECT_EQ(total, 3);
  UnregisterBind("test_bind_list");
}

TEST(Binds, StaticOptionKeepsItsValueAndOutlivesTheBind) {
  ASSERT_NE(cvar::GetFlagInfo("bind_console"), nullptr);
  EXPECT_EQ(cvar::GetFlagByName("bind_console"), "Backtick");
  int fired = 0;
  RegisterBind("bind_console", "F12", "Toggle console overlay", [&] { ++fired; });
  // This option existed before the bind, so it keeps Backtick and the F12 passed above has no
  // effect.
  EXPECT_EQ(cvar::GetFlagByName("bind_console"), "Backtick");
  KeyEvent backtick = Key(vk::kBacktick);
  EXPECT_TRUE(ProcessKeyEvent(backtick));
  EXPECT_EQ(fired, 1);
  UnregisterBind("bind_console");
  // Unlike an option made by RegisterBind, this one stays after its bind is removed.
  EXPECT_NE(cvar::GetFlagInfo("bind_console"), nullptr);
}

TEST(Binds, ActionMayChangeTheBinds) {
  std::vector<std::string> calls;
  RegisterBind("test_bind_self", "F10", "", [&] {
    calls.push_back("self");
    // The action removes its own bind while running and then still uses its captures, so
    // ProcessKeyEvent must keep the running action alive and cope with a list of binds that
    // changes under it.
    UnregisterBind("test_bind_self");
    RegisterBind("test_bind_other", "F11", "", [&] { calls.push_back("other"); });
  });
  KeyEvent f10 = Key(vk::F(10));
  EXPECT_TRUE(ProcessKeyEvent(f10));
  KeyEvent again = Key(vk::F(10));
  EXPECT_FALSE(ProcessKeyEvent(again));
  KeyEvent f11 = Key(vk::F(11));
  EXPECT_TRUE(ProcessKeyEvent(f11));
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "other"}));
  UnregisterBind("test_bind_other");
}

}  // namespace
}  // namespace kuv::ui

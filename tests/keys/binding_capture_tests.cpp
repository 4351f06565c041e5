/*
 * Checks how a key press becomes the text of a binding. SplitCommaList cuts a stored value into
 * keys, AddKeyToBindingList extends such a value, and CaptureBindingKey turns presses into a
 * change of the named option while a capture is open. The capture test works on a bind registered
 * just for it and reads the results back through the cvar functions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/binding_capture.h"
#include "keys/comma_list.h"
#include "kuv/cvar.h"
#include "kuv/ui/binds.h"

namespace qel {
namespace {

TEST(SplitCommaList, TrimsBlanksAndDropsEmptyItems) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"Q", {"Q"}},
      {"Q, E", {"Q", "E"}},
      {" \tQ ,,\t E\t, ", {"Q", "E"}},
      {"Ctrl+A,Shift+F1", {"Ctrl+A", "Shift+F1"}},
      {",,", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommaList(c.text), c.expected) << c.text;
}

// An added key causes the list to be joined again with bare commas, so "Q, E" plus "R" gives
// "Q,E,R". An empty or already bound key leaves even the blanks alone.
TEST(AddKeyToBindingList, AppendsOnlyANewKey) {
  struct Case {
    const char* list;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"Q, E", "Q", "Q, E"},  // already bound: the text stays exactly as it was
      {"Q, E", "E", "Q, E"}, {"Q, E", "R", "Q,E,R"},      {"Q, E", "", "Q, E"}, {"", "R", "R"},
      {" , ", "R", "R"},     {"Ctrl+A", "A", "Ctrl+A,A"}, {"q", "Q", "q,Q"},  // keys are compared exactly
  };
  for (const Case& c : cases) EXPECT_EQ(AddKeyToBindingList(c.list, c.key), c.expected) << c.list << " + " << c.key;
}

constexpr const char* kOption = "bind_test_capture";

// Only the name is required, so the flags are given by position: {"A", false, true} is A with Ctrl
// held, and the fifth value marks Escape.
struct Press {
  const char* name;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool escape = false;
};

TEST(CaptureBindingKey, CapturesCancelsAndIgnores) {
  kuv::ui::RegisterBind(kOption, "Q, E", "capture test", [] {});
  struct Case {
    const char* what;
    const char* capture_option;
    // A value of -1 means that no pad capture is open. Either this index or a non-empty
    // capture_option makes presses count as consumed.
    int pad_capture_index;
    bool capture_replaces;
    std::vector<Press> presses;
    bool consumed;
    // Compared as exact text, so "Q, E" with its blank also shows that the value was not
    // rewritten.
    const char* value_after;
    bool capture_open_after;
    int pad_index_after;
  };
  const Case cases[] = {
      {"Ctrl+A replaces", kOption, -1, true, {{"A", false, true}}, true, "Ctrl+A", false, -1},
      {"Ctrl+A is added", kOption, -1, false, {{"A", false, true}}, true, "Q,E,Ctrl+A", false, -1},
      {"all modifiers in order", kOption, -1, true, {{"F5", true, true, true}}, true, "Shift+Ctrl+Alt+F5", false, -1},
      {"a bound key adds nothing", kOption, -1, false, {{"E"}}, true, "Q, E", false, -1},
      {"Ctrl alone keeps the capture open",
       kOption,
       -1,
       true,
       {{"Control", false, true}, {"Shift", true}, {"Alt", false, false, true}, {""}},
       true,
       "Q, E",
       true,
       -1},
      {"modifier held first, then the key",
       kOption,
       -1,
       true,
       {{"Control", false, true}, {"A", false, true}},
       true,
       "Ctrl+A",
       false,
       -1},
      {"Escape cancels without change",
       kOption,
       -1,
       true,
       {{"Escape", false, false, false, true}},
       true,
       "Q, E",
       false,
       -1},
      {"pad capture: Escape cancels", "", 3, true, {{"Escape", false, false, false, true}}, true, "Q, E", false, -1},
      {"pad capture: other keys are ignored", "", 3, true, {{"A"}, {"F1", false, true}}, true, "Q, E", false, 3},
      {"no capture", "", -1, true, {{"A"}}, false, "Q, E", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same list, because an earlier one may have replaced or extended
    // it.
    ASSERT_TRUE(kuv::cvar::SetFlagByName(kOption, "Q, E"));
    SettingsCaptureState state;
    state.capture_option = c.capture_option;
    state.pad_capture_index = c.pad_capture_index;
    state.capture_replaces = c.capture_replaces;
    for (const Press& p : c.presses) {
      // Every press of a case must give the same result. For Control and then Ctrl+A, the first
      // press is consumed but leaves the capture open, and the second one writes "Ctrl+A" and
      // closes it.
      EXPECT_EQ(CaptureBindingKey(state, p.name, p.shift, p.ctrl, p.alt, p.escape), c.consumed) << p.name;
    }
    EXPECT_EQ(kuv::cvar::GetFlagByName(kOption), c.value_after);
    EXPECT_EQ(!state.capture_option.empty(), c.capture_open_after);
    EXPECT_EQ(state.pad_capture_index, c.pad_index_after);
  }
  kuv::ui::UnregisterBind(kOption);
}

}  // namespace
}  // namespace qel

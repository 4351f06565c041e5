/*
 * Checks the text shown for a list of bound keys and the search for another binding that already
 * uses a key. Both accept values with stray blanks and empty items, as the cases show.
 */
#include "keys/key_list_text.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(FormatKeyList, ItemsJoinedOrUnbound) {
  struct Case {
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {"", "(unbound)"},
      {" , ,", "(unbound)"},
      {"W", "W"},
      {" W ,, Up ", "W  or  Up"},
      {"Shift+Q,Q,F", "Shift+Q  or  Q  or  F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatKeyList(c.value), c.text) << "'" << c.value << "'";
  }
}

// The result is the name of the conflicting binding, or an empty string if there is none. W is
// found in " Space , W " because items are trimmed before the comparison.
TEST(FindKeyConflict, OtherBindingsOnly) {
  const KeyBindingList bindings = {
      {"kbm_forward", "W,Up"}, {"kbm_fire", "Mouse1"}, {"kbm_jump", " Space , W "}, {"kbm_crouch", "c"}};
  struct Case {
    const char* key;
    const char* own;
    const char* conflict;
  };
  const Case cases[] = {
      {"W", "kbm_fire", "kbm_forward"},  // the first in list order
      {"W", "kbm_forward", "kbm_jump"},  // never against itself
      {"Up", "kbm_forward", ""},
      {"Space", "kbm_fire", "kbm_jump"},
      {"C", "kbm_fire", ""},  // case-sensitive
      {"", "kbm_fire", ""},
      {"Mouse2", "kbm_fire", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindKeyConflict(c.key, c.own, bindings), c.conflict) << c.key << " for " << c.own;
  }
}

}  // namespace
}  // namespace qel

/*
 * Checks the tables and start-up steps that decide which key, mouse button or controller database
 * the program uses. The tests put option values in place by name, run one step, and read the
 * options back. The binding tables serve as the reference for defaults, while a golden list of
 * options shows that a reset reaches nothing else.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app_options.h"
#include "app_options_golden.h"
#include "kuv/cvar.h"
#include "program_base_folder.h"
#include "test_support/temp_dir.h"
#include "utf8_path.h"

namespace qel {
namespace {

using test::AppOptionsFixture;
using test::GoldenOption;

using InputBindingsTest = AppOptionsFixture;

// A value that the option accepts and that differs from its default.
std::string OtherValue(const kuv::cvar::FlagEntry& entry) {
  // A listed value is preferred because an option with a fixed list may refuse made-up text.
  // Without one, a boolean is flipped and a number becomes 1, or 2 if its default starts with 1:
  // "10" gives "2", "0" gives "1". The range of a number is not looked at here, so the caller has
  // to check that the value was accepted.
  for (const std::string& value : entry.allowed) {
    if (value != entry.default_value) return value;
  }
  switch (entry.type) {
    case kuv::cvar::kTypeBool:
      return entry.default_value == "true" ? "false" : "true";
    case kuv::cvar::kTypeInt32:
    case kuv::cvar::kTypeDouble:
      return entry.default_value.starts_with("1") ? "2" : "1";
    default:
      return entry.default_value + "_changed";
  }
}

TEST(MouseActionsTest, KeyRowsNameTheSameInputAsTheKeyTable) {
  // Each action's key_row is an index into kKeyBindings, and "none" has -1. The set catches two
  // actions that share a row.
  std::set<std::int32_t> rows_with_action;
  for (const MouseActionRow& action : kMouseActions) {
    if (std::string(action.id) == "none") {
      EXPECT_EQ(action.key_row, -1);
      continue;
    }
    ASSERT_GE(action.key_row, 0) << action.id;
    ASSERT_LT(action.key_row, static_cast<std::int32_t>(kKeyBindings.size())) << action.id;
    EXPECT_STREQ(action.label, kKeyBindings[action.key_row].label) << action.id;
    EXPECT_TRUE(rows_with_action.insert(action.key_row).second) << action.id;
  }
  // Movement and menu directions are keyboard-only.
  for (const std::int32_t row : {0, 1, 2, 3, 13, 14, 15, 16}) EXPECT_FALSE(rows_with_action.contains(row)) << row;
  // Since the rows are in range, distinct and outside the eight above, this count also proves that
  // every other key row has a mouse action. Adding a key row without an action breaks it.
  EXPECT_EQ(rows_with_action.size(), kKeyBindings.size() - 8);
  // In the mouse table default_key holds an action id, not the name of a key.
  for (const KeyBindingRow& binding : kMouseBindings) {
    const bool known = std::any_of(kMouseActions.begin(), kMouseActions.end(), [&](const MouseActionRow& action) {
      return std::string(action.id) == binding.default_key;
    });
    EXPECT_TRUE(known) << binding.option;
  }
}

TEST_F(InputBindingsTest, StartupDefaultsSwitchOffRuntimeKeyboardAndMouse) {
  // Both are switched on first, so a "false" afterwards must come from the start-up step and not
  // from a default.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("mnk_mode", "true"));
  ASSERT_TRUE(kuv::cvar::SetFlagByName("mnk_mouse", "yes"));
  ApplyInputStartupDefaults();
  EXPECT_EQ(kuv::cvar::GetFlagByName("mnk_mode"), "false");
  EXPECT_EQ(kuv::cvar::GetFlagByName("mnk_mouse"), "false");
}

TEST_F(InputBindingsTest, StartupDefaultsReplaceOnlyUnknownMouseActions) {
  struct Case {
    const char* value;
    bool kept;
  };
  // An action id must match exactly: case counts, a trailing space is not trimmed, and a key name
  // such as "W" is not an action.
  const Case cases[] = {
      {"none", true},  {"fire", true},   {"reload", true}, {"next_weapon", true}, {"", false},
      {"Fire", false}, {"fire ", false}, {"NONE", false},  {"W", false},          {"unbound", false},
  };
  for (const Case& c : cases) {
    // Setting the option accepts unknown text too; it is ApplyInputStartupDefaults that puts the
    // row's own default back. All buttons get the same value here, so duplicates are allowed to
    // stand.
    for (const KeyBindingRow& row : kMouseBindings) ASSERT_TRUE(kuv::cvar::SetFlagByName(row.option, c.value));
    ApplyInputStartupDefaults();
    for (const KeyBindingRow& row : kMouseBindings) {
      EXPECT_EQ(kuv::cvar::GetFlagByName(row.option), c.kept ? c.value : row.default_key)
          << row.option << " held '" << c.value << "'";
    }
  }
}

TEST_F(InputBindingsTest, ControllerDatabaseBesideTheProgram) {
  enum class Beside { kNothing, kFile, kFolder };
  struct Case {
    const char* what;
    Beside beside;
    bool has_base_folder;
    const char* configured;  // null: left at its default
    bool taken;
  };
  // The file is taken only if it is a regular file, the base folder is known and the option still
  // has its default.
  const Case cases[] = {
      {"regular file", Beside::kFile, true, nullptr, true},
      {"folder of that name", Beside::kFolder, true, nullptr, false},
      {"no file", Beside::kNothing, true, nullptr, false},
      {"no base folder", Beside::kFile, false, nullptr, false},
      {"configured elsewhere", Beside::kFile, true, "C:/pads/mine.txt", false},
  };
  for (const Case& c : cases) {
    test::TempDir folder;
    const std::filesystem::path database = folder.path() / "gamecontrollerdb.txt";
    if (c.beside == Beside::kFile) folder.Write("gamecontrollerdb.txt", "# mappings\n");
    if (c.beside == Beside::kFolder) std::filesystem::create_directory(database);
    // A path chosen in an earlier round would otherwise look like the user's own setting and block
    // the choice.
    kuv::cvar::ResetToDefault("hid_mappings_file");
    if (c.configured) {
      ASSERT_TRUE(kuv::cvar::SetFlagByName("hid_mappings_file", c.configured));
    }
    const std::string before = kuv::cvar::GetFlagByName("hid_mappings_file");

    SelectControllerDatabaseIn(c.has_base_folder ? std::optional(folder.path()) : std::nullopt);

    EXPECT_EQ(kuv::cvar::GetFlagByName("hid_mappings_file"), c.taken ? PathToUtf8(database) : before) << c.what;
  }
}

#ifndef _WIN32
TEST_F(InputBindingsTest, ControllerDatabaseStatusErrorReachesTheCaller) {
  test::TempDir folder;
  // A name of 300 characters is longer than common file systems allow, so the status query fails
  // with an error instead of reporting a missing file. That error must come out as an exception,
  // with the option left as it was.
  const std::filesystem::path unreachable = folder.path() / std::string(300, 'n');
  try {
    SelectControllerDatabaseIn(unreachable);
    FAIL() << "no error";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_NE(std::string(error.what()).find("status"), std::string::npos) << error.what();
  }
  EXPECT_EQ(kuv::cvar::GetFlagByName("hid_mappings_file"), "");
}
#endif

TEST(ProgramBaseFolderTest, IsAnExistingFolder) {
  const auto folder = ProgramBaseFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*folder)) << *folder;
}

TEST_F(InputBindingsTest, ResetKeyBindingsTouchesExactlyTheBindings) {
  std::set<std::string> bindings;
  for (const KeyBindingRow& row : kKeyBindings) bindings.insert(row.option);
  for (const KeyBindingRow& row : kMouseBindings) bindings.insert(row.option);
  // The set would shrink if two rows named the same option, so this also checks that the names are
  // distinct.
  ASSERT_EQ(bindings.size(), 23u);

  // Every option is moved off its default first; otherwise one that the reset wrongly touched
  // would look the same as one it left alone.
  for (const GoldenOption& option : options_) {
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(option.name);
    ASSERT_NE(entry, nullptr) << option.name;
    ASSERT_TRUE(kuv::cvar::SetFlagByName(option.name, OtherValue(*entry))) << option.name;
    ASSERT_TRUE(kuv::cvar::HasNonDefaultValue(option.name)) << option.name;
  }

  ResetKeyBindings();

  for (const GoldenOption& option : options_) {
    // This works in both directions: a binding must be back at its default, and any other option
    // must still be changed.
    EXPECT_EQ(kuv::cvar::HasNonDefaultValue(option.name), !bindings.contains(option.name)) << option.name;
  }
  for (const KeyBindingRow& row : kKeyBindings) EXPECT_EQ(kuv::cvar::GetFlagByName(row.option), row.default_key);
  // Written out here so that a change to the table's own defaults is noticed, which the loop above
  // cannot do.
  EXPECT_EQ(kuv::cvar::GetFlagByName("qel_mouse_left"), "fire");
  EXPECT_EQ(kuv::cvar::GetFlagByName("qel_mouse_right"), "zoom");
  EXPECT_EQ(kuv::cvar::GetFlagByName("qel_mouse_middle"), "next_weapon");
}

}  // namespace
}  // namespace qel

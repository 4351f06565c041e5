/*
 * Checks the registered application options against the golden listing, which the fixture reads
 * into options_ before each test. One group of tests compares registry entries, their order and
 * the binding tables with the listing's lines; the last test sets options by name and looks at the
 * variables behind them. Option values are shared by the whole process, so the checks on defaults
 * rely on the fixture's reset after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/option_type_name.h"
#include "app_options.h"
#include "app_options_golden.h"
#include "kuv/cvar.h"

namespace qel {
namespace {

using test::AppOptionsFixture;
using test::GoldenOption;

// A missing side prints as "?", so an option with only a minimum of 0 reads "range 0..?". The
// stream's default format drops trailing zeros (2.0 gives "2") and keeps six significant digits.
std::string Bound(const std::optional<double>& bound) {
  if (!bound) return "?";
  std::ostringstream out;
  out << *bound;
  return out.str();
}

// The same form as a line of the golden listing.
std::string ListingLine(const kuv::cvar::FlagEntry& entry) {
  // "-" marks an option with neither limit. An allowed list takes precedence over a range, and its
  // values are joined as in "allowed a|b".
  std::string modifier = "-";
  if (!entry.allowed.empty()) {
    modifier = "allowed ";
    for (std::size_t i = 0; i < entry.allowed.size(); ++i) modifier += (i ? "|" : "") + entry.allowed[i];
  } else if (entry.min || entry.max) {
    modifier = "range " + Bound(entry.min) + ".." + Bound(entry.max);
  }
  // Quotes keep an empty string default visible in the listing, as "".
  const std::string default_text =
      entry.type == kuv::cvar::kTypeString ? "\"" + entry.default_value + "\"" : entry.default_value;
  return entry.name + "\t" + test::OptionTypeName(entry.type) + "\t" + entry.category + "\t" + default_text + "\t" + modifier +
         "\t" + entry.description;
}

using AppOptionsTest = AppOptionsFixture;

TEST_F(AppOptionsTest, RegisteredEntriesMatchGoldenListing) {
  for (const GoldenOption& option : options_) {
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(option.name);
    // Stops the test at the first absent option, since the next line dereferences the entry.
    ASSERT_NE(entry, nullptr) << option.name << " is not registered (option unit not linked?)";
    EXPECT_EQ(ListingLine(*entry), option.line);
  }
}

TEST_F(AppOptionsTest, EntriesUseTheStandardShape) {
  for (const GoldenOption& option : options_) {
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(option.name);
    ASSERT_NE(entry, nullptr) << option.name;
    EXPECT_EQ(entry->lifecycle, kuv::cvar::Lifecycle::kLive) << option.name;
    EXPECT_FALSE(entry->debug_only) << option.name;
    EXPECT_EQ(entry->reserved, 0u) << option.name;
    EXPECT_FALSE(entry->reserved_callable) << option.name;
    EXPECT_TRUE(entry->parse && entry->format && entry->on_change) << option.name;
    // Compares the current value, read as text, with the default, so it fails if anything changed
    // the option earlier and did not reset it.
    EXPECT_EQ(kuv::cvar::GetFlagByName(option.name), entry->default_value) << option.name;
    EXPECT_FALSE(kuv::cvar::HasNonDefaultValue(option.name)) << option.name;
  }
}

// The registry lists options in the order they were registered.
TEST_F(AppOptionsTest, RegisteredInListingOrder) {
  std::vector<std::string> expected;
  for (const GoldenOption& option : options_) expected.push_back(option.name);
  std::vector<std::string> listed;
  for (const std::string& name : kuv::cvar::ListFlags()) {
    // The registry may also hold options outside the listing, so those are skipped. An option
    // missing from the registry still fails the test, because the two lists then differ in length.
    if (std::find(expected.begin(), expected.end(), name) != expected.end()) listed.push_back(name);
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(AppOptionsTest, BindingTablesFollowTheListing) {
  // Number of listing lines before the first key binding. An option added ahead of the key rows
  // moves this index; of the 49 lines, 23 are left for the key and mouse rows together.
  constexpr std::size_t kFirstKey = 26;
  constexpr std::size_t kFirstMouse = kFirstKey + kKeyBindings.size();
  // Keeps the indexing in both loops within options_, and leaves no listing line after the mouse
  // rows.
  ASSERT_EQ(kFirstMouse + kMouseBindings.size(), options_.size());
  for (std::size_t i = 0; i < kKeyBindings.size(); ++i) {
    const KeyBindingRow& row = kKeyBindings[i];
    EXPECT_EQ(options_[kFirstKey + i].line, std::string(row.option) + "\tstring\tQELVANE/Keys\t\"" +
                                                row.default_key + "\"\t-\t" + row.label)
        << "key row " << i;
  }
  // Mouse rows are compared by name, category and default only; type and help text are left to the
  // golden comparison. The key rows above must match the whole line.
  for (std::size_t i = 0; i < kMouseBindings.size(); ++i) {
    const KeyBindingRow& row = kMouseBindings[i];
    const std::string& line = options_[kFirstMouse + i].line;
    EXPECT_EQ(options_[kFirstMouse + i].name, row.option);
    EXPECT_NE(line.find(std::string("\tQELVANE\t\"") + row.default_key + "\"\t"), std::string::npos) << line;
    EXPECT_STREQ(row.group, "Mouse");
  }
}

// Each `holds` reads the option's storage function directly, so a set that only changed the
// registry's text would be noticed. The lambdas capture nothing, which lets them convert to plain
// function pointers.
TEST_F(AppOptionsTest, SetByNameReachesTheOptionsOwnStorage) {
  struct Case {
    const char* name;
    const char* text;
    bool (*holds)();
  };
  // Values stay set until the fixture's reset, so order matters: the "settings" row also requires
  // qel_show_settings to be still false and must come before the row that turns it on. 0.75 is
  // exact in binary, so == is sound there.
  const Case cases[] = {
      {"qel_fps_cap", "144", [] { return FLAGS_qel_fps_cap_storage_() == 144; }},
      {"qel_frame_pacer_spin_us", "0", [] { return FLAGS_qel_frame_pacer_spin_us_storage_() == 0; }},
      {"qel_pad_trigger_threshold", "90", [] { return FLAGS_qel_pad_trigger_threshold_storage_() == 90; }},
      {"qel_perf_overlay_detail", "2", [] { return FLAGS_qel_perf_overlay_detail_storage_() == 2; }},
      {"qel_menu_scale", "0.75", [] { return FLAGS_qel_menu_scale_storage_() == 0.75; }},
      {"settings", "true", [] { return FLAGS_settings_storage_() && !FLAGS_qel_show_settings_storage_(); }},
      {"qel_show_settings", "yes", [] { return FLAGS_qel_show_settings_storage_(); }},
      {"qel_rumble", "0", [] { return !FLAGS_qel_rumble_storage_(); }},
      {"qel_menu_pause", "True", [] { return !FLAGS_qel_menu_pause_storage_(); }},
      {"qel_game_path", "D:/Games/Disc", [] { return FLAGS_qel_game_path_storage_() == "D:/Games/Disc"; }},
      {"qel_display_mode", "borderless", [] { return FLAGS_qel_display_mode_storage_() == "borderless"; }},
      {"qel_hud_safe_area", "full", [] { return FLAGS_qel_hud_safe_area_storage_() == "full"; }},
      {"qel_menu_pad_chord", "", [] { return FLAGS_qel_menu_pad_chord_storage_().empty(); }},
      {"qel_pad_remap_p2", "swap_sticks", [] { return FLAGS_qel_pad_remap_p2_storage_() == "swap_sticks"; }},
      {"kbm_reload", "Shift+G, F5", [] { return FLAGS_kbm_reload_storage_() == "Shift+G, F5"; }},
      {"qel_mouse_middle", "none", [] { return FLAGS_qel_mouse_middle_storage_() == "none"; }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(kuv::cvar::SetFlagByName(c.name, c.text)) << c.name;
    EXPECT_TRUE(c.holds()) << c.name << " = " << c.text;
  }
}

}  // namespace
}  // namespace qel

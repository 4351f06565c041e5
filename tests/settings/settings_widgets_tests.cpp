/*
 * Checks the building blocks of the settings pages one at a time: the row layout, focus and footer
 * help, the choice box, the sidebar item and the icon fallback. Each test draws into its own ImGui
 * frames and keeps results in locals that the draw lambda captures, because positions and clicks
 * are known only once a frame has been drawn. Tests that click draw once to learn the item's
 * rectangle, then click its centre.
 */
#include "settings/settings_widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>

#include "test_support/imgui_frames.h"
#include "ui_style/ui_fonts.h"

namespace qel {
namespace {

ImVec2 Centre(ImVec2 min, ImVec2 max) { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }

TEST(SettingsWidgets, TheControlColumnStartsAt42PercentOrAfterALongLabel) {
  test::ImGuiFrames frames;
  SettingsRowContext rows;
  float short_x = 0.0f;
  float long_x = 0.0f;
  float label_end = 0.0f;
  float column = 0.0f;
  frames.Frame([&] {
    // Taken before BeginSettingRow, which moves the cursor to the control column. With 1000 pixels
    // available from x = 8 the column would start at 428.
    column = ImGui::GetCursorPosX() + 0.42f * ImGui::GetContentRegionAvail().x;
    BeginSettingRow(rows, "Short", nullptr);
    short_x = ImGui::GetCursorPosX();
    ImGui::Button("a");
    EndSettingRow(rows, nullptr);
    const char* long_label = "A label far too long for the left part of the row, it goes on and on and on";
    BeginSettingRow(rows, long_label, nullptr);
    long_x = ImGui::GetCursorPosX();
    label_end = ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize(long_label).x;
    ImGui::Button("b");
    EndSettingRow(rows, nullptr);
  });
  EXPECT_FLOAT_EQ(short_x, column);
  EXPECT_GT(long_x, column);
  EXPECT_GT(long_x, label_end);
}

TEST(SettingsWidgets, TheFirstRowTakesFocusOnceAndItsHelpGoesToTheFooter) {
  test::ImGuiFrames frames;
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  SettingsRowContext rows;
  rows.focus_first_row = true;
  bool first = false;
  const auto draw = [&] {
    // Emptied in each frame, so a hint found at the end was written by the last frame and is not
    // left over.
    rows.footer_hint.clear();
    BeginSettingRow(rows, "First", nullptr);
    first = ImGui::Button("one");
    EndSettingRow(rows, "Help of the first row");
    BeginSettingRow(rows, "Second", nullptr);
    ImGui::Button("two");
    EndSettingRow(rows, "Help of the second row");
  };
  frames.Frame(draw);
  // The request is used up by the first row drawn; if it stayed set, the focus would be pulled
  // back to that row in each frame.
  EXPECT_FALSE(rows.focus_first_row);
  // A navigation key makes the focus visible; then the hint is the row's.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_DownArrow, true);
  frames.Frame(draw);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_DownArrow, false);
  frames.Frame(draw);
  frames.Frame(draw);
  EXPECT_FALSE(rows.footer_hint.empty());
  EXPECT_FALSE(first);
}

TEST(SettingsWidgets, TheChoiceBoxOpensWithoutAChange) {
  test::ImGuiFrames frames;
  const std::array<const char*, 3> labels = {"Low", "Medium", "High"};
  int selection = 1;
  bool changed = false;
  ImVec2 box_min;
  ImVec2 box_max;
  const auto draw = [&] {
    // The call stands before `||` so that the box is drawn in each frame, even after a change has
    // been seen.
    changed = SettingCombo("##quality", selection, labels, 0b100) || changed;
    box_min = ImGui::GetItemRectMin();
    box_max = ImGui::GetItemRectMax();
  };
  frames.Frame(draw);
  frames.Click(Centre(box_min, box_max), draw);
  // ImGui names the popup of a combo by its depth, so one opened from a plain window is
  // ##Combo_00.
  ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->Active);
  EXPECT_FALSE(changed);
  EXPECT_EQ(selection, 1);
}

TEST(SettingsWidgets, AnOutOfRangeChoiceShowsNoLabel) {
  test::ImGuiFrames frames;
  const std::array<const char*, 2> labels = {"On", "Off"};
  // There are only two labels, so 7 must neither be used as an index nor be corrected.
  int selection = 7;
  frames.Frame([&] { EXPECT_FALSE(SettingCombo("##switch", selection, labels)); });
  EXPECT_EQ(selection, 7);
}

TEST(SettingsWidgets, TheSidebarItemReportsItsClick) {
  test::ImGuiFrames frames;
  bool clicked = false;
  ImVec2 min;
  ImVec2 max;
  const auto draw = [&] {
    clicked = DrawSidebarItem("##section", "\xEF\x84\x88", "Display", true, 48.0f, 1.0f) || clicked;
    // These calls describe the last item submitted, so they have to come before the heading is
    // drawn.
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
    DrawSectionHeading("Window", {1.0f, 1.0f});
  };
  frames.Frame(draw);
  EXPECT_FALSE(clicked);
  frames.Click(Centre(min, max), draw);
  EXPECT_TRUE(clicked);
}

TEST(SettingsWidgets, AnIconTheFontLacksGivesWayToTheOlderOne) {
  test::ImGuiFrames frames(ImVec2(1280.0f, 720.0f), [](ImFontAtlas& atlas) { LoadInterfaceFonts(atlas); });
  const char* play = "\xEF\x81\x8B";      // in the icon font
  const char* advanced = "\xEF\x9F\x99";  // newer than the icon font
  const char* cogs = "\xEF\x82\x85";
  frames.Frame([&] {
    ImGui::PushFont(UiFonts.body[0]);
    // Comparing `const char*` values compares the pointers: IconOr has to hand back one of its two
    // arguments.
    EXPECT_EQ(IconOr(play, cogs), play);
    EXPECT_EQ(IconOr(advanced, cogs), cogs);
    ImGui::PopFont();
  });
  // UiFonts is shared by the whole program and still refers to fonts of this test's atlas, so it
  // is emptied for the tests that follow.
  UiFonts = {};
}

}  // namespace
}  // namespace qel

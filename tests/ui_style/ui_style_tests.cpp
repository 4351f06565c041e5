/*
 * Checks that applying the interface style multiplies sizes by the scale, leaves alpha, alignment
 * and colours unscaled, and fills the colour table except for one slot.
 */
#include "ui_style/ui_style.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace qel {
namespace {

bool SameColour(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

TEST(UiStyle, ScalesSizesButNotAlphaOrColours) {
  ImGuiStyle style;
  // Taken before the call, as ApplyUiStyle changes the style in place.
  const ImVec2 min_size = style.WindowMinSize;
  // Differs from ImGui's default of left, so the check below shows that the caller's choice
  // survives.
  style.WindowMenuButtonPosition = ImGuiDir_Right;
  ApplyUiStyle(style, 2.0f);
  // Unscaled this is 22, and 22 * 2 = 44.
  EXPECT_EQ(style.WindowPadding.x, 44.0f);
  EXPECT_EQ(style.WindowPadding.y, 40.0f);
  EXPECT_EQ(style.FrameRounding, 12.0f);
  EXPECT_EQ(style.ItemSpacing.x, 24.0f);
  EXPECT_EQ(style.Alpha, 1.0f);
  EXPECT_FLOAT_EQ(style.DisabledAlpha, 0.45f);
  EXPECT_EQ(style.WindowTitleAlign.y, 0.5f);
  EXPECT_EQ(style.ButtonTextAlign.x, 0.5f);
  // Not set here, but still a size.
  EXPECT_EQ(style.WindowMinSize.x, min_size.x * 2.0f);
  EXPECT_EQ(style.WindowMenuButtonPosition, ImGuiDir_Right);
  EXPECT_TRUE(SameColour(style.Colors[ImGuiCol_Text], ImVec4(0.9f, 0.935f, 0.915f, 1.0f)));
  EXPECT_TRUE(SameColour(style.Colors[ImGuiCol_WindowBg], ImVec4(0.047f, 0.071f, 0.063f, 0.965f)));
  EXPECT_TRUE(SameColour(style.Colors[ImGuiCol_TabActive], ImVec4(0.153f, 0.251f, 0.212f, 1.0f)));
  EXPECT_TRUE(SameColour(style.Colors[ImGuiCol_NavHighlight], ImVec4(1.0f, 0.56f, 0.18f, 1.0f)));
}

TEST(UiStyle, SetsEveryColourSlotButTheDropTarget) {
  const ImVec4 marker(0.5f, 0.25f, 0.125f, 0.0625f);
  ImGuiStyle style;
  for (ImVec4& colour : style.Colors) colour = marker;
  ApplyUiStyle(style, 1.0f);
  for (int slot = 0; slot < ImGuiCol_COUNT; ++slot) {
    // Compares two booleans: the marker must survive in the drop target slot and must be gone from
    // the others.
    EXPECT_EQ(SameColour(style.Colors[slot], marker), slot == ImGuiCol_DragDropTarget)
        << ImGui::GetStyleColorName(slot);
  }
}

}  // namespace
}  // namespace qel

/*
 * Writes a fixed set of unscaled sizes into an ImGui style, scales them, and then fills the colour
 * slots from a table. The sizes are assigned outright, so those set here come out the same however
 * often the style is applied. Sizes left to ImGui are multiplied again on each call, so repeated
 * use needs the earlier style put back in between, as UiStyleScope does.
 */
#include "ui_style/ui_style.h"

#include <imgui.h>

namespace qel {
namespace {

// Values are for scale 1. ScaleAllSizes cuts its results to whole units: the window padding of 22
// by 20 becomes 27 by 25 at scale 1.25. Alphas and the text alignments, which are fractions, are
// not scaled.
void SetSizes(ImGuiStyle& style) {
  style.Alpha = 1.0f;
  style.DisabledAlpha = 0.45f;
  style.WindowPadding = ImVec2(22.0f, 20.0f);
  style.WindowRounding = 10.0f;
  // ScaleAllSizes leaves window and popup border widths alone, so these lines stay one unit thick
  // at any scale.
  style.WindowBorderSize = 1.0f;
  style.WindowTitleAlign = ImVec2(0.0f, 0.5f);
  style.ChildRounding = 8.0f;
  style.ChildBorderSize = 0.0f;
  style.PopupRounding = 8.0f;
  style.PopupBorderSize = 1.0f;
  style.FramePadding = ImVec2(12.0f, 8.0f);
  style.FrameRounding = 6.0f;
  style.FrameBorderSize = 0.0f;
  style.ItemSpacing = ImVec2(12.0f, 10.0f);
  style.ItemInnerSpacing = ImVec2(10.0f, 8.0f);
  style.CellPadding = ImVec2(10.0f, 7.0f);
  style.IndentSpacing = 22.0f;
  style.ScrollbarSize = 14.0f;
  // Half of ScrollbarSize, which gives the grab round ends; change the two together.
  style.ScrollbarRounding = 7.0f;
  style.GrabMinSize = 16.0f;
  style.GrabRounding = 6.0f;
  style.TabRounding = 6.0f;
  style.ButtonTextAlign = ImVec2(0.5f, 0.5f);
  style.SelectableTextAlign = ImVec2(0.0f, 0.5f);
  style.SeparatorTextBorderSize = 2.0f;
  style.SeparatorTextPadding = ImVec2(0.0f, 6.0f);
  style.AntiAliasedLines = true;
  style.AntiAliasedFill = true;
}

constexpr ImVec4 kText(0.9f, 0.935f, 0.915f, 1.0f);
constexpr ImVec4 kTextDisabled(0.56f, 0.64f, 0.605f, 1.0f);
// The alpha just below 1 lets 3.5% of what lies behind the window show through.
constexpr ImVec4 kWindowBg(0.047f, 0.071f, 0.063f, 0.965f);
constexpr ImVec4 kPopupBg(0.055f, 0.086f, 0.075f, 0.985f);
constexpr ImVec4 kBorder(0.165f, 0.239f, 0.208f, 1.0f);
constexpr ImVec4 kBorderLight(0.12f, 0.18f, 0.155f, 1.0f);
constexpr ImVec4 kControl(0.09f, 0.133f, 0.118f, 1.0f);
constexpr ImVec4 kControlHovered(0.122f, 0.188f, 0.161f, 1.0f);
constexpr ImVec4 kControlActive(0.153f, 0.251f, 0.212f, 1.0f);
constexpr ImVec4 kTitle(0.031f, 0.047f, 0.041f, 1.0f);
constexpr ImVec4 kGrab(0.2f, 0.3f, 0.26f, 1.0f);
constexpr ImVec4 kAccentDim(0.165f, 0.56f, 0.42f, 1.0f);
constexpr ImVec4 kAccent(0.235f, 0.878f, 0.627f, 1.0f);
// The header shades and kTextSelected repeat kAccent's red, green and blue and differ only in
// alpha, so they tint what is beneath them. A new accent has to be entered in all five constants;
// kAccentDim is a separate opaque shade.
constexpr ImVec4 kHeader(0.235f, 0.878f, 0.627f, 0.16f);
constexpr ImVec4 kHeaderHovered(0.235f, 0.878f, 0.627f, 0.24f);
constexpr ImVec4 kHeaderActive(0.235f, 0.878f, 0.627f, 0.34f);
constexpr ImVec4 kTextSelected(0.235f, 0.878f, 0.627f, 0.3f);
constexpr ImVec4 kHighlight(1.0f, 0.56f, 0.18f, 1.0f);
// With zero alpha nothing is drawn: child windows and plain table rows show the window's own
// background.
constexpr ImVec4 kClear(0.0f, 0.0f, 0.0f, 0.0f);
constexpr ImVec4 kScrollbarBg(0.0f, 0.0f, 0.0f, 0.15f);
// White at 2.5% lightens whatever lies under the row. Over kWindowBg the red channel goes from
// 0.047 to about 0.071.
constexpr ImVec4 kRowAlt(1.0f, 1.0f, 1.0f, 0.025f);
constexpr ImVec4 kNavDim(0.0f, 0.0f, 0.0f, 0.5f);
constexpr ImVec4 kModalDim(0.0f, 0.02f, 0.01f, 0.55f);

// Pairs a colour with its slot by enum name, so the table does not depend on the numeric order of
// ImGui's slots. No slot occurs twice in kColours, so the order of its rows has no effect.
struct SlotColour {
  ImGuiCol slot;
  ImVec4 colour;
};

// ImGui 1.90 names: TabActive (later TabSelected), TabUnfocused (TabDimmed),
// TabUnfocusedActive (TabDimmedSelected), NavHighlight (NavCursor). It has no
// InputTextCursor, TabSelectedOverline or TabDimmedSelectedOverline slot.
constexpr SlotColour kColours[] = {
    {ImGuiCol_Text, kText},
    {ImGuiCol_TextDisabled, kTextDisabled},
    {ImGuiCol_WindowBg, kWindowBg},
    {ImGuiCol_PopupBg, kPopupBg},
    {ImGuiCol_Border, kBorder},
    {ImGuiCol_Separator, kBorder},
    {ImGuiCol_TableBorderStrong, kBorder},
    {ImGuiCol_TableBorderLight, kBorderLight},
    {ImGuiCol_FrameBg, kControl},
    {ImGuiCol_Button, kControl},
    {ImGuiCol_Tab, kControl},
    {ImGuiCol_TabUnfocused, kControl},
    {ImGuiCol_TableHeaderBg, kControl},
    {ImGuiCol_FrameBgHovered, kControlHovered},
    {ImGuiCol_ButtonHovered, kControlHovered},
    {ImGuiCol_TabHovered, kControlHovered},
    {ImGuiCol_FrameBgActive, kControlActive},
    {ImGuiCol_ButtonActive, kControlActive},
    {ImGuiCol_TabActive, kControlActive},
    {ImGuiCol_TabUnfocusedActive, kControlActive},
    {ImGuiCol_TitleBg, kTitle},
    {ImGuiCol_TitleBgActive, kTitle},
    {ImGuiCol_TitleBgCollapsed, kTitle},
    {ImGuiCol_MenuBarBg, kTitle},
    {ImGuiCol_ScrollbarGrab, kGrab},
    {ImGuiCol_ScrollbarGrabHovered, kAccentDim},
    {ImGuiCol_SliderGrab, kAccentDim},
    {ImGuiCol_SeparatorHovered, kAccentDim},
    {ImGuiCol_ResizeGripHovered, kAccentDim},
    {ImGuiCol_ScrollbarGrabActive, kAccent},
    {ImGuiCol_CheckMark, kAccent},
    {ImGuiCol_SliderGrabActive, kAccent},
    {ImGuiCol_SeparatorActive, kAccent},
    {ImGuiCol_ResizeGripActive, kAccent},
    {ImGuiCol_PlotLines, kAccent},
    {ImGuiCol_PlotHistogram, kAccent},
    {ImGuiCol_Header, kHeader},
    {ImGuiCol_HeaderHovered, kHeaderHovered},
    {ImGuiCol_HeaderActive, kHeaderActive},
    {ImGuiCol_TextSelectedBg, kTextSelected},
    {ImGuiCol_PlotLinesHovered, kHighlight},
    {ImGuiCol_PlotHistogramHovered, kHighlight},
    {ImGuiCol_NavHighlight, kHighlight},
    {ImGuiCol_NavWindowingHighlight, kHighlight},
    {ImGuiCol_ChildBg, kClear},
    {ImGuiCol_BorderShadow, kClear},
    {ImGuiCol_ResizeGrip, kClear},
    {ImGuiCol_TableRowBg, kClear},
    {ImGuiCol_ScrollbarBg, kScrollbarBg},
    {ImGuiCol_TableRowBgAlt, kRowAlt},
    {ImGuiCol_NavWindowingDimBg, kNavDim},
    {ImGuiCol_ModalWindowDimBg, kModalDim},
};

}  // namespace

void ApplyUiStyle(ImGuiStyle& style, float scale) {
  SetSizes(style);
  // Has to come after SetSizes, which would otherwise overwrite the scaled values with the
  // unscaled ones.
  style.ScaleAllSizes(scale);
  for (const SlotColour& entry : kColours) style.Colors[entry.slot] = entry.colour;
}

}  // namespace qel

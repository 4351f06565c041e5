#include "settings/settings_widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "settings/pending_settings.h"
#include "settings/settings_colours.h"
#include "ui_style/ui_badge.h"
#include "ui_style/ui_font_push.h"

namespace qel {
namespace {

ImU32 WithAlpha(ImVec4 colour, float alpha) {
  colour.w *= alpha;
  return ImGui::GetColorU32(colour);
}

}  // namespace

const char* IconOr(const char* wanted, const char* fallback) {
  unsigned int code = 0;
  ImTextCharFromUtf8(&code, wanted, nullptr);
  const ImFont* font = ImGui::GetFont();
  const ImFontGlyph* glyph = font != nullptr ? font->FindGlyphNoFallback(static_cast<ImWchar>(code)) : nullptr;
  return glyph != nullptr && glyph->Visible ? wanted : fallback;
}

void DrawSectionHeading(const char* title, UiScalePair scale) {
  {
    const UiFontScope font(UiTextRole::Heading, scale);
    ImGui::TextColored(kSettingsAccent, "%s", title);
  }
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine(start, ImVec2(right, start.y), ImGui::GetColorU32(kSettingsHeadingRule), 1.0f);
  ImGui::Dummy(ImVec2(0.0f, 6.0f * scale.ui_scale));
}

bool DrawSidebarItem(const char* id, const char* icon, const char* label, bool selected, float height, float scale) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable(id, selected, 0, ImVec2(ImGui::GetContentRegionAvail().x, height));
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (selected) {
    list->AddRectFilled(ImVec2(p.x, p.y + 0.18f * height), ImVec2(p.x + 4.0f * scale, p.y + 0.82f * height),
                        ImGui::GetColorU32(kSettingsAccent), 2.0f * scale);
  }
  const float font_size = ImGui::GetFontSize();
  const float y = p.y + (height - font_size) * 0.5f;
  const float icon_x = p.x + 18.0f * scale;
  list->AddText(ImVec2(icon_x, y), selected ? ImGui::GetColorU32(kSettingsAccent) : WithAlpha(kSettingsText, 0.85f),
                icon);
  list->AddText(ImVec2(icon_x + 1.9f * font_size, y), WithAlpha(kSettingsText, selected ? 1.0f : 0.8f), label);
  return clicked;
}

void BeginSettingRow(SettingsRowContext& rows, const char* label, const char* restart_key) {
  ImGui::PushID(label);
  ImGui::BeginGroup();
  const float x0 = ImGui::GetCursorPosX();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  if (restart_key != nullptr) {
    ImGui::SameLine();
    const UiFontScope font(UiTextRole::Small, rows.scale);
    const RestartBadge badge = RestartBadgeFor(restart_key);
    DrawBadge(badge.text, kSettingsWarning, badge.filled, rows.scale.ui_scale);
  }
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(x0 + 0.42f * width, ImGui::GetCursorPosX()));
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (rows.focus_first_row) {
    ImGui::SetKeyboardFocusHere();
    rows.focus_first_row = false;
  }
}

void EndSettingRow(SettingsRowContext& rows, const char* help) {
  if (help != nullptr && ImGui::IsItemFocused() && ImGui::GetIO().NavVisible) rows.footer_hint = help;
  ImGui::EndGroup();
  if (help != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip | ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(26.0f * ImGui::GetFontSize());
    ImGui::TextUnformatted(help);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::PopID();
}

bool SettingCombo(const char* id, int& selection, std::span<const char* const> labels, std::uint64_t disabled,
                  const char* preview) {
  const int count = static_cast<int>(labels.size());
  const int start = selection;
  const char* shown = preview;
  if (shown == nullptr) shown = start >= 0 && start < count ? labels[static_cast<std::size_t>(start)] : "";
  if (!ImGui::BeginCombo(id, shown, ImGuiComboFlags_HeightLarge)) return false;
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    const bool off = i < 64 && ((disabled >> i) & 1u) != 0;
    ImGui::BeginDisabled(off);
    if (ImGui::Selectable(labels[static_cast<std::size_t>(i)], i == start)) {
      selection = i;
      changed = changed || i != start;
    }
    if (i == start) ImGui::SetItemDefaultFocus();
    ImGui::EndDisabled();
  }
  ImGui::EndCombo();
  return changed;
}

}  // namespace qel

#include "settings/settings_page_rows.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "settings/pending_settings.h"
#include "settings/setting_requires_restart.h"
#include "settings/settings_colours.h"
#include "settings/settings_controls_choices.h"
#include "settings/settings_row_values.h"
#include "ui_style/ui_font_push.h"

namespace qel {

bool ChoiceRow(SettingsRowContext& rows, const char* label, const char* restart_key, int& selection,
               std::span<const char* const> labels, const char* help, std::uint64_t disabled, const char* preview) {
  BeginSettingRow(rows, label, restart_key);
  const bool changed = SettingCombo("##choice", selection, labels, disabled, preview);
  EndSettingRow(rows, help);
  return changed;
}

bool CheckboxRow(SettingsRowContext& rows, const char* label, const char* option, const char* help) {
  const bool restart = SettingRequiresRestart(option);
  BeginSettingRow(rows, label, restart ? option : nullptr);
  bool on = SettingIsOn(ReadSettingValue(option));
  const bool toggled = ImGui::Checkbox("##check", &on);
  if (toggled) StageSetting(option, SettingBool(on));
  EndSettingRow(rows, help);
  return toggled;
}

void PercentRow(SettingsRowContext& rows, const char* label, const char* option, const char* help) {
  BeginSettingRow(rows, label, nullptr);
  int value = PercentRowValue(LiveSettingValue(option));
  const char* format = PercentRowFormat(value);
  if (ImGui::SliderInt("##percent", &value, 0, 90, format, ImGuiSliderFlags_AlwaysClamp)) {
    ApplySettingNow(option, std::to_string(value));
  }
  EndSettingRow(rows, help);
}

void DimmedBodyText(UiScalePair scale, const char* text) {
  const UiFontScope font(UiTextRole::Small, scale);
  // Wrapped at the page's right edge: a long note would run off it.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextDisabled("%s", text);
  ImGui::PopTextWrapPos();
}

void WarningBodyText(UiScalePair scale, const char* text) {
  const UiFontScope font(UiTextRole::Small, scale);
  ImGui::PushStyleColor(ImGuiCol_Text, kSettingsWarning);
  ImGui::TextWrapped("%s  %s", kWarningIcon, text);
  ImGui::PopStyleColor();
}

bool BeginEditorTable(const char* id, std::span<const EditorTableColumn, 3> columns) {
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                     ImGuiTableFlags_PadOuterX | ImGuiTableFlags_SizingStretchProp;
  if (!ImGui::BeginTable(id, 3, kFlags)) return false;
  for (const EditorTableColumn& column : columns) {
    ImGui::TableSetupColumn(column.name, ImGuiTableColumnFlags_WidthStretch, column.weight);
  }
  ImGui::TableHeadersRow();
  return true;
}

bool EditorRowHovered(float top) {
  const float bottom = ImGui::GetItemRectMax().y;
  const float mouse = ImGui::GetIO().MousePos.y;
  return ImGui::IsWindowHovered() && mouse >= top && mouse < bottom;
}

}  // namespace qel

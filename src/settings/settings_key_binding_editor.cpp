/*
 * Draws the key and mouse binding table, reading live settings each frame and writing changes at
 * once instead of staging them. Set and Add do not read a key themselves: they mark an option in
 * the shared capture state, and the row shows a prompt until that mark is cleared. The same state
 * keeps other rows' buttons disabled meanwhile, so one capture runs at a time.
 */
#include <imgui.h>

#include <string>
#include <string_view>

#include "app_options.h"
#include "keys/key_list_text.h"
#include "settings/pending_settings.h"
#include "settings/settings_binding_editors.h"
#include "settings/settings_colours.h"
#include "settings/settings_controls_choices.h"
#include "settings/settings_page_host.h"
#include "settings/settings_page_rows.h"
#include "settings/settings_row_values.h"

namespace qel {
namespace {

// Clears the pad capture index so that key and pad capture are not both marked. The replace flag
// separates Set from Add and belongs to the option stored beside it.
void StartKeyCapture(SettingsPageHost& host, const char* option, bool replace) {
  host.capture.pad_capture_index = -1;
  host.capture.capture_option = option;
  host.capture.capture_replaces = replace;
}

bool DrawKeyBindingRow(SettingsPageHost& host, const KeyBindingRow& row, const KeyConflict* conflict) {
  const std::string value = LiveSettingValue(row.option);
  const bool capturing_this = host.capture.capture_option == row.option;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  // Taken before any cell is drawn, because the hover test at the end needs the row's upper edge.
  const float top = ImGui::GetCursorScreenPos().y;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(row.label);
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  if (capturing_this) {
    ImGui::TextColored(kSettingsWarning, "Press a key (Esc cancels)");
  } else {
    const std::string text = FormatKeyList(value);
    if (value.empty()) {
      ImGui::TextDisabled("%s", text.c_str());
    } else {
      ImGui::TextUnformatted(text.c_str());
    }
    if (conflict != nullptr) {
      ImGui::SameLine();
      ImGui::TextColored(kSettingsError, "%s", kWarningIcon);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) {
        ImGui::SetTooltip("%s is also bound to %s", conflict->key.c_str(), conflict->other_label.c_str());
      }
    }
  }
  ImGui::TableNextColumn();
  // Every row has buttons with the same labels; the option name keeps their ImGui IDs apart.
  ImGui::PushID(row.option);
  // The capturing row stays enabled so that its Cancel button works. Its Add button works too and
  // turns a running Set into an Add.
  const bool idle = capturing_this || (host.capture.pad_capture_index < 0 && host.capture.capture_option.empty());
  ImGui::BeginDisabled(!idle);
  if (ImGui::Button(capturing_this ? "Cancel" : "Set")) {
    if (capturing_this) {
      host.capture.capture_option.clear();
    } else {
      StartKeyCapture(host, row.option, true);
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Add")) StartKeyCapture(host, row.option, false);
  ImGui::SameLine();
  // Nested inside the outer disabled block, so each needs its own EndDisabled. An inner false does
  // not re-enable a row the outer block has disabled.
  ImGui::BeginDisabled(value.empty());
  if (ImGui::Button("Clear")) ApplySettingNow(row.option, "");
  ImGui::EndDisabled();
  ImGui::EndDisabled();
  ImGui::PopID();
  return EditorRowHovered(top);
}

void DrawMouseButtonRow(const KeyBindingRow& row) {
  // Built once on the first call. It reads 13 entries of kMouseActions, so the size here must
  // follow that table.
  static const auto labels = [] {
    std::array<const char*, 13> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kMouseActions[i].label;
    return names;
  }();
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(row.label);
  ImGui::TableNextColumn();
  ImGui::PushID(row.option);
  int selection = MouseActionEntry(LiveSettingValue(row.option));
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (SettingCombo("##mouse", selection, labels)) {
    ApplySettingNow(row.option, kMouseActions[static_cast<std::size_t>(selection)].id);
  }
  ImGui::PopID();
  // Steps into the third column and leaves it empty, as mouse rows have no buttons.
  ImGui::TableNextColumn();
}

}  // namespace

void DrawKeyBindings(SettingsPageHost& host, bool kbm_on) {
  const UiScalePair scale = host.rows.scale;
  ImGui::Dummy(ImVec2(0.0f, 4.0f * scale.ui_scale));
  DrawSectionHeading("Key bindings", scale);
  // The flag changes only this text; the rows below can be edited either way.
  DimmedBodyText(scale, kbm_on ? "Bindings apply immediately. Set replaces a binding, Add gives an action a second key."
                               : "Turn on keyboard and mouse above to use these.");
  const bool manual_reload = SettingIsOn(LiveSettingValue("qel_manual_reload"));
  KeyConflictTable& conflicts = host.state.key_conflicts;
  // Must run before the rows are drawn, since each one looks up its conflict in this table.
  conflicts.Update(KeyConflictList(manual_reload));

  constexpr EditorTableColumn kColumns[] = {{"Action", 0.38f}, {"Bound to", 0.3f}, {"", 0.32f}};
  if (BeginEditorTable("##key_bindings", kColumns)) {
    std::string_view group;
    for (const KeyBindingRow& row : kKeyBindings) {
      // A heading is drawn whenever the group name changes, so rows of one group must be adjacent
      // in kKeyBindings or the heading appears twice.
      if (group != row.group) {
        group = row.group;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextColored(kSettingsAccent, "%s", row.group);
      }
      const bool reload = std::string_view(row.option) == "kbm_reload";
      // With manual reload off, the row stays visible but disabled and without a conflict mark,
      // and its tooltip names the setting that enables it.
      if (reload && !manual_reload) {
        ImGui::BeginDisabled(true);
        const bool hovered = DrawKeyBindingRow(host, row, nullptr);
        ImGui::EndDisabled();
        if (hovered) {
          ImGui::SetTooltip("Turn on Manual reload under Gameplay additions to use this key.");
        }
      } else {
        DrawKeyBindingRow(host, row, conflicts.Find(row.option));
      }
    }
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextColored(kSettingsAccent, "Mouse buttons");
    for (const KeyBindingRow& row : kMouseBindings) DrawMouseButtonRow(row);
    ImGui::EndTable();
  }
  const std::string reset = std::string(kResetIcon) + "  Reset bindings to defaults";
  if (ImGui::Button(reset.c_str())) {
    // Ends a waiting key capture first, so it does not carry on over the restored defaults.
    host.capture.capture_option.clear();
    // The application's own reset takes precedence; ResetKeyBindings runs only when no callback
    // was given.
    if (host.callbacks.reset_key_bindings) {
      host.callbacks.reset_key_bindings();
    } else {
      ResetKeyBindings();
    }
  }
}

}  // namespace qel

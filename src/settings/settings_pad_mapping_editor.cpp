/*
 * Draws the controller mapping section for one player at a time and runs its button captures. Each
 * frame DrawPadMapping loads the selected player's record into a local copy, lets the checkboxes
 * and table rows edit it, and stores the whole record as soon as something changes. A Set button
 * only records the start of a capture in the host; StepPagePadCapture then advances it against the
 * latest pad state, and the rows show the countdown while it runs.
 */
#include <imgui.h>

#include <array>
#include <cfloat>
#include <string>

#include <fmt/format.h>

#include "settings/pending_settings.h"
#include "settings/settings_binding_editors.h"
#include "settings/settings_colours.h"
#include "settings/settings_page_host.h"
#include "settings/settings_page_rows.h"
#include "settings/settings_pad_capture.h"
#include "settings/settings_row_values.h"
#include "ui_style/ui_font_push.h"

namespace qel {
namespace {

constexpr std::array<const char*, 2> kPlayerLabels = {"Player 1 (first controller)", "Player 2 (second controller)"};

// A non-empty capture_option counts as a running capture too, so a row cannot start a second one
// beside it.
bool CapturesRunning(const SettingsPageHost& host) {
  return host.capture.pad_capture_index >= 0 || !host.capture.capture_option.empty();
}

// ImGui edits a bool while the record keeps bytes, so the flag goes through a local. It is written
// back on a toggle only, which leaves an untouched byte exactly as loaded.
bool FlagCheckbox(const char* label, std::uint8_t& flag) {
  bool on = flag != 0;
  const bool toggled = ImGui::Checkbox(label, &on);
  if (toggled) flag = on ? 1 : 0;
  return toggled;
}

// Draws one table row and returns whether the mouse is over it, measured from the row's top edge.
// The remap is the caller's copy, so a change made here shows in what is drawn after it in the
// same frame.
bool DrawPadMappingRow(SettingsPageHost& host, PadRemap& remap, int slot) {
  const bool capturing_this =
      host.capture.pad_capture_index == slot && host.state.pad_capture_player == host.state.selected_player;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  const float top = ImGui::GetCursorScreenPos().y;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(PadSlotLabel(slot));
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  if (capturing_this) {
    const int left = PadCaptureSecondsLeft(host.state.pad_capture_start, ImGui::GetTime());
    ImGui::TextColored(kSettingsWarning, "Press a button (%d s, Esc cancels)", left);
  } else {
    const PadCell cell = PadMappingCell(remap, slot);
    if (cell.look == PadCellLook::kUnbound) {
      ImGui::TextDisabled("%s", cell.text.c_str());
    } else if (cell.look == PadCellLook::kChanged) {
      ImGui::TextColored(kSettingsWarning, "%s", cell.text.c_str());
    } else {
      ImGui::TextUnformatted(cell.text.c_str());
    }
  }
  ImGui::TableNextColumn();
  // The Set and Clear labels repeat in every row; the slot in the ID stack keeps their ImGui IDs
  // apart.
  ImGui::PushID(slot);
  const bool idle = capturing_this || !CapturesRunning(host);
  if (capturing_this) {
    if (ImGui::Button("Cancel")) host.capture.pad_capture_index = -1;
  } else {
    const bool no_pad = !host.pad_connected;
    ImGui::BeginDisabled(!idle || no_pad);
    if (ImGui::Button("Set")) BeginPadCapture(host, slot);
    ImGui::EndDisabled();
    // A disabled item normally reports no hover, so the flag is needed for the tooltip that
    // explains why Set is greyed out.
    if (no_pad && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      ImGui::SetTooltip("Connect a controller to set a button.");
    }
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!idle || PadRemapSlot(remap, slot) == kUnbound);
  if (ImGui::Button("Clear")) {
    PadRemapSlot(remap, slot) = kUnbound;
    StorePadRemap(host.state.selected_player, remap);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  return EditorRowHovered(top);
}

}  // namespace

// Clears capture_option first, so that the pad capture is the only one running. The player is
// copied at the start because the press is stored under pad_capture_player, not under whatever is
// selected later.
void BeginPadCapture(SettingsPageHost& host, std::int32_t slot) {
  host.capture.capture_option.clear();
  host.capture.pad_capture_index = slot;
  host.state.pad_capture_player = host.state.selected_player;
  host.state.pad_capture_start = ImGui::GetTime();
  // The button that clicked Set may still be down; listed as held, it cannot be taken as the
  // answer until it is released and pressed again.
  host.state.pad_capture_held = HeldPadSlots(host.latest_pad);
}

// Does nothing while the index is negative. The index and held mask are passed by reference, so
// the step ends the capture in the host itself.
void StepPagePadCapture(SettingsPageHost& host) {
  StepPadCapture(host.capture.pad_capture_index, host.state.pad_capture_player, host.state.pad_capture_start,
                 host.state.pad_capture_held, host.latest_pad, ImGui::GetTime(), host.pads);
}

void DrawPadMapping(SettingsPageHost& host) {
  const UiScalePair scale = host.rows.scale;
  ImGui::Dummy(ImVec2(0.0f, 4.0f * scale.ui_scale));
  DrawSectionHeading("Controller mapping", scale);
  DimmedBodyText(scale, "Which controller button drives each game control. Set, then press the button. Setting a "
                        "button another control uses swaps the two. Applies immediately.");

  const bool capturing = host.capture.pad_capture_index >= 0;
  int player = host.state.selected_player == 1 ? 1 : 0;
  BeginSettingRow(host.rows, "Player", nullptr);
  // Locked during a capture so that the table keeps showing the player whose button is being set.
  ImGui::BeginDisabled(capturing);
  if (SettingCombo("##player", player, kPlayerLabels)) host.state.selected_player = player == 1 ? 1 : 0;
  ImGui::EndDisabled();
  EndSettingRow(host.rows, "Each player has a mapping of their own. Player 2 is for split screen.");

  // Loaded after the combo, so a change of player shows the new player's record in the same frame.
  PadRemap remap = LoadPadRemap(host.state.selected_player);
  bool toggled = false;
  BeginSettingRow(host.rows, "Swap sticks", nullptr);
  // The |= calls FlagCheckbox each time; a short-circuiting || would stop drawing the later boxes
  // once one was toggled.
  toggled |= FlagCheckbox("##swap", remap.swap_sticks);
  EndSettingRow(host.rows, "The left stick aims and the right stick moves.");
  BeginSettingRow(host.rows, "Invert left stick", nullptr);
  toggled |= FlagCheckbox("Horizontal##lx", remap.invert_lx);
  ImGui::SameLine();
  toggled |= FlagCheckbox("Vertical##ly", remap.invert_ly);
  EndSettingRow(host.rows, "Reverse the stick the game uses as its left stick (after swapping).");
  BeginSettingRow(host.rows, "Invert right stick", nullptr);
  toggled |= FlagCheckbox("Horizontal##rx", remap.invert_rx);
  ImGui::SameLine();
  toggled |= FlagCheckbox("Vertical##ry", remap.invert_ry);
  EndSettingRow(host.rows, "Reverse the stick the game uses as its right stick (after swapping). Vertical inverts "
                           "aim.");
  if (toggled) StorePadRemap(host.state.selected_player, remap);

  constexpr EditorTableColumn kColumns[] = {{"Game control", 0.38f}, {"Controller button", 0.34f}, {"", 0.28f}};
  if (BeginEditorTable("##pad_mapping", kColumns)) {
    for (int slot = 0; slot < 16; ++slot) DrawPadMappingRow(host, remap, slot);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextColored(kSettingsAccent, "Extra actions");
    const bool manual_reload = SettingIsOn(LiveSettingValue("qel_manual_reload"));
    ImGui::BeginDisabled(!manual_reload);
    // ImGui's disabled state nests, so the row's own BeginDisabled calls cannot re-enable its
    // buttons inside this block.
    const bool hovered = DrawPadMappingRow(host, remap, kReloadRemapSlot);
    ImGui::EndDisabled();
    if (!manual_reload && hovered) {
      ImGui::SetTooltip("Turn on Manual reload under Gameplay additions to use this.");
    }
    ImGui::EndTable();
  }

  const std::string idle = UnmappedPadButtons(remap);
  if (!idle.empty()) WarningBodyText(scale, ("Buttons that do nothing: " + idle).c_str());

  const std::string reset = std::string(kResetIcon) + "  Reset controller mapping to defaults";
  if (ImGui::Button(reset.c_str())) {
    // A capture left running would write its button into the freshly reset record.
    host.capture.pad_capture_index = -1;
    StorePadRemap(host.state.selected_player, PadRemap{});
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) {
    ImGui::SetTooltip("Every button back to itself for this player, sticks unswapped and uninverted.");
  }
}

}  // namespace qel

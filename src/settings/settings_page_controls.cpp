/*
 * Draws the controls page from top to bottom: controller choice, dead zones, button mapping,
 * manual reload, then keyboard and mouse. Combo rows follow one pattern: turn the setting's text
 * into an entry index, draw, and write the entry's value back only when the user picks one. Most
 * of these writes apply at once, but the controller API is staged. Switches such as manual reload
 * and keyboard input are read live each frame and grey out the rows that depend on them.
 */
#include <imgui.h>

#include <array>
#include <string>

#include "kuv/cvar.h"
#include "settings/pending_settings.h"
#include "settings/settings_controls_choices.h"
#include "settings/settings_page_host.h"
#include "settings/settings_page_rows.h"
#include "settings/settings_pad_sources.h"
#include "settings/settings_row_values.h"
#include "ui_style/ui_font_push.h"

namespace qel {
namespace {

// Copies only the label pointers, so the label text must outlive the result. Callers keep the
// result in a function-local static, which builds it once instead of every frame.
template <std::size_t N>
std::array<const char*, N> Labels(const std::array<ChoiceEntry, N>& entries) {
  std::array<const char*, N> labels{};
  for (std::size_t i = 0; i < N; ++i) labels[i] = entries[i].label;
  return labels;
}

// Reads through ReadSettingValue and writes through StageSetting, unlike the rows that use the
// live value, because a new back end needs a restart. If the setting is not registered the combo
// is still drawn, but disabled.
void DrawControllerApi(SettingsPageHost& host) {
  const bool registered = kuv::cvar::GetFlagInfo("input_backend") != nullptr;
  int selection = ControllerApiEntry(ReadSettingValue("input_backend"));
  static const auto labels = Labels(kControllerApiEntries);
  BeginSettingRow(host.rows, "Controller API", registered ? "input_backend" : nullptr);
  ImGui::BeginDisabled(!registered);
  const bool changed = SettingCombo("##api", selection, labels);
  ImGui::EndDisabled();
  EndSettingRow(host.rows,
                "How the game talks to controllers. SDL handles most controllers (Xbox, PlayStation, Switch Pro and "
                "others). XInput talks to Xbox-compatible controllers directly, up to four. Both support plugging "
                "controllers in and out, vibration, remapping and the dead zones below. Takes effect after a "
                "restart.");
  if (changed) StageSetting("input_backend", kControllerApiEntries[static_cast<std::size_t>(selection)].value);
}

// Asks for the active back end rather than the chosen setting, so a choice that waits for a
// restart does not change this text. The pad list is the one kept by the navigator's last update;
// nothing is polled here.
void DrawConnectedControllers(SettingsPageHost& host) {
  const PadBackend backend = ActiveInputBackend();
  const std::string text = ConnectedControllersText(backend, host.pads.pads());
  if (backend == PadBackend::kNone || host.pads.pads().empty()) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", text.c_str());
  } else {
    ImGui::AlignTextToFramePadding();
    ImGui::TextWrapped("%s", text.c_str());
  }
}

void DrawChord(SettingsPageHost& host) {
  ChordChoice choice = MenuChordChoice(LiveSettingValue("qel_menu_pad_chord"));
  // A non-empty preview stands for a chord that matches no entry. It is shown as the combo's text,
  // and the stored chord stays as it is until the user picks an entry.
  const bool custom = !choice.preview.empty();
  static const auto labels = Labels(kMenuChordEntries);
  int selection = choice.selection;
  BeginSettingRow(host.rows, "Open this menu with", nullptr);
  bool picked = SettingCombo("##chord", selection, labels, 0, custom ? choice.preview.c_str() : nullptr);
  EndSettingRow(host.rows,
                "The controller buttons that open this menu, held together. These are the physical buttons, "
                "before any remapping below. The game does not see them once the second one is down. F1 always "
                "works on the keyboard.");
  if (picked) ApplySettingNow("qel_menu_pad_chord", kMenuChordEntries[static_cast<std::size_t>(selection)].value);
}

void DrawReloadButton(SettingsPageHost& host, bool manual_reload) {
  const std::string value = LiveSettingValue("qel_manual_reload_pad");
  int selection = ChoiceEntryFor(kReloadPadEntries, value);
  // A negative selection means the stored value is not in the table. The text is held in a local
  // because the combo gets only a pointer to it.
  const std::string custom = selection < 0 ? CustomValueText(value) : std::string();
  static const auto labels = Labels(kReloadPadEntries);
  // Opened before the row and closed after it, so the row's label and help are drawn disabled
  // together with the combo.
  ImGui::BeginDisabled(!manual_reload);
  BeginSettingRow(host.rows, "Reload on the controller", nullptr);
  const bool picked = SettingCombo("##reload_pad", selection, labels, 0, selection < 0 ? custom.c_str() : nullptr);
  EndSettingRow(host.rows,
                "Used while Controller mapping > Extra actions > Reload is unbound; mapping a button there replaces "
                "it. Clicking the right stick does nothing else in the game, so it stays with the game as well. If "
                "the F1 menu opens with both sticks, a reload needs a short tap of the right stick on its own. A "
                "button the game's own controller settings give to an action is left to that action.");
  ImGui::EndDisabled();
  // Indexed only after a pick: the -1 of a custom value would turn into a huge index in the cast.
  if (picked) ApplySettingNow("qel_manual_reload_pad", kReloadPadEntries[static_cast<std::size_t>(selection)].value);
}

void DrawMouseRows(SettingsPageHost& host, bool kbm_on) {
  ImGui::BeginDisabled(!kbm_on);
  CheckboxRow(host.rows, "Aim with the mouse", "qel_kbm_mouse_look",
              "Turn and aim with mouse movement. The cursor is captured while you play and freed in this menu.");
  CheckboxRow(host.rows, "Invert vertical aim", "qel_kbm_invert_y", "Moving the mouse forward looks down.");
  BeginSettingRow(host.rows, "Mouse sensitivity", nullptr);
  float sensitivity = static_cast<float>(SettingDouble(LiveSettingValue("qel_kbm_sensitivity"), 1.0));
  // AlwaysClamp also limits numbers typed in with Ctrl+click, which a slider otherwise lets past
  // its ends.
  if (ImGui::SliderFloat("##sensitivity", &sensitivity, 0.1f, 5.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp)) {
    // Applied on each change while dragging, so the new speed does not wait for the mouse button
    // to be released.
    ApplySettingNow("qel_kbm_sensitivity", SettingFloatText(sensitivity));
  }
  EndSettingRow(host.rows, "How far the view turns per mouse movement. 1.00 is 0.05 degrees per count; zoomed "
                           "weapons scale it down further.");
  ImGui::EndDisabled();
}

}  // namespace

void DrawControlsPage(SettingsPageHost& host) {
  DrawSectionHeading("Controller", host.rows.scale);
  DrawControllerApi(host);
  BeginSettingRow(host.rows, "Connected", nullptr);
  DrawConnectedControllers(host);
  EndSettingRow(host.rows,
                "Controllers can be plugged in and out at any time. The first controller connected plays as player "
                "1, the next as player 2, and each keeps its player until it is unplugged.");
  DrawChord(host);
  CheckboxRow(host.rows, "Vibration", "qel_rumble", "Controller rumble. Applies immediately.");

  DrawSectionHeading("Sticks and triggers", host.rows.scale);
  PercentRow(host.rows, "Left stick dead zone", "qel_pad_left_deadzone",
             "Stick travel from the centre that is ignored, for a stick that drifts. The rest of the travel is "
             "stretched so the stick still reaches full speed. Off leaves only the game's own dead zone.");
  PercentRow(host.rows, "Right stick dead zone", "qel_pad_right_deadzone",
             "Stick travel from the centre that is ignored, for a stick that drifts or aim that creeps. The rest of "
             "the travel is stretched so the stick still reaches full speed.");
  PercentRow(host.rows, "Trigger threshold", "qel_pad_trigger_threshold",
             "How far a trigger must be pulled before it counts. The rest of the pull is stretched to the full "
             "range.");
  // This section draws its own Reload row and reads qel_manual_reload itself, so it needs nothing
  // from the checkbox further down.
  DrawPadMapping(host);

  DrawSectionHeading("Gameplay additions", host.rows.scale);
  CheckboxRow(host.rows, "Manual reload (not in original game)", "qel_manual_reload",
              "Qelvane only reloads when a magazine runs dry. This adds a Reload key (default G, under Key bindings) "
              "and a controller button (below) that start the current weapon's reload early, exactly as an empty "
              "magazine would: the full reload time, the reload gauge, then a full magazine. Rounds left in the "
              "magazine are replaced, not added. Does nothing with a full magazine, during a reload or a burst, in "
              "vehicles, or for weapons that never reload or refill at once (grenades), nor while C-bombs or sentry "
              "guns are still deployed. Off, the Reload key and button do nothing and the game gets every button as "
              "before. Applies immediately.");
  // Read after the checkbox row above has been drawn, and from the live value rather than from a
  // staged one.
  DrawReloadButton(host, SettingIsOn(LiveSettingValue("qel_manual_reload")));

  DrawSectionHeading("Keyboard and mouse", host.rows.scale);
  CheckboxRow(host.rows, "Keyboard and mouse", "qel_kbm",
              "Play with keyboard and mouse. The controller keeps working alongside. Uses the game's Technical "
              "control type.");
  // The rows below follow the live value until a restart applies it.
  const bool kbm_on = SettingIsOn(LiveSettingValue("qel_kbm"));
  // One reading is shared by both calls, so the mouse rows and the key bindings cannot disagree
  // within a frame.
  DrawMouseRows(host, kbm_on);
  DrawKeyBindings(host, kbm_on);
}

}  // namespace qel

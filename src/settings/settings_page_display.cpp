/*
 * Draws the rows for display mode, window size, aspect ratio, HUD area, scaling filter and menu
 * size. A row turns the current value into an index into its labels and acts when the user picks
 * another. Mode and window size go out through optional hooks in the host, the aspect ratio is
 * staged as a group of options, and the other three are applied at once. What has to survive
 * between frames, the typed custom size and a running slider drag, sits in host.state.
 */
#include <imgui.h>

#include <array>
#include <cfloat>
#include <span>
#include <string>
#include <vector>

#include "kuv/cvar.h"
#include "settings/pending_settings.h"
#include "settings/setting_value.h"
#include "settings/settings_display_choices.h"
#include "settings/settings_page_host.h"
#include "settings/settings_page_rows.h"

namespace qel {
namespace {

constexpr std::array<const char*, 2> kDisplayModeLabels = {"Windowed", "Borderless fullscreen"};
constexpr std::array<const char*, 4> kAspectLabels = {"Fill window (Hor+ / Vert+)", "Fill window (Hor+ only)",
                                                      "16:9 letterbox", "16:9 stretched"};
constexpr std::array<const char*, 2> kHudLabels = {"16:9 area", "Full frame (stretched)"};
constexpr std::array<const char*, 2> kFilterLabels = {"Sharp (automatic)", "Bilinear"};


void DrawDisplayMode(SettingsPageHost& host) {
  // Kept apart from the selection, which the row overwrites, because the revert below needs the
  // mode that was set before the pick.
  const int before = DisplayModeEntry(LiveSettingValue("qel_display_mode"));
  int selection = before;
  if (!ChoiceRow(host.rows, "Display mode", nullptr, selection, kDisplayModeLabels,
                 "Windowed runs in a normal window. Borderless fullscreen covers the whole screen without changing "
                 "the monitor's resolution. You will be asked to keep the change.")) {
    return;
  }
  // With no hook a pick has no effect, and no prompt appears either.
  if (!host.apply_display_mode) return;
  host.apply_display_mode(kDisplayModeValues[selection]);
  if (host.begin_keep_display_prompt) {
    const std::string previous = kDisplayModeValues[before];
    // The revert may run in a later frame, so it captures copies of the hook and the old mode
    // rather than a reference to the host, which describes one frame.
    auto apply = host.apply_display_mode;
    host.begin_keep_display_prompt("Display mode changed.", [apply, previous] { apply(previous); });
  }
}

void DrawWindowSize(SettingsPageHost& host) {
  const WindowSize configured = ConfiguredWindowSize();
  // Only sizes that fit the window's display; a configured size past it
  // shows as "Custom".
  const WindowSize display = host.callbacks.display_size ? host.callbacks.display_size() : WindowSize{};
  // These are indices into kWindowSizeEntries, filtered by display size. The combo's selection is
  // a position in this shorter list, so the two must not be mixed.
  const std::vector<int> entries = WindowSizeEntriesFor(display.width, display.height);
  std::vector<const char*> labels;
  for (const int entry : entries) labels.push_back(kWindowSizeEntries[entry].label);
  const int configured_entry = WindowSizeEntryFor(configured.width, configured.height);
  // Starts on the last entry, which stays selected if the configured entry was filtered out. With
  // entries {0, 1, 5} and configured entry 5 the loop gives selection 2, and entries[2] leads back
  // to 5.
  int selection = static_cast<int>(entries.size()) - 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == configured_entry) selection = static_cast<int>(i);
  }
  // In windowed mode a size applies at once: no restart badge then.
  const char* restart_key = WindowSizeAppliesNow(host.callbacks) ? nullptr : "window_size";
  if (ChoiceRow(host.rows, "Window size", restart_key, selection, labels,
                "The window's size. In windowed mode the window resizes now and the picture is fitted into it; "
                "the game renders in the new shape after a restart.")) {
    const int chosen = entries[static_cast<std::size_t>(selection)];
    if (chosen == kCustomWindowSizeEntry) {
      // Picking Custom resizes nothing yet. It fills the two fields with the configured size and
      // opens them for editing.
      host.state.custom_window_size = configured;
      host.state.custom_window_open = true;
    } else if (host.set_window_size) {
      host.set_window_size(kWindowSizeEntries[chosen].width, kWindowSizeEntries[chosen].height);
    }
  }
  // Tested after the combo has been handled, so a pick of Custom made in this frame already
  // counts.
  if (!ShowCustomWindowSize(entries[static_cast<std::size_t>(selection)], host.state.custom_window_open)) return;

  BeginSettingRow(host.rows, "Custom size", nullptr);
  WindowSize& size = host.state.custom_window_size;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float third = (ImGui::GetContentRegionAvail().x - 2.0f * spacing) / 3.0f;
  const float x_width = ImGui::CalcTextSize("x").x;
  // Both fields give up half of the "x" and one gap, which leaves the button a full third. With
  // 316 available, gaps of 8 and an "x" of 7, a third is 100 and a field 92.5; fields, "x" and
  // three gaps take 216, leaving 100.
  ImGui::SetNextItemWidth(third - 0.5f * (x_width + spacing));
  ImGui::InputInt("##width", &size.width, 0, 0);
  ImGui::SameLine();
  ImGui::TextDisabled("x");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(third - 0.5f * (x_width + spacing));
  ImGui::InputInt("##height", &size.height, 0, 0);
  ImGui::SameLine();
  // Computed after both inputs, so the button follows what was typed in this same frame.
  const bool applies = CustomWindowSizeApplies(size.width, size.height, configured.width, configured.height);
  ImGui::BeginDisabled(!applies);
  if (ImGui::Button("Apply", ImVec2(-FLT_MIN, 0.0f)) && host.set_window_size) {
    host.set_window_size(size.width, size.height);
  }
  ImGui::EndDisabled();
  EndSettingRow(host.rows, "Any size from 640 x 480.");
}

void DrawAspect(SettingsPageHost& host) {
  int selection = AspectEntry(ReadSettingValue("qel_aspect"));
  if (!ChoiceRow(host.rows, "Aspect ratio", "qel_aspect", selection, kAspectLabels,
                 "Fill window renders in the window's shape: wider screens (21:9, 32:9) see more at the sides, "
                 "narrower ones (16:10, 4:3) see more above and below, so nothing of the 16:9 view is lost. Hor+ "
                 "only keeps the vertical view everywhere, so narrower screens lose the sides. The 16:9 modes keep "
                 "the console's shape, with black bars or stretched.")) {
    return;
  }
  SettingGroup group;
  // One aspect choice can stand for several options. They are staged together under the key that
  // the row also uses for its restart badge.
  for (const auto& [name, value] : AspectGroup(selection)) group.emplace_back(name, value);
  StageSettingGroup("qel_aspect", std::move(group));
}

// Labels and values are parallel lists: the picked label's index selects the text to store, so
// values needs at least as many entries as labels, in the same order.
void DrawAtOnceChoice(SettingsPageHost& host, const char* label, const char* option, int selection,
                      std::span<const char* const> labels, std::span<const char* const> values, const char* help) {
  if (ChoiceRow(host.rows, label, nullptr, selection, labels, help)) ApplySettingNow(option, values[selection]);
}

void DrawMenuSize(SettingsPageHost& host) {
  BeginSettingRow(host.rows, "Menu size", nullptr);
  // A positive menu_scale_drag means a drag is under way and overrides the stored size; 0 means
  // none. The slider's minimum of 50 keeps a real drag value from being taken for 0.
  float percent = host.state.menu_scale_drag > 0.0f ? host.state.menu_scale_drag
                                                     : MenuSizePercent(LiveSettingValue("qel_menu_scale"));
  // Committed when the drag ends, so the dialog does not resize under the
  // pointer.
  if (ImGui::SliderFloat("##menu_size", &percent, 50.0f, 200.0f, "%.0f%%", ImGuiSliderFlags_AlwaysClamp)) {
    host.state.menu_scale_drag = percent;
  }
  // True in the frame the slider is let go after a change. The dragged value is applied once and
  // the field goes back to 0, so the next frame shows the stored setting again.
  if (ImGui::IsItemDeactivatedAfterEdit() && host.state.menu_scale_drag > 0.0f) {
    ApplySettingNow("qel_menu_scale", MenuScaleText(host.state.menu_scale_drag));
    host.state.menu_scale_drag = 0.0f;
  }
  EndSettingRow(host.rows, "How large this menu and the performance overlay are. 100% is sized for the window's "
                           "height.");
}

}  // namespace

void DrawDisplayPage(SettingsPageHost& host) {
  DrawSectionHeading("Display", host.rows.scale);
  DrawDisplayMode(host);
  DrawWindowSize(host);
  DrawAspect(host);
  // The option may not be registered; its row is then left out. The scaling filter below follows
  // the same rule.
  if (kuv::cvar::GetFlagInfo("qel_hud_safe_area") != nullptr) {
    DrawAtOnceChoice(host, "HUD and menus", "qel_hud_safe_area", HudSafeAreaEntry(LiveSettingValue("qel_hud_safe_area")),
                     kHudLabels, kHudSafeAreaValues,
                     "On a screen that is not 16:9: the 16:9 area keeps the HUD, menus, text and videos at their own "
                     "shape in the middle of the screen; full frame spreads them over the whole screen, stretched. "
                     "Identical on a 16:9 screen. Applies immediately.");
  }
  if (kuv::cvar::GetFlagInfo("qel_present_filter") != nullptr) {
    DrawAtOnceChoice(host, "Scaling filter", "qel_present_filter",
                     PresentFilterEntry(LiveSettingValue("qel_present_filter")), kFilterLabels, kPresentFilterValues,
                     "How the picture is fitted to the window when the render resolution differs from it. Sharp "
                     "keeps whole-number enlargements pixel-exact and averages a larger render down cleanly "
                     "(supersampling). Applies immediately.");
  }
  DrawMenuSize(host);
}

}  // namespace qel

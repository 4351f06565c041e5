/*
 * Draws the audio page, where mute may go through the host's callbacks while the other two rows
 * are plain checkboxes on named settings.
 */
#include <imgui.h>

#include "settings/pending_settings.h"
#include "settings/settings_dialog.h"
#include "settings/settings_page_host.h"
#include "settings/settings_page_rows.h"
#include "settings/settings_row_values.h"

namespace qel {

void DrawAudioPage(SettingsPageHost& host) {
  DrawSectionHeading("Audio", host.rows.scale);
  // While the menu silences the game the callbacks hold the user's own
  // choice, which the close applies.
  BeginSettingRow(host.rows, "Mute", nullptr);
  // Read afresh each frame, so a mute changed elsewhere shows up here. Without the callback the
  // live setting decides.
  bool muted =
      host.callbacks.audio_muted ? host.callbacks.audio_muted() : SettingIsOn(LiveSettingValue("audio_mute"));
  if (ImGui::Checkbox("##mute", &muted)) {
    // The setter is tested separately from the getter, as calling an empty std::function would
    // throw; without it the click goes straight to the setting.
    if (host.callbacks.set_audio_muted) {
      host.callbacks.set_audio_muted(muted);
    } else {
      ApplySettingNow("audio_mute", SettingBool(muted));
    }
  }
  EndSettingRow(host.rows, "Silence all game audio.");
  CheckboxRow(host.rows, "Silence while this menu is open", "qel_menu_mute_audio",
              "Mutes the game while the menu pauses it, so looping sounds stop. Takes effect the next time the menu "
              "opens.");
  CheckboxRow(host.rows, "Suspend audio while paused", "qel_menu_pause_audio_engine",
              "Also stops the game's audio engine while the menu is open, so music continues exactly where it "
              "stopped. Experimental. Takes effect the next time the menu opens.");
}

}  // namespace qel

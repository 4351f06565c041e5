#include "settings/settings_pages.h"

#include <imgui.h>

#include "settings/pending_settings.h"
#include "settings/settings_dialog.h"
#include "settings/settings_widgets.h"

namespace qel {
namespace {

const char* SectionTitle(SettingsSection section) {
  switch (section) {
    case SettingsSection::kDisplay:
      return "Display";
    case SettingsSection::kGraphics:
      return "Graphics";
    case SettingsSection::kPerformance:
      return "Performance";
    case SettingsSection::kControls:
      return "Controls";
    case SettingsSection::kAudio:
      return "Audio";
    case SettingsSection::kAdvanced:
      break;
  }
  return "Advanced";
}

void DrawAudio(SettingsDialog& dialog) {
  const SettingsCallbacks& callbacks = dialog.callbacks();
  bool muted = callbacks.audio_muted ? callbacks.audio_muted() : ReadSettingValue("audio_mute") == "true";
  BeginSettingRow(dialog.rows(), "Mute", nullptr);
  if (ImGui::Checkbox("##mute", &muted)) {
    if (callbacks.set_audio_muted) {
      callbacks.set_audio_muted(muted);
    } else {
      StageSetting("audio_mute", muted ? "true" : "false");
    }
  }
  EndSettingRow(dialog.rows(), "Silence the game's sound.");
}

}  // namespace

void DrawSettingsPage(SettingsSection section, SettingsDialog& dialog) {
  DrawSectionHeading(SectionTitle(section), dialog.scale());
  if (section == SettingsSection::kAudio) DrawAudio(dialog);
}

SettingsPadPoll PollSettingsPads(SettingsDialog&, ImGuiIO&, bool) { return {}; }

void StepSettingsPadCapture(SettingsDialog&, ImGuiIO&) {}

void ReleaseSettingsPads(SettingsDialog&, ImGuiIO&) {}

}  // namespace qel

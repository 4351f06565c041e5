#pragma once

// What the settings frame asks of the pages and of the gamepad input: the
// page of a section, the pad poll and the pad-button capture. UI thread,
// inside the dialog's window of the current frame.

#include "settings/settings_frame_rules.h"

struct ImGuiIO;

namespace qel {

class SettingsDialog;

// Draws the rows of one section inside the dialog's content area.
void DrawSettingsPage(SettingsSection section, SettingsDialog& dialog);

struct SettingsPadPoll {
  // At least one gamepad was seen.
  bool connected = false;
  SettingsPadPresses pressed;
};

// Polls the gamepads; with feed_imgui their state goes to ImGui's gamepad
// navigation.
SettingsPadPoll PollSettingsPads(SettingsDialog& dialog, ImGuiIO& io, bool feed_imgui);
// One step of a running pad-button capture (Controls page).
void StepSettingsPadCapture(SettingsDialog& dialog, ImGuiIO& io);
// On close: ImGui gets a neutral pad so no navigation button stays held.
void ReleaseSettingsPads(SettingsDialog& dialog, ImGuiIO& io);

}  // namespace qel

#pragma once

// What the six settings pages reach of the dialog in one frame, and the
// pages themselves. UI thread, inside the dialog's content child.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "settings/setting_value.h"
#include "settings/settings_capture.h"
#include "settings/settings_dialog.h"
#include "settings/settings_pad_navigator.h"
#include "settings/settings_widgets.h"

namespace qel {

struct SettingsPageHost {
  SettingsRowContext& rows;
  // The key capture (option, replace) and the pad capture's slot.
  SettingsCaptureState& capture;
  SettingsPageState& state;
  SettingsPadNavigator& pads;
  const SettingsCallbacks& callbacks;
  const std::filesystem::path& settings_path;
  bool pad_connected = false;
  PadState latest_pad;
  // "windowed" or "borderless", applied now.
  std::function<void(const std::string& mode)> apply_display_mode;
  std::function<void(std::string message, std::function<void()> revert)> begin_keep_display_prompt;
  std::function<void(int width, int height)> set_window_size;
};

void DrawDisplayPage(SettingsPageHost& host);
void DrawGraphicsPage(SettingsPageHost& host);
void DrawPerformancePage(SettingsPageHost& host);
void DrawControlsPage(SettingsPageHost& host);
void DrawAudioPage(SettingsPageHost& host);
void DrawAdvancedPage(SettingsPageHost& host);
// 0 Display, 1 Graphics, 2 Performance, 3 Controls, 4 Audio, 5 and above
// Advanced.
void DrawSettingsPageOf(std::int32_t section, SettingsPageHost& host);

// The two editors of the Controls page.
void DrawPadMapping(SettingsPageHost& host);
void DrawKeyBindings(SettingsPageHost& host, bool kbm_on);
// Starts a pad capture of `slot` for the selected player; ends a key capture.
void BeginPadCapture(SettingsPageHost& host, std::int32_t slot);
// One frame of the dialog's pad capture (Controls page only).
void StepPagePadCapture(SettingsPageHost& host);

}  // namespace qel

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kuv/ui/imgui_drawer.h"
#include "settings/setting_value.h"
#include "settings/settings_binding_editors.h"
#include "settings/settings_capture.h"
#include "settings/settings_frame_rules.h"
#include "settings/settings_pad_navigator.h"
#include "settings/settings_widgets.h"

namespace qel {

// What the settings dialog reaches of the application; an empty member is
// skipped.
struct SettingsCallbacks {
  std::function<void()> on_closed;
  std::function<bool()> restart;
  std::function<float()> window_pixel_height;
  std::function<void(int, int)> resize_window;
  // The pixel size of the display the window is on; 0 x 0 when unknown.
  std::function<WindowSize()> display_size;
  std::function<bool()> runtime_ready;
  // The user's own mute (the menu's silence aside).
  std::function<bool()> audio_muted;
  std::function<void(bool)> set_audio_muted;
  std::function<bool()> game_paused;
  std::string version_text;
  std::function<std::string()> upscaler_status;
  std::function<void()> reset_key_bindings;
};

// What the pages keep between frames (the editors' state).
struct SettingsPageState {
  bool custom_window_open = false;
  bool custom_render_open = false;
  WindowSize custom_window_size;
  WindowSize custom_render_size;
  float menu_scale_drag = 0.0f;
  std::int32_t selected_player = 0;
  std::int32_t pad_capture_player = 0;
  double pad_capture_start = 0.0;
  std::uint32_t pad_capture_held = 0;
  KeyConflictTable key_conflicts;
};

// The program's settings screen: backdrop, header, six sections in a
// sidebar, the page of the selected one and a footer with Resume, Reset
// section and the restart controls. Opened only by the application; when
// it closes it reverts an unconfirmed display change, clears the
// program-wide pointer, saves, then calls on_closed once.
class SettingsDialog final : public kuv::ui::ImGuiDialog {
 public:
  SettingsDialog(kuv::ui::ImGuiDrawer* drawer, std::filesystem::path config_path, SettingsCallbacks callbacks,
                 bool focus_first);
  ~SettingsDialog() override;

  // Closes the dialog from outside (F1, Escape).
  void RequestClose();

  // The pages' access to the frame.
  SettingsCaptureState& capture() { return capture_; }
  SettingsRowContext& rows() { return rows_; }
  SettingsPageState& page_state() { return page_state_; }
  const SettingsCallbacks& callbacks() const { return callbacks_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  UiScalePair scale() const { return rows_.scale; }
  bool pad_connected() const { return pad_connected_; }
  // The dialog's own pad reading and this frame's merged pad.
  SettingsPadNavigator& pad_navigator() { return pad_navigator_; }
  PadState& latest_pad_state() { return latest_pad_state_; }

  SettingsSection section() const { return section_; }
  void SelectSection(SettingsSection section);

  // The keep-display confirmation: shows for 10 s; Revert or the timeout
  // runs the revert of the first of chained changes.
  void BeginKeepDisplayPrompt(std::string message, std::function<void()> revert);
  const KeepDisplayPrompt& keep_prompt() const { return keep_prompt_; }
  // Keep or Revert, as the confirmation's buttons do.
  void AnswerKeepDisplayPrompt(bool keep);

  // Every setting of one section back to its default (staged or applied).
  void ResetSection(SettingsSection section);

  // The window size with its 16:9 video mode. In windowed mode it applies
  // at once (no pending change): the window resizes now and asks to be
  // kept. In borderless mode it is staged for the next start.
  void SetWindowSize(int width, int height);

  // "Restart now": saves, then restarts; on failure keeps the reason.
  void RestartNow();
  // The last "Restart now" failure; empty when none.
  const std::string& restart_error() const { return restart_error_; }
  // The last save failed ("Could not save the settings" in the footer).
  bool save_failed() const { return save_failed_; }
  // The window closes with the dialog open: saves as a close would, without
  // handing control back (nothing starts or resumes at exit).
  void SaveAtExit();

  // The footer's text when nothing waits for a restart, or the restart line.
  std::string FooterStatusText() const;

 protected:
  void OnDraw(ImGuiIO& io) override;
  void OnClose() override;

 private:
  void Save();
  void DrawHeader();
  void DrawSidebar(float height);
  // True when Resume was pressed.
  bool DrawFooter();
  void DrawKeepDisplayPrompt();

  std::filesystem::path config_path_;
  SettingsCallbacks callbacks_;
  SettingsCaptureState capture_;
  SettingsRowContext rows_;
  SettingsPageState page_state_;
  SettingsSection section_ = SettingsSection::kDisplay;
  bool pad_connected_ = false;
  SettingsPadNavigator pad_navigator_;
  PadState latest_pad_state_;
  KeepDisplayPrompt keep_prompt_;
  std::string restart_error_;
  bool save_failed_ = false;
  bool close_pending_ = false;
};

// The open settings dialog, null when none is open. UI thread only.
SettingsDialog* OpenSettingsDialog();
void SetOpenSettingsDialog(SettingsDialog* dialog);

// A new window size resizes the window now: windowed mode, and the
// application can resize it.
bool WindowSizeAppliesNow(const SettingsCallbacks& callbacks);

}  // namespace qel

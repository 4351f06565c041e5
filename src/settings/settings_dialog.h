#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "kuv/ui/imgui_drawer.h"
#include "settings/setting_value.h"
#include "settings/settings_capture.h"

namespace qel {

// What the settings dialog reaches of the application.
struct SettingsCallbacks {
  std::function<void()> on_closed;
  std::function<bool()> restart;
  std::function<float()> window_pixel_height;
  std::function<void(int, int)> resize_window;
  std::function<bool()> runtime_ready;
  std::function<bool()> audio_muted;
  std::function<void(bool)> set_audio_muted;
  std::function<bool()> game_paused;
  std::string version_text;
  std::function<std::string()> upscaler_status;
};

// The program's settings screen. Opened only by the application; when it
// closes it clears the program-wide pointer, saves, then calls on_closed once.
class SettingsDialog final : public kuv::ui::ImGuiDialog {
 public:
  SettingsDialog(kuv::ui::ImGuiDrawer* drawer, std::filesystem::path config_path, SettingsCallbacks callbacks,
                 bool focus_first);
  ~SettingsDialog() override;

  enum class Page { kDisplay, kAudio, kInput, kAbout };

  SettingsCaptureState& capture() { return capture_; }
  // Closes the dialog from outside (F1, Escape).
  void RequestClose();

  Page page() const { return page_; }
  WindowSize window_size() const { return window_size_; }
  WindowSize render_size() const { return render_size_; }
  // The last "Restart now" failure; empty when none.
  const std::string& restart_error() const { return restart_error_; }

  // "Restart now": saves, then restarts; on failure keeps the reason.
  void RestartNow();

 protected:
  void OnDraw(ImGuiIO& io) override;
  void OnClose() override;

 private:
  // Applies the staged changes and writes those that changed a setting
  // into the configuration file; nothing is written when none did.
  void Save();
  void DrawContents();

  std::filesystem::path config_path_;
  SettingsCallbacks callbacks_;
  bool focus_first_ = false;
  SettingsCaptureState capture_;
  Page page_ = Page::kDisplay;
  // The scale the layout asks for and the one applied to the fonts.
  std::pair<float, float> ui_scale_{1.0f, 1.0f};
  WindowSize window_size_;
  WindowSize render_size_;
  // The user's mute as the file last got it (or as it was at opening).
  bool saved_mute_ = false;
  std::string restart_error_;
  bool close_pending_ = false;
};

// The open settings dialog, null when none is open. UI thread only.
SettingsDialog* OpenSettingsDialog();
void SetOpenSettingsDialog(SettingsDialog* dialog);

}  // namespace qel

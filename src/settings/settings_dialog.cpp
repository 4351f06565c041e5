#include "settings/settings_dialog.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "kuv/cvar.h"
#include "settings/controller_rumble.h"
#include "settings/write_config_file.h"

namespace qel {
namespace {

SettingsDialog* open_settings_dialog = nullptr;

// The layout is made for a 720-pixel-high window.
constexpr float kLayoutHeight = 720.0f;

}  // namespace

SettingsDialog* OpenSettingsDialog() { return open_settings_dialog; }
void SetOpenSettingsDialog(SettingsDialog* dialog) { open_settings_dialog = dialog; }

SettingsDialog::SettingsDialog(kuv::ui::ImGuiDrawer* drawer, std::filesystem::path config_path,
                               SettingsCallbacks callbacks, bool focus_first)
    : kuv::ui::ImGuiDialog(drawer),
      config_path_(std::move(config_path)),
      callbacks_(std::move(callbacks)),
      focus_first_(focus_first) {
  window_size_ = ConfiguredWindowSize();
  render_size_ = ConfiguredRenderSize();
  saved_mute_ = callbacks_.audio_muted && callbacks_.audio_muted();
  StopControllerRumble();
}

SettingsDialog::~SettingsDialog() {
  if (open_settings_dialog == this) open_settings_dialog = nullptr;
}

void SettingsDialog::RequestClose() { Close(); }

void SettingsDialog::Save() {
  ChangedSettings changes;
  // While the menu silences the game the registry holds its mute, not the
  // user's: the file gets the user's choice, and only when it changed.
  if (callbacks_.audio_muted) {
    const bool muted = callbacks_.audio_muted();
    if (muted != saved_mute_) changes["audio_mute"] = muted ? "true" : "false";
    saved_mute_ = muted;
  }
  // Values from the command line and the environment stay out of the file.
  WriteConfigFile(config_path_, changes);
}

void SettingsDialog::RestartNow() {
  Save();
  if (callbacks_.restart && callbacks_.restart()) {
    restart_error_.clear();
    return;
  }
  restart_error_ = fmt::format("Could not restart the game: {}", SDL_GetError());
}

void SettingsDialog::OnDraw(ImGuiIO& io) {
  const float height = callbacks_.window_pixel_height ? callbacks_.window_pixel_height() : 0.0f;
  ui_scale_.first = height > 0.0f ? std::clamp(height / kLayoutHeight, 0.5f, 4.0f) : 1.0f;

  const ImVec2 center(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f);
  ImGui::SetNextWindowPos(center, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool open = true;
  if (ImGui::Begin("QELVANE settings", &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse)) {
    ImGui::SetWindowFontScale(ui_scale_.first);
    ui_scale_.second = ui_scale_.first;
    DrawContents();
  }
  ImGui::End();
  capture_.interacting =
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) || ImGui::IsAnyItemActive();
  // Closed only after the frame's window is ended: the close may start the game.
  if (!open || close_pending_) Close();
}

void SettingsDialog::DrawContents() {
  ImGui::Text("v%s", callbacks_.version_text.c_str());
  if (callbacks_.game_paused && callbacks_.game_paused()) ImGui::TextUnformatted("GAME PAUSED");
  ImGui::Separator();

  if (focus_first_) {
    ImGui::SetKeyboardFocusHere();
    focus_first_ = false;
  }
  bool muted = callbacks_.audio_muted && callbacks_.audio_muted();
  if (ImGui::Checkbox("Mute audio", &muted) && callbacks_.set_audio_muted) callbacks_.set_audio_muted(muted);
  if (callbacks_.upscaler_status) ImGui::TextDisabled("%s", callbacks_.upscaler_status().c_str());

  ImGui::Separator();
  if (ImGui::Button("Restart now")) RestartNow();
  ImGui::SameLine();
  if (ImGui::Button("Close")) close_pending_ = true;
  if (!restart_error_.empty()) ImGui::TextUnformatted(restart_error_.c_str());
}

void SettingsDialog::OnClose() {
  if (open_settings_dialog == this) open_settings_dialog = nullptr;
  Save();
  std::function<void()> on_closed = std::exchange(callbacks_.on_closed, nullptr);
  if (on_closed) on_closed();
}

}  // namespace qel

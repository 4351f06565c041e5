#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "kuv/ui/imgui_drawer.h"

namespace kuv::ui {

// Every option by category with its value: booleans as check boxes, the
// rest as text that applies on Enter. "Save" writes all options to the
// configuration file. Options change on the UI thread, which is where their
// change callbacks (full screen, for one) expect to run.
class SettingsDialog final : public ImGuiDialog {
 public:
  SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_path);

  const std::filesystem::path& config_path() const { return config_path_; }
  // Writes every option to the configuration file; false (logged) on failure.
  bool Save();

 protected:
  void OnDraw(ImGuiIO& io) override;

 private:
  void DrawOption(const std::string& name);

  std::filesystem::path config_path_;
  std::array<char, 128> filter_{};
  std::array<char, 1024> edit_buffer_{};
  std::string status_;
  bool status_is_error_ = false;
};

}  // namespace kuv::ui

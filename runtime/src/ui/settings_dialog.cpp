/*
 * Draws a filterable table of the configuration options and writes them to the configuration file
 * on request. Each frame rebuilds the list from the cvar registry, so edits go straight to the
 * registry and the dialog keeps no values of its own. Nothing reaches the disk until Save runs.
 * Both the save button and a refused edit report through the same status line, where the latest
 * message replaces the one before.
 */
#include "kuv/ui/settings_dialog.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include <imgui.h>
#include <spdlog/spdlog.h>

#include "kuv/config_text.h"
#include "kuv/cvar.h"
#include "kuv/logging.h"

namespace kuv::ui {
namespace {

// Folds A to Z only; other bytes, such as those of accented UTF-8 letters, must match exactly.
bool ContainsIgnoreCase(std::string_view text, std::string_view needle) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

}  // namespace

SettingsDialog::SettingsDialog(ImGuiDrawer* drawer, std::filesystem::path config_path)
    : ImGuiDialog(drawer), config_path_(std::move(config_path)) {}

bool SettingsDialog::Save() {
  auto logger = GetLogger("core");
  if (config_path_.empty()) {
    logger->error("The settings have no configuration file to go to");
    return false;
  }
  // A file the loader cannot take holds what the user wrote: it goes aside,
  // never under the dump.
  std::error_code status_error;
  // symlink_status does not follow links, so a link with a missing target still counts as
  // existing. So does a path whose status cannot be read, since its type is then not not_found.
  const bool exists =
      std::filesystem::symlink_status(config_path_, status_error).type() != std::filesystem::file_type::not_found;
  if (exists && !cvar::IsSoundConfigFile(config_path_)) {
    const std::filesystem::path aside = cvar::FreeDamagedConfigName(config_path_);
    std::error_code moved;
    std::filesystem::rename(config_path_, aside, moved);
    if (moved) {
      logger->error("The configuration file {} is damaged and could not be moved to {} ({}); nothing is saved",
                    config_path_.string(), aside.string(), moved.message());
      // Going on would replace the damaged file with the new dump and lose its contents.
      return false;
    }
    logger->warn("The configuration file {} is damaged; it was moved to {} before the settings were saved",
                 config_path_.string(), aside.string());
  }
  // Written beside the file and moved over it, so a failed write leaves the old one.
  std::filesystem::path temporary = config_path_;
  // For settings.toml this is settings.toml.tmp in the same directory, which lets the rename below
  // stay within one file system.
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << cvar::SerializeToTOML();
    // The flush brings out errors that buffering would hide, and a failed open shows up here too.
    // The enclosing block then closes the stream before the rename, which Windows may refuse for
    // an open file.
    if (!file.flush()) {
      logger->error("Could not write {}", temporary.string());
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, config_path_, error);
  if (error) {
    logger->error("Could not replace {}: {}", config_path_.string(), error.message());
    std::filesystem::remove(temporary, error);
    return false;
  }
  logger->info("Settings saved to {}", config_path_.string());
  return true;
}

void SettingsDialog::DrawOption(const std::string& name) {
  const cvar::FlagEntry* entry = cvar::GetFlagInfo(name);
  if (!entry || entry->type == cvar::kTypeCommand) return;
  // Each row uses the same "##value" and "Default" labels; the pushed name keeps their ImGui IDs
  // apart.
  ImGui::PushID(name.c_str());
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(name.c_str());
  // The text goes through "%s" so that a percent sign in a description is not read as a format.
  if (!entry->description.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", entry->description.c_str());
  ImGui::TableNextColumn();
  const std::string value = cvar::GetFlagByName(name);
  bool refused = false;
  if (entry->type == cvar::kTypeBool) {
    bool checked = value == "true";
    if (ImGui::Checkbox("##value", &checked)) refused = !cvar::SetFlagByName(name, checked ? "true" : "false");
  } else {
    // ImGui edits its own copy while the field is active; ours is refilled each frame.
    const std::size_t length = std::min(value.size(), edit_buffer_.size() - 1);
    // One buffer serves all the rows, which works because each row refills it just before its own
    // InputText. The length limit leaves room for the terminator.
    std::memcpy(edit_buffer_.data(), value.data(), length);
    edit_buffer_[length] = '\0';
    ImGui::SetNextItemWidth(-1.0f);
    // True only when Enter is pressed, so a half-typed value is not sent to the registry.
    if (ImGui::InputText("##value", edit_buffer_.data(), edit_buffer_.size(), ImGuiInputTextFlags_EnterReturnsTrue)) {
      refused = !cvar::SetFlagByName(name, edit_buffer_.data());
    }
  }
  if (refused) {
    status_ = "Refused a value for " + name + " (see the log)";
    status_is_error_ = true;
  }
  ImGui::TableNextColumn();
  // Asked after the edit above, so the button follows a change within the same frame.
  if (cvar::HasNonDefaultValue(name) && ImGui::SmallButton("Default")) cvar::ResetToDefault(name);
  ImGui::PopID();
}

void SettingsDialog::OnDraw(ImGuiIO& io) {
  const float scale = imgui_drawer() ? imgui_drawer()->ui_style().scale : 1.0f;
  // The pivot of 0.5, 0.5 puts the window's centre, not its corner, at the middle of the display.
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_FirstUseEver,
                          ImVec2(0.5f, 0.5f));
  // At a scale of 1.5 the first size is 1080 by 780; FirstUseEver leaves later moves and resizes
  // to the user.
  ImGui::SetNextWindowSize(ImVec2(720.0f * scale, 520.0f * scale), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Settings", nullptr, ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::SetNextItemWidth(240.0f * scale);
    ImGui::InputText("Filter", filter_.data(), filter_.size());
    ImGui::SameLine();
    if (ImGui::Button("Save")) {
      const bool saved = Save();
      status_ = saved ? "Saved to " + config_path_.string() : "Could not save (see the log)";
      status_is_error_ = !saved;
    }
    if (!status_.empty()) {
      ImGui::SameLine();
      ImGui::TextColored(status_is_error_ ? ImVec4(1.0f, 0.4f, 0.4f, 1.0f) : ImVec4(0.5f, 0.9f, 0.6f, 1.0f), "%s",
                         status_.c_str());
    }
    ImGui::Separator();

    const std::string_view filter(filter_.data());
    // The map sorts the categories by name, while names within one keep the order of ListFlags.
    std::map<std::string, std::vector<std::string>> by_category;
    for (std::string& name : cvar::ListFlags()) {
      const cvar::FlagEntry* entry = cvar::GetFlagInfo(name);
      if (!entry) continue;
      if (!filter.empty() && !ContainsIgnoreCase(name, filter) && !ContainsIgnoreCase(entry->description, filter)) {
        continue;
      }
      by_category[entry->category.empty() ? "General" : entry->category].push_back(std::move(name));
    }
    if (ImGui::BeginChild("##options")) {
      for (const auto& [category, names] : by_category) {
        if (!ImGui::CollapsingHeader(category.c_str())) continue;
        if (ImGui::BeginTable(category.c_str(), 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
          ImGui::TableSetupColumn("Option", ImGuiTableColumnFlags_WidthStretch, 0.4f);
          ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch, 0.5f);
          ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthStretch, 0.1f);
          for (const std::string& name : names) DrawOption(name);
          // EndTable belongs only to a BeginTable that returned true, whereas EndChild and End
          // below must run whatever their Begin calls returned.
          ImGui::EndTable();
        }
      }
    }
    ImGui::EndChild();
  }
  ImGui::End();
}

}  // namespace kuv::ui

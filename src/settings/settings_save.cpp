#include "settings/settings_save.h"

#include <map>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "kuv/utf8_path.h"
#include "settings/pending_settings.h"

namespace qel {
namespace {

struct SaveState {
  // The mute the file holds (as far as the program knows).
  bool file_mute = false;
  // What the last save could not write, with its file; the next save
  // writes it again as part of all the changes.
  std::optional<std::filesystem::path> unsaved_path;
  ConfigOverrides unsaved;
  std::optional<bool> unsaved_mute;
};

SaveState& State() {
  // Never destroyed: the exit may save after static destruction began.
  static auto* state = new SaveState();
  return *state;
}

}  // namespace

ConfigOverrides UserSettingOverrides(std::optional<bool> user_muted) {
  std::map<std::string, std::string> values;
  for (const auto& [name, applied] : SettingsAppliedByUser()) values[name] = LiveSettingValue(name);
  for (auto& [name, value] : FlattenPendingSettings()) values[name] = std::move(value);
  ConfigOverrides overrides;
  for (const auto& [name, value] : values) {
    const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(name);
    if (entry == nullptr || IsTransientConfigKey(name)) continue;
    if (user_muted && name == "audio_mute") continue;
    overrides.push_back({name, ConfigTomlValue(name, value), value == entry->default_value});
  }
  if (user_muted && *user_muted != State().file_mute) {
    const std::string text = *user_muted ? "true" : "false";
    overrides.push_back({"audio_mute", text, text == DefaultSettingText("audio_mute")});
  }
  return overrides;
}

bool SaveUserSettings(const std::filesystem::path& path, std::optional<bool> user_muted) {
  SaveState& state = State();
  ConfigOverrides overrides = UserSettingOverrides(user_muted);
  if (!WriteConfigFile(path, overrides)) {
    kuv::GetLogger("core")->error("QELVANE: could not save the settings to {}", kuv::PathToUtf8(path));
    state.unsaved_path = path;
    state.unsaved = std::move(overrides);
    state.unsaved_mute = user_muted;
    return false;
  }
  if (user_muted) state.file_mute = *user_muted;
  state.unsaved_path.reset();
  state.unsaved.clear();
  return true;
}

void NoteUserMuteAtOpen(bool muted) {
  SaveState& state = State();
  if (!state.unsaved_path) state.file_mute = muted;
}

bool UserSettingsUnsavedForTest() { return State().unsaved_path.has_value(); }

void SaveUnsavedSettingsAtExit() {
  SaveState& state = State();
  if (!state.unsaved_path) return;
  const std::filesystem::path path = *std::exchange(state.unsaved_path, std::nullopt);
  if (WriteConfigFile(path, state.unsaved)) {
    if (state.unsaved_mute) state.file_mute = *state.unsaved_mute;
    kuv::GetLogger("core")->info("QELVANE: the settings that could not be saved earlier are saved to {} at exit",
                                 kuv::PathToUtf8(path));
  } else {
    kuv::GetLogger("core")->error("QELVANE: the changed settings could not be saved to {} before exit; they are lost",
                                  kuv::PathToUtf8(path));
  }
  state.unsaved.clear();
}

void ResetUserSettingsSaveForTest() { State() = SaveState(); }

}  // namespace qel

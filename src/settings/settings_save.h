#pragma once

// Saving what the user changed on the settings screen: when the screen
// closes, before "Restart now", and at the program's exit. A save that
// fails (the file is held by another program, read-only, a link to nothing)
// keeps its changes for the next one, and the exit tries once more.
// UI thread only.

#include <filesystem>
#include <optional>

#include "settings/write_config_file.h"

namespace qel {

// The options the screen set at once (with their values now) and the
// pending ones, as overrides; transient and unknown options left out. The
// user's mute, when given, goes in only when it differs from the one the
// file holds: while the menu silences the game the registry holds the
// menu's mute, not the user's.
ConfigOverrides UserSettingOverrides(std::optional<bool> user_muted);

// Writes them into the file; false (logged) when the file could not be
// written, and the changes then wait for the next save.
bool SaveUserSettings(const std::filesystem::path& path, std::optional<bool> user_muted);

// The mute the file holds, as the screen finds it when it opens; kept as
// it was while a failed save's mute change waits.
void NoteUserMuteAtOpen(bool muted);

// Whether a save failed and none has succeeded since.
bool UserSettingsUnsavedForTest();

// At exit: writes once more what a failed save left and says in the log
// whether that saved it; nothing when no save is waiting.
void SaveUnsavedSettingsAtExit();

// Forgets a waiting save and the file's mute (tests).
void ResetUserSettingsSaveForTest();

}  // namespace qel

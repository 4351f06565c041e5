#pragma once

// Where the settings dialog's pads come from: SDL's open gamepads or XInput,
// the same back end the game's input uses. The dialog never opens or closes
// a pad itself. UI thread.

#include <filesystem>
#include <vector>

#include "settings/settings_pad_navigator.h"
#include "settings/settings_xinput_poll.h"

struct SDL_Gamepad;
struct ImGuiIO;

namespace qel {

// `input_backend` "xinput" with XInput loaded, else SDL when its gamepad
// subsystem runs.
PadBackend ActiveInputBackend();

void RefreshSettingsPads(std::vector<SettingsPad>& pads);
void ListSdlPads(std::vector<SettingsPad>& pads);
void ListXInputPads(std::vector<SettingsPad>& pads);
PadState ReadSdlPadState(SDL_Gamepad* gamepad);

// ImGui's gamepad keys from the navigation buttons and the left stick and
// triggers; X and the right stick are not passed on.
void FeedPadToImGui(ImGuiIO& io, bool connected, std::uint16_t nav, const PadState& state);

// The process's XInput, loaded once from the system folder only (a file of
// that name beside the program is never taken) and never released.
struct XInputModule {
  void* module = nullptr;
  void* get_state = nullptr;
  void* set_state = nullptr;
  XInputRetryTimes retry{};
};
XInputModule& ProgramXInputModule();

// The system folder's copy of a library; empty when the folder is unknown.
std::filesystem::path SystemLibraryPath(const wchar_t* file);
// Loads that copy only, and the libraries it needs from the system folder
// too; null when it is missing.
void* LoadSystemLibrary(const wchar_t* file);

}  // namespace qel

/*
 * Reads the controllers through SDL or XInput, brings both to one PadState form, and passes the
 * result to ImGui as gamepad keys. Poll drives a frame: RefreshSettingsPads picks the back end and
 * fills a new list, Update merges it and filters held buttons, and FeedPadToImGui sends the
 * events. The XInput functions sit in one process-wide module that is loaded on first use,
 * together with the retry state that has to last from frame to frame.
 */
#include "settings/settings_pad_sources.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <windows.h>
#include <xinput.h>

#include <mutex>
#include <utility>

#include "kuv/cvar.h"

namespace qel {
namespace {

using GetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

// SDL's stick Y grows downwards and XInput's upwards, so SDL's is flipped. Negating -32768 would
// give 32768, one more than the type holds, hence the special case.
std::int16_t NegatedAxis(Sint16 value) {
  return value == -32768 ? static_cast<std::int16_t>(32767) : static_cast<std::int16_t>(-value);
}

// Scales SDL's 0..32767 to a byte: 32767 >> 7 is 255, and anything below 128 becomes 0.
std::uint8_t TriggerByte(Sint16 value) { return value <= 0 ? 0 : static_cast<std::uint8_t>(value >> 7); }

struct ButtonBit {
  SDL_GamepadButton button;
  std::uint16_t bit;
};
// The bits follow XInput's button layout, because ListXInputPads copies wButtons unchanged and the
// code after it must not care which back end was read.
constexpr ButtonBit kSdlButtons[] = {
    {SDL_GAMEPAD_BUTTON_SOUTH, 0x1000},        {SDL_GAMEPAD_BUTTON_EAST, 0x2000},
    {SDL_GAMEPAD_BUTTON_WEST, 0x4000},         {SDL_GAMEPAD_BUTTON_NORTH, 0x8000},
    {SDL_GAMEPAD_BUTTON_START, 0x0010},        {SDL_GAMEPAD_BUTTON_BACK, 0x0020},
    {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 0x0100}, {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 0x0200},
    {SDL_GAMEPAD_BUTTON_LEFT_STICK, 0x0040},   {SDL_GAMEPAD_BUTTON_RIGHT_STICK, 0x0080},
    {SDL_GAMEPAD_BUTTON_DPAD_UP, 0x0001},      {SDL_GAMEPAD_BUTTON_DPAD_DOWN, 0x0002},
    {SDL_GAMEPAD_BUTTON_DPAD_LEFT, 0x0004},    {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, 0x0008},
};

struct ImGuiButton {
  std::uint16_t bit;
  ImGuiKey key;
};
constexpr ImGuiButton kImGuiButtons[] = {
    {0x1000, ImGuiKey_GamepadFaceDown}, {0x2000, ImGuiKey_GamepadFaceRight}, {0x8000, ImGuiKey_GamepadFaceUp},
    {0x0010, ImGuiKey_GamepadStart},    {0x0020, ImGuiKey_GamepadBack},      {0x0100, ImGuiKey_GamepadL1},
    {0x0200, ImGuiKey_GamepadR1},       {0x0040, ImGuiKey_GamepadL3},        {0x0080, ImGuiKey_GamepadR3},
    {0x0001, ImGuiKey_GamepadDpadUp},   {0x0002, ImGuiKey_GamepadDpadDown},  {0x0004, ImGuiKey_GamepadDpadLeft},
    {0x0008, ImGuiKey_GamepadDpadRight},
};

// ImGui gets both the analog value and a down flag. The flag needs a value above 0.1, which is a
// share of about 0.35 of full travel.
void FeedAnalog(ImGuiIO& io, ImGuiKey key, float share) {
  const float value = PadAnalogKeyValue(share);
  io.AddKeyAnalogEvent(key, value > kPadAnalogKeyDown, value);
}

}  // namespace

std::filesystem::path SystemLibraryPath(const wchar_t* file) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // On a buffer that is too small the call returns the size it needs rather than a copied length,
  // so a large result means failure just as 0 does.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(folder, length)) / file;
}

void* LoadSystemLibrary(const wchar_t* file) {
  const std::filesystem::path path = SystemLibraryPath(file);
  if (path.empty()) return nullptr;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

XInputModule& ProgramXInputModule() {
  static XInputModule module;
  static std::once_flag once;
  // A failed load uses up the once flag as well: the pointers stay null for the rest of the
  // process and callers have to test them.
  std::call_once(once, [] {
    // By bare name the loader would look beside the program first.
    HMODULE handle = static_cast<HMODULE>(LoadSystemLibrary(L"xinput1_4.dll"));
    if (handle == nullptr) return;
    module.module = handle;
    module.get_state = reinterpret_cast<void*>(GetProcAddress(handle, "XInputGetState"));
    module.set_state = reinterpret_cast<void*>(GetProcAddress(handle, "XInputSetState"));
  });
  return module;
}

PadBackend ActiveInputBackend() {
  const std::string backend = kuv::cvar::GetFlagByName("input_backend");
  // XInput is loaded only when it is asked for.
  const bool xinput = backend == "xinput" && ProgramXInputModule().get_state != nullptr;
  return ChoosePadBackend(backend, xinput, SDL_WasInit(SDL_INIT_GAMEPAD) != 0);
}

void RefreshSettingsPads(std::vector<SettingsPad>& pads) {
  // Emptied before the switch, so having no back end yields an empty list rather than last frame's
  // pads.
  pads.clear();
  switch (ActiveInputBackend()) {
    case PadBackend::kXInput:
      ListXInputPads(pads);
      break;
    case PadBackend::kSdl:
      ListSdlPads(pads);
      break;
    case PadBackend::kNone:
      break;
  }
}

void ListSdlPads(std::vector<SettingsPad>& pads) {
  // Refreshes SDL's gamepad state, so the reads below do not depend on the event loop having run
  // this frame.
  SDL_UpdateGamepads();
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  if (ids == nullptr) return;
  for (int i = 0; i < count; ++i) {
    // SDL returns only gamepads that are already open; others are skipped, not opened here.
    SDL_Gamepad* gamepad = SDL_GetGamepadFromID(ids[i]);
    if (gamepad == nullptr) continue;
    const char* name = SDL_GetGamepadName(gamepad);
    pads.push_back({name != nullptr ? name : "Gamepad", ReadSdlPadState(gamepad)});
  }
  // The ID array belongs to the caller, the gamepad handles do not.
  SDL_free(ids);
}

PadState ReadSdlPadState(SDL_Gamepad* gamepad) {
  PadState state;
  for (const ButtonBit& entry : kSdlButtons) {
    if (SDL_GetGamepadButton(gamepad, entry.button)) state.buttons = static_cast<std::uint16_t>(state.buttons | entry.bit);
  }
  state.left_x = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTX);
  state.left_y = NegatedAxis(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTY));
  state.right_x = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHTX);
  state.right_y = NegatedAxis(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHTY));
  state.left_trigger = TriggerByte(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
  state.right_trigger = TriggerByte(SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
  return state;
}

void ListXInputPads(std::vector<SettingsPad>& pads) {
  XInputModule& module = ProgramXInputModule();
  if (module.get_state == nullptr) return;
  const auto get_state = reinterpret_cast<GetStateFn>(module.get_state);
  // The lambda reads one user index and returns false for an empty slot or an error. The retry
  // times are passed from the module, since a local copy would forget them after each call.
  AppendXInputPads(pads, module.retry, GetTickCount64(), [get_state](int user, PadState& state) {
    XINPUT_STATE raw{};
    if (get_state(static_cast<DWORD>(user), &raw) != ERROR_SUCCESS) return false;
    state.buttons = raw.Gamepad.wButtons;
    state.left_trigger = raw.Gamepad.bLeftTrigger;
    state.right_trigger = raw.Gamepad.bRightTrigger;
    state.left_x = raw.Gamepad.sThumbLX;
    state.left_y = raw.Gamepad.sThumbLY;
    state.right_x = raw.Gamepad.sThumbRX;
    state.right_y = raw.Gamepad.sThumbRY;
    return true;
  });
}

void FeedPadToImGui(ImGuiIO& io, bool connected, std::uint16_t nav, const PadState& state) {
  if (connected) {
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  } else {
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
  }
  // Every key gets an event, pressed or not, so a nav of 0 also releases what an earlier frame
  // held down.
  for (const ImGuiButton& entry : kImGuiButtons) io.AddKeyEvent(entry.key, (nav & entry.bit) != 0);
  const float x = static_cast<float>(state.left_x) / 32767.0f;
  const float y = static_cast<float>(state.left_y) / 32767.0f;
  // Each axis feeds two opposite keys: x = -0.64 gives the left key 0.5 and the right key 0, as a
  // negative share clamps to 0. The same clamp absorbs -32768 / 32767, slightly beyond -1.
  FeedAnalog(io, ImGuiKey_GamepadLStickLeft, -x);
  FeedAnalog(io, ImGuiKey_GamepadLStickRight, x);
  FeedAnalog(io, ImGuiKey_GamepadLStickUp, y);
  FeedAnalog(io, ImGuiKey_GamepadLStickDown, -y);
  FeedAnalog(io, ImGuiKey_GamepadL2, static_cast<float>(state.left_trigger) / 255.0f);
  FeedAnalog(io, ImGuiKey_GamepadR2, static_cast<float>(state.right_trigger) / 255.0f);
}

PadPollResult SettingsPadNavigator::Poll(ImGuiIO& io, bool feed_imgui) {
  std::vector<SettingsPad> pads;
  RefreshSettingsPads(pads);
  PadPollResult result = Update(std::move(pads));
  if (feed_imgui) {
    FeedPadToImGui(io, result.connected, result.nav, result.state);
  } else {
    // The neutral pad releases keys ImGui still holds, while the returned result keeps the real
    // state. Update has run either way, so suppression stays current.
    FeedPadToImGui(io, result.connected, 0, PadState{});
  }
  return result;
}

}  // namespace qel

#include "settings/controller_rumble.h"

#include <SDL3/SDL.h>
#include <windows.h>
#include <xinput.h>

#include "settings/settings_pad_sources.h"

namespace qel {
namespace {

using SetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_VIBRATION*);

void StopSdlRumble() {
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  if (ids == nullptr) return;
  for (int i = 0; i < count; ++i) {
    // Only gamepads the input system opened; none is opened here.
    if (SDL_Gamepad* pad = SDL_GetGamepadFromID(ids[i])) SDL_RumbleGamepad(pad, 0, 0, 0);
  }
  SDL_free(ids);
}

void StopXInputRumble() {
  XInputModule& module = ProgramXInputModule();
  if (module.set_state == nullptr) return;
  const auto set_state = reinterpret_cast<SetStateFn>(module.set_state);
  const std::uint64_t now = GetTickCount64();
  for (int user = 0; user < kXInputUsers; ++user) {
    // A user found absent is left alone until its retry time.
    if (!XInputUserDue(module.retry, user, now)) continue;
    XINPUT_VIBRATION still{};
    set_state(static_cast<DWORD>(user), &still);
  }
}

}  // namespace

void StopControllerRumble() {
  // Without the subsystem no gamepad is open, and SDL's joystick lock is not
  // to be taken.
  switch (ActiveInputBackend()) {
    case PadBackend::kSdl:
      StopSdlRumble();
      break;
    case PadBackend::kXInput:
      StopXInputRumble();
      break;
    case PadBackend::kNone:
      break;
  }
}

}  // namespace qel

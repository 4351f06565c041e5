#include "settings/controller_rumble.h"

#include <SDL3/SDL.h>

namespace qel {

void StopControllerRumble() {
  // Without the subsystem no gamepad is open, and SDL's joystick lock is not
  // to be taken.
  if (SDL_WasInit(SDL_INIT_GAMEPAD) == 0) return;
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  if (ids == nullptr) return;
  for (int i = 0; i < count; ++i) {
    // Only gamepads the input system opened; none is opened here.
    if (SDL_Gamepad* pad = SDL_GetGamepadFromID(ids[i])) SDL_RumbleGamepad(pad, 0, 0, 0);
  }
  SDL_free(ids);
}

}  // namespace qel

#pragma once

// The system's XInput as a controller driver (Windows): users 0 to 3 are
// devices 0 to 3; an absent user is asked again after a second.

#include <memory>

#include "kuv/input/input_driver.h"

namespace kuv::input {

// Null when xinput1_4.dll or its XInputGetState is missing.
std::unique_ptr<InputDriver> CreateXInputDriver();

// Keeps every XInput library loaded so far until the process ends. Wine's
// XInput signals its device thread's end to the unloading thread and then
// returns into the library: when SDL's gamepads end (and it frees the
// library) the unload can come first, and that thread then runs in unmapped
// code. Returns how many libraries were pinned.
int PinXInputModules();

}  // namespace kuv::input

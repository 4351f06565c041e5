#pragma once

// The system's XInput as a controller driver (Windows): users 0 to 3 are
// devices 0 to 3; an absent user is asked again after a second.

#include <memory>

#include "kuv/input/input_driver.h"

namespace kuv::input {

// Null when xinput1_4.dll or its XInputGetState is missing.
std::unique_ptr<InputDriver> CreateXInputDriver();

}  // namespace kuv::input

#pragma once

// kuv::input::CreateDefaultInputSystem is declared with the input system.
#include "kuv/input/input_system.h"

#pragma once

// The demo static group's shader start (demo_static_shaders.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821A9B00);  // the static group's shaders

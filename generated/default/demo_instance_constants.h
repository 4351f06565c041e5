#pragma once

// The demo title's per-object instance constants (demo_instance_constants.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821D9600);  // instance setup: r3 object, r4 device
PPC_EXTERN_FUNC(sub_821A9700);  // demo: the mesh's instance setup, r3 device

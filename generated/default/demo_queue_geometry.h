#pragma once

// The demo title's scene queue geometry (demo_queue_geometry.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821A9C00);  // demo: the scene queue groups' geometry made

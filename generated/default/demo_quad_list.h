#pragma once

// The demo title's quad list draw (demo_quad_list.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821A9900);  // demo: quad list draw

#pragma once

// The demo title's render-object routines (demo_render_objects.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821C2090);  // render object base constructor
PPC_EXTERN_FUNC(sub_821C1FE8);  // render object destructor
PPC_EXTERN_FUNC(sub_821C0D70);  // update-subscription setter
PPC_EXTERN_FUNC(sub_821A9500);  // demo render objects step

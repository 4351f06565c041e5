#pragma once

// The demo material's publication and the material array routines
// (demo_material_publish.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821BC230);  // material array rebuild: r3 first record
PPC_EXTERN_FUNC(sub_821BD110);  // material array reload: r3 first record
PPC_EXTERN_FUNC(sub_820ABE88);  // release of one material record
PPC_EXTERN_FUNC(sub_820ABF20);  // release of a material record or array
PPC_EXTERN_FUNC(sub_821A9A00);  // the demo material's start
PPC_EXTERN_FUNC(sub_821A9A80);  // the demo material's end

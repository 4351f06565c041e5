#pragma once

// The title's vertex declaration routines: creation, initialisation from an
// element list and the device's embedded declaration.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// At load: the coloured vertex's element list, a declaration made from it
// and the clear device's embedded declaration built from it.
void DemoBuildDeclarations(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

PPC_EXTERN_FUNC(sub_82149AB0);  // vertex declaration creation
PPC_EXTERN_FUNC(sub_82147BA0);  // vertex declaration initialisation
PPC_EXTERN_FUNC(sub_8214B0A0);  // the device's embedded declaration
PPC_EXTERN_FUNC(sub_82149A90);  // vertex declaration setter

#pragma once

// What the demo binds on its presenting device each frame, before the
// present, through the guest's setters, as a title sets up the pass that
// follows: the loaded vertex declaration and the material's shader pair.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// r3 is left as the setters leave it.
void DemoBindPresentDeclarationAndShaders(PPCContext& ctx, std::uint8_t* base, std::uint32_t device);

}  // namespace qel::demo

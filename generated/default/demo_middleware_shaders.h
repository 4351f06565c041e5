#pragma once

// The HUD middleware's shader creation: its vertex and pixel shaders made
// from the code it embeds, during the title's load.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// Unpacks the middleware's shader code and creates its six shaders.
void DemoCreateMiddlewareShaders(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

PPC_EXTERN_FUNC(sub_8241E180);  // middleware vertex shader creation
PPC_EXTERN_FUNC(sub_8241E1D0);  // middleware pixel shader creation

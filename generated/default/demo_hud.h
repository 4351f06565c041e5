#pragma once

// The demo title's HUD over the finished scene.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// Binds the XUI declaration, shaders and registers on `device` and draws
// the HUD's bar through the immediate draw. Nothing without the
// middleware's shaders.
void DemoDrawHud(PPCContext& ctx, std::uint8_t* base, std::uint32_t device);

}  // namespace qel::demo

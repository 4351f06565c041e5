#pragma once

// The demo title's HUD over the finished scene.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// Binds the XUI declaration, shaders and registers on `device` and draws
// the HUD's brushes through the immediate draw, then its line of text
// through the font. Nothing without the middleware's shaders. Its images
// are imported on first use.
void DemoDrawHud(PPCContext& ctx, std::uint8_t* base, std::uint32_t device);
// Releases the HUD's images (with the scene it draws over); the next HUD
// imports them again.
void DemoReleaseHud(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

#pragma once

// The demo title's post effect, created at start (demo_post_effect.cpp).

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// With `name_shaders` the post owner's techniques name the effect's handles.
void StartDemoPostEffect(PPCContext& ctx, std::uint8_t* base, bool name_shaders);

// The frame's output post ran (the presentation's); the last HUD phase
// runs it when nothing else did (a frame whose native post drew it).
inline constexpr std::uint32_t kDemoOutputPostedAddress = 0x82097200;
inline constexpr std::uint32_t kDemoOutputPostedSize = 4;

}  // namespace qel::demo

#pragma once

// The demo's retained scene (demo_scene_draw.cpp).

#include <cstdint>

#include "kuv/ppc/ppc_context.h"

namespace qel::demo {

// The boxes' camera matrices from its camera record, through the camera
// routine; at start.
void StartDemoBoxCamera(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

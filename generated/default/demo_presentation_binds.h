#pragma once

// The demo's presentation binds its mesh's resources through the device's
// setters (demo_presentation_binds.cpp).

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// r1 is the presentation's frame; `frame` picks the texture of the turn.
void BindDemoPresentationResources(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t frame);

}  // namespace qel::demo

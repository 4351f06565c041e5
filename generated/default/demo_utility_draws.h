#pragma once

// The demo title's utility draws (demo_utility_draws.cpp).

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// Hands the utility and particle effects to the shader creation routine.
// At start, once.
void DemoCreateUtilityEffects(PPCContext& ctx, std::uint8_t* base);

// Into the open scene on `device`: the strip with the untextured 3D pair
// and the particle quads, the device's declaration and shaders put back
// after. Nothing before the effects are made.
void DemoDrawSceneImmediates(PPCContext& ctx, std::uint8_t* base, std::uint32_t device);

}  // namespace qel::demo

PPC_EXTERN_FUNC(sub_821A9900);  // demo: quad list draw

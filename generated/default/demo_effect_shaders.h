#pragma once

#include <cstdint>

#include "qelvane_pch.h"

// The effects' shader pair, their pass record and the technique owner the
// title's effect draws name; r1 only.
void DemoEffectShadersStart(PPCContext& ctx, std::uint8_t* base);

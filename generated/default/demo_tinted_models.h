#pragma once

#include <cstdint>

#include "qelvane_pch.h"

// The tint shader pair, the tint pass record on it and the tinted model's
// material naming it; r1 only.
void DemoTintShadersStart(PPCContext& ctx, std::uint8_t* base);

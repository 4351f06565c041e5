#pragma once

// The demo title's post effect, created at start (demo_post_effect.cpp).

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

void StartDemoPostEffect(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

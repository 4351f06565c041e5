#pragma once

// The demo title's present after its render helper, on the scene's device.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

void DemoPresentFrame(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

#pragma once

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// The steps of the present after its swap, as the console's present makes
// them: the ring swap, a pending gamma change, the register setup, the
// scaler updates, the packets, the display calls, the EDRAM retraining and
// the command step; r1 is the present's frame. Counts its GPU work in the
// device.
void RunDemoPresentSteps(PPCContext& ctx, std::uint8_t* base, std::uint32_t device);

}  // namespace qel::demo

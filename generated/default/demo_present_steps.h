#pragma once

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// The present's prologue and epilogue: the link register and r25 to r31
// through the save and restore helpers, and its frame.
void EnterPresentFrame(PPCContext& ctx, std::uint8_t* base);
void LeavePresentFrame(PPCContext& ctx, std::uint8_t* base);

// The steps of the present after its swap, as the console's present makes
// them: the ring swap, the front buffer, a pending gamma change, the
// register setup, the scaler updates, the packets, the frame's submission
// and its wait, the display calls, the EDRAM retraining, the ring's restart
// and the command step; r1 is the present's frame. Counts its GPU work in
// the device.
void RunDemoPresentSteps(PPCContext& ctx, std::uint8_t* base, std::uint32_t device);

}  // namespace qel::demo

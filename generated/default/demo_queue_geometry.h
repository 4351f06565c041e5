#pragma once

// The demo title's scene queue geometry (demo_queue_geometry.cpp).

#include "qelvane_pch.h"

PPC_EXTERN_FUNC(sub_821A9C00);  // demo: the scene queue groups' geometry made

namespace qel::demo {

// At its frame, the first group's vertices copied into its buffer again.
void StepDemoQueueGeometry(PPCContext& ctx, std::uint8_t* base, std::uint32_t frame);

}  // namespace qel::demo

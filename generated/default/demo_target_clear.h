#pragma once

// The demo's clear of its render target between the target's begin and end,
// through the guest clear routine, as the title clears a target it draws
// into.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// The render target's colour surface bound as colour target 0 of the clear
// device with a viewport over the whole target, then the clear.
void DemoClearRenderTarget(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

PPC_EXTERN_FUNC(sub_821340D0);  // clear
PPC_EXTERN_FUNC(sub_82137F98);  // colour target setter
PPC_EXTERN_FUNC(sub_82137CB8);  // depth target setter

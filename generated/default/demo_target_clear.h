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

// The scene's colour and depth surfaces bound on its device through the
// target setters, then cleared to the frame's colour and depth 1 (with a
// rectangle list every 60th frame).
void DemoClearScene(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t colour_surface,
                    std::uint32_t frame, std::uint32_t argb);

}  // namespace qel::demo

PPC_EXTERN_FUNC(sub_821340D0);  // clear
PPC_EXTERN_FUNC(sub_82137F98);  // colour target setter
PPC_EXTERN_FUNC(sub_82137CB8);  // depth target setter

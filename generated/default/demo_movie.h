#pragma once

// The demo title's movie player: its decoder, the plane textures it
// decodes into and the movie quad the output post draws.

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// A linear 8-bit plane texture of the movie's, with its texels in device
// memory; 0 once the pool is used up or the memory is not there.
std::uint32_t DemoAllocateMoviePlane(PPCContext& ctx, std::uint8_t* base, std::uint32_t width,
                                     std::uint32_t height);

// On a movie frame: decodes the next frame and draws it over the output
// on `device`, through the immediate draw with the middleware's movie
// shaders. Nothing on other frames or without the shaders.
void DemoPlayMovie(PPCContext& ctx, std::uint8_t* base, std::uint32_t device);

}  // namespace qel::demo

PPC_EXTERN_FUNC(sub_8213B5A0);  // texture lock
PPC_EXTERN_FUNC(sub_8242AF30);  // movie frame decode

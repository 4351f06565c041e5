#pragma once

// The demo title's textured utility draws (demo_scene_copy.cpp).

#include <cstdint>

#include "qelvane_pch.h"

namespace qel::demo {

// The two utility materials' records, then their material arrays (once the
// utility effect is made). At start, once.
void DemoStartUtilityMaterials(PPCContext& ctx, std::uint8_t* base);
// The finish stage of a frame without the post effect: the resolved scene
// onto the ordinary output by one textured quad.
void DemoCopySceneToOutput(PPCContext& ctx, std::uint8_t* base);
// Into the open scene on `device`, after the views' draws: the textured
// strip, its material activated first; the device's declaration and
// shaders given back after.
void DemoDrawTexturedStrip(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t call);
// Into the open scene on `device`, after the strip: the quad that shows the
// render target's texture, once the target has resolved into it.
void DemoDrawTargetQuad(PPCContext& ctx, std::uint8_t* base, std::uint32_t device, std::uint32_t call);
// The render target's end has resolved content into its texture.
void DemoNoteTargetResolved(std::uint8_t* base);
// The strip's image, released with the scene it was drawn into.
void DemoReleaseUtilityImages(PPCContext& ctx, std::uint8_t* base);

}  // namespace qel::demo

#pragma once

// The demo title's HUD: what its output post draws over the finished scene
// through the immediate draw (0x821FD8F8), with the middleware's XUI
// shaders: a solid bar at the bottom of the canvas, centred. Shared with the
// tests.

#include <cstdint>

namespace qel::demo {

inline constexpr std::uint32_t kGuestImmediateDraw = 0x821FD8F8;
inline constexpr std::uint32_t kGuestHudVertexUpload = 0x82149248;
inline constexpr std::uint32_t kGuestHudPixelUpload = 0x82149358;
inline constexpr std::uint32_t kGuestHudDeclarationSetter = 0x82149A90;
inline constexpr std::uint32_t kGuestHudVertexShaderSetter = 0x821498C8;
inline constexpr std::uint32_t kGuestHudPixelShaderSetter = 0x82149608;
// The depth-stencil control's setter: the HUD draws with the stencil, depth
// test and depth write off (bits 0 to 2) and puts the scene's word back.
inline constexpr std::uint32_t kGuestHudDepthControlSetter = 0x82135530;
inline constexpr std::uint32_t kHudDepthControlOffset = 0x28B4;
inline constexpr std::uint32_t kHudDepthOffBits = 7;
inline constexpr std::uint32_t kGuestHudViewportSetter = 0x821371D0;
// The raster control's setter: no face culling (bits 0 and 1) for the HUD.
inline constexpr std::uint32_t kGuestHudRasterSetter = 0x82134EB8;
inline constexpr std::uint32_t kHudRasterControlOffset = 0x28C8;
inline constexpr std::uint32_t kHudCullBits = 3;
// Return addresses of the output post's calls.
inline constexpr std::uint32_t kDemoHudCallsReturn = 0x821A8810;

// The middleware's handles of the XUI vertex shader and its solid brush.
inline constexpr std::uint32_t kHudVertexShaderHandleIndex = 0;
inline constexpr std::uint32_t kHudSolidShaderHandleIndex = 2;

// Element list (a two-float position, then the end element), the word that
// keeps the declaration made from it, the vertex registers c0..c11, the
// bias register c255, the pixel registers c0 (brush colour) and c1 (colour
// factor) and the bar's six vertices (x, y in canvas pixels).
inline constexpr std::uint32_t kDemoHudDeclarationListAddress = 0x8208E400;
inline constexpr std::uint32_t kDemoHudDeclarationWordAddress = 0x8208E420;
inline constexpr std::uint32_t kDemoHudVertexRegistersAddress = 0x8208E440;
inline constexpr std::uint32_t kDemoHudBiasRegisterAddress = 0x8208E500;
inline constexpr std::uint32_t kDemoHudPixelRegistersAddress = 0x8208E520;
inline constexpr std::uint32_t kDemoHudVerticesAddress = 0x8208E600;
// The HUD's viewport (the canvas, depth 0 to 1: the scene's is reversed)
// and the scene's, kept while the HUD draws; six words each.
inline constexpr std::uint32_t kDemoHudViewportAddress = 0x8208E630;
inline constexpr std::uint32_t kDemoHudSavedViewportAddress = 0x8208E648;
inline constexpr std::uint32_t kHudViewportWords = 6;
inline constexpr std::uint32_t kDemoHudRecordsEnd = 0x8208E660;
inline constexpr std::uint32_t kHudVertexCount = 6;
inline constexpr std::uint32_t kHudVertexStride = 8;
inline constexpr std::uint32_t kHudTriangleList = 4;

// The bar, in canvas pixels (1280 x 720), and its colour (RGBA).
inline constexpr float kHudBarLeft = 544.0f;
inline constexpr float kHudBarTop = 640.0f;
inline constexpr float kHudBarRight = 736.0f;
inline constexpr float kHudBarBottom = 688.0f;
inline constexpr float kHudBarColour[4] = {1.0f, 0.5f, 0.0f, 1.0f};

}  // namespace qel::demo

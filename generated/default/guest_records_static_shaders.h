#pragma once

// The demo static group's shader pair: a vertex shader that places the
// box by its world and the camera's view-projection, and a pixel shader of
// one flat colour, created at start under two handles of their own.

#include <cstdint>

namespace qel::demo {

// Demo-own start routine and its return address.
inline constexpr std::uint32_t kGuestDemoStaticShadersStart = 0x821A9B00;
// The owner {compiled table, -, count, first handle, handle stride}, its
// compiled table (two 72-byte entries) behind it at +32.
inline constexpr std::uint32_t kDemoStaticShaderOwnerAddress = 0x82030000;
inline constexpr std::uint32_t kDemoStaticShaderOwnerSize = 0x20 + 2 * 72;
inline constexpr std::uint32_t kDemoStaticShaderSetAddress = 0x82030100;
inline constexpr std::uint32_t kDemoStaticShaderSetSize = 0x600;
// The handles name this block, so that no other shader can share them.
inline constexpr std::uint32_t kDemoStaticVertexShader = 0x82030800;
inline constexpr std::uint32_t kDemoStaticShaderStride = 0x80;
inline constexpr std::uint32_t kDemoStaticPixelShader = kDemoStaticVertexShader + kDemoStaticShaderStride;
inline constexpr std::uint32_t kDemoStaticShaderHandlesSize = 2 * kDemoStaticShaderStride;

}  // namespace qel::demo

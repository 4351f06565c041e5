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

// The pair's effect. The vertex entry returns its position in a structure,
// as the title's effects do, so its reversed-depth variant can be made.
inline constexpr const char kDemoStaticShaderSource[] = R"hlsl(cbuffer StaticVertexConstants : register(b0)
{
    float4x4 g_mWorld;
    float4x4 g_mViewProjection;
};
struct StaticVertexOutput
{
    float4 position : SV_POSITION;
};
StaticVertexOutput StaticVS(float3 position : POSITION)
{
    StaticVertexOutput output;
    output.position = mul(mul(float4(position, 1.0), g_mWorld), g_mViewProjection);
    return output;
}
float4 StaticPS(float4 position : SV_POSITION) : SV_TARGET
{
    return float4(0.1882353, 0.8156863, 0.3137255, 1.0);
}
)hlsl";

}  // namespace qel::demo

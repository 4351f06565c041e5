#pragma once

// The title's utility effect (flat and textured 2D over the picture, strips
// in the world) and its particle effect, as the demo carries them in its
// Shader folder and hands them to the shader creation routine. The paths
// that draw them know each effect by the FNV-1a hash of its source, so each
// source ends in a comment whose bytes give it the title's hash.
//
// Wine's compiler is the only one on the build machines: the entries keep
// to what it compiles (no user function calls, no ternaries), and each
// vertex entry returns a structure so that its reversed-depth variant can
// be made.

#include <cstdint>
#include <string_view>

namespace qel::demo {

inline constexpr std::uint64_t kDemoUtilityEffectHash = 0xC885203E230FE745ull;
inline constexpr std::uint64_t kDemoParticleEffectHash = 0x777F4CF51FB1B019ull;

inline constexpr std::string_view kDemoUtilityEffectSource = R"hlsl(// Utility: 2D over the picture, strips in the world.
cbuffer UtilityVertexConstants : register(b0)
{
    float4 _g_DX2DScale;
    float4 _g_DX2DOffset;
};

Texture2D g_UtilityTexture : register(t0);
SamplerState g_UtilityTexture_sampler : register(s0);
struct UtilityOutput
{
    float4 position : SV_POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};
UtilityOutput VS_2D(float2 position : POSITION, float4 colour : COLOR0)
{
    UtilityOutput output;
    // A scale never set (zero) is taken as 1.
    float2 scale = _g_DX2DScale.xy + 1.0 - saturate(abs(_g_DX2DScale.xy) * 1.0e30);
    output.position = float4(position * scale + _g_DX2DOffset.xy, 0.0, 1.0);
    output.colour = colour;
    output.uv = float2(0.0, 0.0);
    return output;
}
UtilityOutput VS_2DTex(float2 position : POSITION, float2 uv : TEXCOORD0, float4 colour : COLOR0)
{
    UtilityOutput output;
    // A scale never set (zero) is taken as 1.
    float2 scale = _g_DX2DScale.xy + 1.0 - saturate(abs(_g_DX2DScale.xy) * 1.0e30);
    output.position = float4(position * scale + _g_DX2DOffset.xy, 0.0, 1.0);
    output.colour = colour;
    output.uv = uv;
    return output;
}
UtilityOutput VS_3D(float3 position : POSITION, float4 colour : COLOR0)
{
    UtilityOutput output;
    output.position = float4(position, 1.0);
    output.colour = colour;
    output.uv = float2(0.0, 0.0);
    return output;
}
UtilityOutput VS_3DTex(float3 position : POSITION, float2 uv : TEXCOORD0, float4 colour : COLOR0)
{
    UtilityOutput output;
    output.position = float4(position, 1.0);
    output.colour = colour;
    output.uv = uv;
    return output;
}
float4 PS_Main(float4 position : SV_POSITION, float4 colour : COLOR0) : SV_TARGET
{
    return colour;
}
float4 PS_Tex(float4 position : SV_POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) : SV_TARGET
{
    return g_UtilityTexture.Sample(g_UtilityTexture_sampler, uv) * colour;
}
// 80L6Oe3uMFKQhYoiBPg47L
)hlsl";

inline constexpr std::string_view kDemoParticleEffectSource = R"hlsl(// Particles: camera-facing quads, soft round.
struct ParticleOutput
{
    float4 position : SV_POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};
ParticleOutput Vs_Particle(float3 centre : POSITION, float2 uv : TEXCOORD0, float2 corner : TEXCOORD1,
                           float4 colour : COLOR0)
{
    ParticleOutput output;
    output.position = float4(centre.xy + corner, centre.z, 1.0);
    output.colour = colour;
    output.uv = uv;
    return output;
}
float4 Ps_Particle(float4 position : SV_POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 offset = uv * 2.0 - 1.0;
    float fall = saturate(1.5 - dot(offset, offset));
    return float4(colour.rgb, colour.a * fall);
}
float4 Ps_ZParticle(float4 position : SV_POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0) : SV_TARGET
{
    return float4(colour.rgb, colour.a * position.z);
}
// 3w0Q8n49kEBcjoTvK6OAaB
)hlsl";

}  // namespace qel::demo

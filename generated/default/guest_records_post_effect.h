#pragma once

// The demo title's post effect: the title's post chain draws each pass
// with VS_Main and one of its pixel entries, and the renderer knows the
// effect by its source's hash and length (its last line pads the source to
// both). Compiled by Wine's compiler, the only one on the build machines:
// separate textures and samplers (each sampler named after its texture
// with "_sampler"), no indexing by a variable, no user function calls.
// Created at start with handles of its own; the post owner's techniques
// name their shader pairs by those handles (guest_records_post.h).

#include <array>
#include <cstdint>
#include <string_view>

namespace qel::demo {

// The shader owner {compiled table, -, count, first handle, handle stride},
// its compiled table (eight 72-byte entries) behind it at +32; the handles
// name a block of their own, each a whole shader object (a pixel shader's
// defaults anchor at +0x28 lies inside its own object).
inline constexpr std::uint32_t kDemoPostShaderOwnerAddress = 0x82084000;
inline constexpr std::uint32_t kDemoPostShaderOwnerSize = 0x20 + 8 * 72;
inline constexpr std::uint32_t kDemoPostShaderHandlesAddress = 0x82097400;
inline constexpr std::uint32_t kDemoPostShaderStride = 0x80;
inline constexpr std::uint32_t kDemoPostShaderCount = 8;
inline constexpr std::uint32_t kDemoPostShaderHandlesSize = kDemoPostShaderCount * kDemoPostShaderStride;

struct DemoPostEffectEntry {
  std::uint32_t stage = 0;
  const char* name = nullptr;
  const char* profile = nullptr;
};
// In the set's order; entry i's handle is the first plus i strides.
inline constexpr std::array<DemoPostEffectEntry, kDemoPostShaderCount> kDemoPostEffectEntries = {{
    {0, "VS_Main", "vs_3_0"},
    {1, "PS_Base", "ps_3_0"},
    {1, "PS_Downsample", "ps_3_0"},
    {1, "PS_Downsample_Mono", "ps_3_0"},
    {1, "PS_Downsample_Tone", "ps_3_0"},
    {1, "PS_Tone", "ps_3_0"},
    {1, "PS_GaussBlur", "ps_3_0"},
    {1, "PS_Bloom", "ps_3_0"},
}};
inline constexpr std::uint32_t DemoPostShaderHandle(std::uint32_t entry) {
  return kDemoPostShaderHandlesAddress + kDemoPostShaderStride * entry;
}
inline constexpr std::uint32_t kDemoPostVertexShader = DemoPostShaderHandle(0);
// The pixel entry of each post technique, in the post owner's technique
// order: Mono, DownsampleTone, Downsample, Tone, the blur, the bloom.
inline constexpr std::array<std::uint32_t, 6> kDemoPostTechniquePixelEntries = {3, 4, 2, 5, 6, 7};

// Its identity: the source's FNV-1a and length.
inline constexpr std::uint64_t kDemoPostEffectHash = 0x6B7926F9747C6933ull;
inline constexpr std::uint64_t kDemoPostEffectLength = 6292;

inline constexpr const char kDemoPostEffectSource[] = R"hlsl(// The demo title's post effect: the downsamples of the scene, the
// luminance pyramid ending in the tone target, the tone pass, the Gaussian
// blur and the bloom composite, each drawn as one full-target quad.

cbuffer PostConstants
{
    float4 m_DownsampleUVOffset[4];
    float4 m_GaussBlurUVOffset[15];
    float4 g_PostEffect_MiddleGray;
    float4 g_PostEffect_LuminanceWhite;
    float4 g_PostEffect_ToneMap;
    float4 g_PostEffect_LuminanceVector;
};

// Each texture's sampler is named after it with "_sampler".
Texture2D<float4> m_DiffuseTexture0_Sampler;
SamplerState m_DiffuseTexture0_Sampler_sampler;
Texture2D<float4> m_DiffuseTexture1_Sampler;
SamplerState m_DiffuseTexture1_Sampler_sampler;
Texture2D<float4> m_Tone_Sampler;
SamplerState m_Tone_Sampler_sampler;
Texture2D<float4> m_OldTone_Sampler;
SamplerState m_OldTone_Sampler_sampler;

struct PostVertexInput
{
    float2 position : POSITION;
    float2 uv : TEXCOORD0;
};

struct PostVertexOutput
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};

PostVertexOutput VS_Main(PostVertexInput input)
{
    PostVertexOutput output;
    output.position = float4(input.position, 0.0, 1.0);
    output.uv = input.uv;
    return output;
}

float4 PS_Base(PostVertexOutput input) : SV_TARGET
{
    return m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv);
}

float4 PS_Downsample(PostVertexOutput input) : SV_TARGET
{
    float4 sum = m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[0].xy);
    sum += m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[1].xy);
    sum += m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[2].xy);
    sum += m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[3].xy);
    return sum * 0.25;
}

float4 PS_Downsample_Mono(PostVertexOutput input) : SV_TARGET
{
    float4 sum = m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[0].xy);
    sum += m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[1].xy);
    sum += m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[2].xy);
    sum += m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[3].xy);
    float luminance = dot(sum.rgb * 0.25, g_PostEffect_LuminanceVector.rgb);
    return float4(luminance, luminance, luminance, 1.0);
}

float4 PS_Downsample_Tone(PostVertexOutput input) : SV_TARGET
{
    float4 sum = m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[0].xy);
    sum += m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[1].xy);
    sum += m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[2].xy);
    sum += m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv + m_DownsampleUVOffset[3].xy);
    float adapted = m_OldTone_Sampler.Sample(m_OldTone_Sampler_sampler, input.uv).r;
    float luminance = sum.r * 0.25;
    float tone = lerp(adapted, luminance, g_PostEffect_ToneMap.y);
    return float4(tone, tone, tone, 1.0);
}

float4 PS_Tone(PostVertexOutput input) : SV_TARGET
{
    float4 colour = m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv);
    float adapted = max(m_Tone_Sampler.Sample(m_Tone_Sampler_sampler, float2(0.5, 0.5)).r, 0.0001);
    float3 scaled = colour.rgb * (g_PostEffect_MiddleGray.x / adapted);
    float3 bright = max(scaled - g_PostEffect_ToneMap.x, 0.0);
    return float4(bright, 1.0);
}

// Fifteen taps of (offset, weight), written out: the loop form indexes the
// table with a variable, which Wine's compiler does not take.
#define POST_BLUR_TAP(i) m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, \
    input.uv + m_GaussBlurUVOffset[i].xy) * m_GaussBlurUVOffset[i].z

float4 PS_GaussBlur(PostVertexOutput input) : SV_TARGET
{
    float4 sum = POST_BLUR_TAP(0) + POST_BLUR_TAP(1) + POST_BLUR_TAP(2) + POST_BLUR_TAP(3) + POST_BLUR_TAP(4);
    sum += POST_BLUR_TAP(5) + POST_BLUR_TAP(6) + POST_BLUR_TAP(7) + POST_BLUR_TAP(8) + POST_BLUR_TAP(9);
    sum += POST_BLUR_TAP(10) + POST_BLUR_TAP(11) + POST_BLUR_TAP(12) + POST_BLUR_TAP(13) + POST_BLUR_TAP(14);
    return float4(sum.rgb, 1.0);
}

float4 PS_Bloom(PostVertexOutput input) : SV_TARGET
{
    float4 scene = m_DiffuseTexture0_Sampler.Sample(m_DiffuseTexture0_Sampler_sampler, input.uv);
    float3 bloom = m_DiffuseTexture1_Sampler.Sample(m_DiffuseTexture1_Sampler_sampler, input.uv).rgb;
    float adapted = max(m_Tone_Sampler.Sample(m_Tone_Sampler_sampler, float2(0.5, 0.5)).r, 0.0001);
    float3 scaled = scene.rgb * (g_PostEffect_MiddleGray.x / adapted);
    float white = g_PostEffect_LuminanceWhite.x * g_PostEffect_LuminanceWhite.x;
    float3 mapped = scaled * (1.0 + scaled / white) / (1.0 + scaled);
    return float4(saturate(mapped + bloom), 1.0);
}
// =======================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================================IZ7TyKe4TSC9C0K6moWD7M
)hlsl";

}  // namespace qel::demo

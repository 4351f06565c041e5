#pragma once

// The demo material's shader set source and entries.

#include <vector>

#include "guest_records_material_publish.h"
#include "guest_records_resources.h"

namespace qel::demo {

static_assert(kDemoMaterialCompiledShadersSize == 2 * kCompiledShaderEntrySize);

// The mesh's position through its palette row, the view and the
// world-view-projection; its colour lit along the light, times the texture
// (over the quad by position) and the tint.
inline constexpr const char kDemoMaterialShaderSource[] = R"hlsl(cbuffer MaterialVertexConstants : register(b0)
{
    float4x4 g_mWorldViewProjection;
    float4 g_LightVector;
    float4x4 g_mView;
    float4 g_mWorldArray[4];
};
cbuffer MaterialPixelConstants : register(b0)
{
    float4 g_Tint;
};
Texture2D g_Texture : register(t0);
SamplerState g_Texture_sampler : register(s0);
struct MaterialOut
{
    float4 position : SV_POSITION;
    float4 colour : COLOR0;
    float2 uv : TEXCOORD0;
};
MaterialOut MaterialVS(float3 position : POSITION, float4 colour : COLOR0)
{
    MaterialOut output;
    float4 local = float4(position, 1.0);
    float4 skinned = float4(dot(local, g_mWorldArray[0]), dot(local, g_mWorldArray[1]),
                            dot(local, g_mWorldArray[2]), dot(local, g_mWorldArray[3]));
    output.position = mul(mul(skinned, g_mView), g_mWorldViewProjection);
    output.colour = colour * saturate(-g_LightVector.z);
    output.uv = position.xy * float2(0.5, -0.5) + float2(0.5, 0.5);
    return output;
}
float4 MaterialPS(MaterialOut input) : SV_TARGET
{
    return g_Tint * g_Texture.Sample(g_Texture_sampler, input.uv) * input.colour;
}
)hlsl";
inline std::vector<GuestShaderSetEntry> DemoMaterialShaderEntries() {
  return {{0, "MaterialVS", "vs_3_0"}, {1, "MaterialPS", "ps_3_0"}};
}

}  // namespace qel::demo

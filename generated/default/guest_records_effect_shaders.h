#pragma once

// The shaders the demo's effects are drawn with, as the title keeps them:
// a technique owner (the word at 0x8257C034 names it) whose techniques'
// materials are one pass record on a shader pair that places each vertex
// by the camera's view-projection and keeps its colour. Created at the
// static shaders' start, in the window after the effects' own records.

#include <cstdint>

#include "guest_records_effects.h"
#include "guest_records_model_passes.h"

namespace qel::demo {

inline constexpr std::uint32_t kGuestEffectTechniqueOwnerWord = 0x8257C034;
inline constexpr std::uint32_t kDemoEffectTechniqueOwner = 0x82085100;
inline constexpr std::uint32_t kDemoEffectTechniqueOwnerSize = 0x150;
// The techniques (+16 their material), by draw slot; the sampler lists
// after them stay empty.
inline constexpr std::uint32_t kDemoEffectTechniques[5] = {244, 288, 188, 160, 172};
inline constexpr std::uint32_t kDemoEffectPass = 0x82085260;  // kModelPassSize bytes
inline constexpr std::uint32_t kDemoEffectPassChain = 0x820852E0;  // {vertex object, pixel object}
inline constexpr std::uint32_t kDemoEffectPassVertexObject = kDemoEffectPassChain + 0x10;
inline constexpr std::uint32_t kDemoEffectPassPixelObject = kDemoEffectPassChain + 0x20;
inline constexpr std::uint32_t kDemoEffectPassGlobal = kDemoEffectPassChain + 0x30;  // 16 bytes
inline constexpr std::uint32_t kDemoEffectPassVector = kDemoEffectPassChain + 0x40;  // 16 bytes
inline constexpr std::uint32_t kDemoEffectPassName = kDemoEffectPassChain + 0x50;    // 32 bytes
inline constexpr std::uint32_t kDemoEffectShaderOwner = 0x82085400;
inline constexpr std::uint32_t kDemoEffectShaderOwnerSize = 0x20 + 2 * 72;
inline constexpr std::uint32_t kDemoEffectVertexShader = 0x82085500;
inline constexpr std::uint32_t kDemoEffectPixelShader = kDemoEffectVertexShader + 0x80;
inline constexpr std::uint32_t kDemoEffectShaderSet = 0x82085600;
inline constexpr std::uint32_t kDemoEffectShaderSetSize = 0xA00;
inline constexpr std::uint32_t kDemoEffectShadersEnd = kDemoEffectShaderSet + kDemoEffectShaderSetSize;
static_assert(kDemoEffectExtraEnd <= kDemoEffectTechniqueOwner);
static_assert(kDemoEffectPass + kModelPassSize <= kDemoEffectPassChain);
static_assert(kDemoEffectShadersEnd <= 0x82086000);

inline constexpr const char kDemoEffectShaderSource[] = R"hlsl(cbuffer EffectVertexConstants : register(b0)
{
    float4x4 g_mViewProjection;
};
struct EffectVertexOutput
{
    float4 position : SV_POSITION;
    float4 colour : COLOR0;
};
EffectVertexOutput EffectVS(float3 position : POSITION, float4 colour : COLOR0)
{
    EffectVertexOutput output;
    output.position = mul(float4(position, 1.0), g_mViewProjection);
    output.colour = colour;
    return output;
}
float4 EffectPS(EffectVertexOutput input) : SV_TARGET
{
    return input.colour;
}
)hlsl";

// The pass record, its chain and its one global, the camera's
// view-projection; the technique owner naming it in every slot.
inline void WriteDemoEffectTechniques(const GuestPoker& poker) {
  poker.Zero(kDemoEffectTechniqueOwner, kDemoEffectShaderOwner - kDemoEffectTechniqueOwner);
  poker.U32(kDemoEffectPassChain, kDemoEffectPassVertexObject);
  poker.U32(kDemoEffectPassChain + 4, kDemoEffectPassPixelObject);
  poker.U32(kDemoEffectPassVertexObject, kDemoEffectVertexShader);
  poker.U32(kDemoEffectPassVertexObject + 4, kDemoEffectPassPixelObject);
  poker.U32(kDemoEffectPassPixelObject + 4, kDemoEffectPixelShader);
  const char name[] = "g_mViewProjection";
  for (std::uint32_t c = 0; name[c] != 0; ++c) poker.U8(kDemoEffectPassName + c, static_cast<std::uint8_t>(name[c]));
  poker.U32(kDemoEffectPassVector, kDemoCameraViewsAddress + kCameraViewMatricesOffset + 128);
  poker.U32(kDemoEffectPassVector + 8, 4);
  poker.U32(kDemoEffectPassGlobal, kDemoEffectPassVector);
  poker.U32(kDemoEffectPassGlobal + 4, kDemoEffectPassName);
  poker.U32(kDemoEffectPassGlobal + 8, 4);
  poker.U32(kDemoEffectPass + kDemoModelPassGlobalsOffset, kDemoEffectPassGlobal);
  poker.U32(kDemoEffectPass + kDemoModelPassGlobalsOffset + 8, 1);
  poker.U32(kDemoEffectPass + kDemoModelPassChainOffset, kDemoEffectPassChain);
  for (const std::uint32_t technique : kDemoEffectTechniques) {
    poker.U32(kDemoEffectTechniqueOwner + technique + 16, kDemoEffectPass);
  }
}

}  // namespace qel::demo

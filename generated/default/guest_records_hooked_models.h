#pragma once

// The demo title's two models drawn by the model render routine each frame:
// a rigid box (one mesh on bone 0, a one-matrix pose) whose buffers lie in
// a physical backing of its own, and a skinned strip on the render list's
// 12-bone poses; the render object the routine names through the shared
// effect pool word while it draws (world cell +32, palette descriptor +36);
// and a pool of two physical blocks. Every 600 frames the box is freed and
// made again. Laid out at run time; big-endian, written through GuestPoker.

#include <cstdint>

#include "guest_records_render_registry.h"

namespace qel::demo {

// The demo's own routines: the frame step (frees, remakes, poses) and the
// draws of both models (r3 = the queue's device).
inline constexpr std::uint32_t kGuestHookedModelsStep = 0x821A9E00;
inline constexpr std::uint32_t kGuestHookedModelsDraw = 0x821A9E80;

inline constexpr std::uint32_t kGuestModelRenderRoutine = 0x821C9C20;
inline constexpr std::uint32_t kGuestSkinPaletteWriter = 0x821A1738;
inline constexpr std::uint32_t kGuestSkinPaletteBuilder = 0x821C9478;
inline constexpr std::uint32_t kGuestFreeDeleteRoutine = 0x820B2510;
inline constexpr std::uint32_t kGuestPoolBlockReleaseRoutine = 0x821D3748;
inline constexpr std::uint32_t kGuestPoolReleaseRoutine = 0x821D3A40;
inline constexpr std::uint32_t kGuestPoolRecordAssignRoutine = 0x821D3DC8;
inline constexpr std::uint32_t kGuestPoolBlockReleaseReturn = 0x821D3E30;

inline constexpr std::uint32_t kHookedModelsAddress = 0x82094000;
inline constexpr std::uint32_t kHookedModelsSize = 0xC00;
// State words: started, frame, remakes, pool block releases, pool
// releases, frees, box backing, the pool's two blocks.
inline constexpr std::uint32_t kHookedModelsState = kHookedModelsAddress;
inline constexpr std::uint32_t kHookedStarted = 0;
inline constexpr std::uint32_t kHookedFrame = 4;
inline constexpr std::uint32_t kHookedRemakes = 8;
inline constexpr std::uint32_t kHookedPoolBlockReleases = 12;
inline constexpr std::uint32_t kHookedPoolReleases = 16;
inline constexpr std::uint32_t kHookedFrees = 24;
inline constexpr std::uint32_t kHookedBoxBacking = 28;
inline constexpr std::uint32_t kHookedPoolBlocks = 32;  // two words

inline constexpr std::uint32_t kHookedBoxInstance = kHookedModelsAddress + 0x40;
inline constexpr std::uint32_t kHookedBoxPoseVector = kHookedModelsAddress + 0x50;
inline constexpr std::uint32_t kHookedBoxPose = kHookedModelsAddress + 0x80;
inline constexpr std::uint32_t kHookedStripInstance = kHookedModelsAddress + 0xC0;
inline constexpr std::uint32_t kHookedStripPoseVector = kHookedModelsAddress + 0xD0;
inline constexpr std::uint32_t kHookedRenderObject = kHookedModelsAddress + 0x100;
inline constexpr std::uint32_t kHookedWorldCell = kHookedModelsAddress + 0x140;
inline constexpr std::uint32_t kHookedWorld = kHookedModelsAddress + 0x180;
inline constexpr std::uint32_t kHookedPaletteDescriptor = kHookedModelsAddress + 0x1C0;
inline constexpr std::uint32_t kHookedPalette = kHookedModelsAddress + 0x200;
// One bone: the strip's material holds one 4x4 palette constant, of which
// the bone's three columns fill the first three registers.
inline constexpr std::uint32_t kHookedPaletteBones = 1;
inline constexpr std::uint32_t kHookedPool = kHookedModelsAddress + 0x500;
inline constexpr std::uint32_t kHookedPoolNodes = kHookedModelsAddress + 0x520;
inline constexpr std::uint32_t kHookedBoxStorage = kHookedModelsAddress + 0x600;
inline constexpr std::uint32_t kHookedStripStorage = kHookedModelsAddress + 0x900;
inline constexpr std::uint32_t kHookedPoolBlockBytes = 0x10000;
inline constexpr std::uint32_t kHookedBoxBackingBytes = 0x10000;
inline constexpr std::uint32_t kHookedRemakeEvery = 600;
// The models are laid out once the demo's own buffers of its first frames
// (the scene queues', the scratch pair's) are made and first written again.
inline constexpr std::uint32_t kHookedStartFrame = 520;
static_assert(kHookedPalette + 64 <= kHookedPool);

// The models' own materials, past the records above, each placing its
// model by the camera's view-projection: the box's by its world (the
// render object's world, "g_mWorld", on the static group's shaders), the
// strip's by its palette (the render object's palette rows,
// "g_mWorldArray", on shaders of its own). Each a material record, its
// shader chain (the pair {vertex object, pixel object}, the vertex object
// {vertex shader, pixel object}, the pixel object {-, pixel shader}), its
// vertex global table {vector, name, count, first register} and the
// vectors {values, -, capacity}.
inline constexpr std::uint32_t kHookedMaterialsAddress = 0x82095000;
inline constexpr std::uint32_t kHookedMaterialsSize = 0x1400;
inline constexpr std::uint32_t kHookedMaterialStride = 0x100;
inline constexpr std::uint32_t kHookedBoxMaterial = kHookedMaterialsAddress;
inline constexpr std::uint32_t kHookedStripMaterial = kHookedMaterialsAddress + kHookedMaterialStride;
inline constexpr std::uint32_t kHookedMaterialPair = 0x70;
inline constexpr std::uint32_t kHookedMaterialPixelObject = 0x78;
inline constexpr std::uint32_t kHookedMaterialGlobals = 0x80;
inline constexpr std::uint32_t kHookedMaterialVectors = 0xA0;
inline constexpr std::uint32_t kHookedMaterialVertexObject = 0xC0;
inline constexpr std::uint32_t kHookedMaterialNames = 0xD0;  // two of 16 bytes
inline constexpr std::uint32_t kHookedMaterialGlobalsOffset = 24;  // {table, -, count}
// The strip's shaders: their owner {-, -, -, first handle, handle stride}
// with the compiled table behind it, the set, and the two handles last
// (nothing lies behind them).
inline constexpr std::uint32_t kHookedStripShaderOwner = kHookedMaterialsAddress + 0x200;
inline constexpr std::uint32_t kHookedStripShaderSet = kHookedMaterialsAddress + 0x300;
inline constexpr std::uint32_t kHookedStripShaderSetSize = 0xB00;
inline constexpr std::uint32_t kHookedStripVertexShader = kHookedMaterialsAddress + 0xE00;
inline constexpr std::uint32_t kHookedStripShaderStride = 0x80;
inline constexpr std::uint32_t kHookedStripPixelShader = kHookedStripVertexShader + kHookedStripShaderStride;
static_assert(kHookedStripShaderOwner + 0x20 + 2 * 72 <= kHookedStripShaderSet);
static_assert(kHookedStripShaderSet + kHookedStripShaderSetSize <= kHookedStripVertexShader);
// A vertex shader's default anchor (+0x368) stays inside the block.
static_assert(kHookedStripVertexShader + 0x368 + 0x18 <= kHookedMaterialsAddress + kHookedMaterialsSize);
// The box's place: half size, right of the scene camera's axis, 3 in front.
inline constexpr float kHookedBoxScale = 0.5f;
inline constexpr float kHookedBoxPlace[3] = {2.3f, -0.2f, 3.0f};

// The strip's skinning: its one palette matrix, then placed at half size
// low on the right of the scene camera's view, 4 in front.
inline constexpr const char kHookedStripShaderSource[] = R"hlsl(cbuffer StripVertexConstants : register(b0)
{
    float4 g_mWorldArray[4];
    float4x4 g_mViewProjection;
};
struct StripVertexOutput
{
    float4 position : SV_POSITION;
};
StripVertexOutput StripVS(float3 position : POSITION)
{
    StripVertexOutput output;
    float4 local = float4(position, 1.0);
    float4 skinned = float4(dot(local, g_mWorldArray[0]), dot(local, g_mWorldArray[1]),
                            dot(local, g_mWorldArray[2]), dot(local, g_mWorldArray[3]));
    float4 placed = float4(skinned.xyz * 0.5 + float3(3.4, -1.6, 4.0) * skinned.w, skinned.w);
    output.position = mul(placed, g_mViewProjection);
    return output;
}
float4 StripPS(float4 position : SV_POSITION) : SV_TARGET
{
    return float4(0.8156863, 0.5019608, 0.1882353, 1.0);
}
)hlsl";

inline bool IsHookedModelMaterial(std::uint32_t material) {
  return material == kHookedBoxMaterial || material == kHookedStripMaterial;
}
static_assert(kHookedStripStorage + 0x2D0 <= kHookedModelsAddress + kHookedModelsSize);

// The first batch of a model laid out by WriteRenderModel at `storage`
// with one mesh.
inline std::uint32_t HookedModelBatch(std::uint32_t storage) {
  return (storage + 0x200 + kModelMeshSize + 3) & ~3u;
}

// A model of one mesh and one batch on the box's geometry: the material's
// one pass record is the demo's material, the declaration the box's.
inline RenderModelImage WriteHookedModel(const GuestPoker& poker, std::uint32_t instance, std::uint32_t storage,
                                         std::uint32_t material, std::uint32_t declaration) {
  const RenderModelImage image = WriteRenderModel(poker, instance, storage, 1, 1);
  poker.U32(image.material + 16, material);
  poker.U32(image.material + 24, 1);
  poker.U32(image.declaration_node + 28, declaration);
  return image;
}

// The render object the draws name: +32 its world cell (whose word 0 is
// the world), +36 its palette descriptor (+0 the rows, +16 the capacity).
inline void WriteHookedRenderObject(const GuestPoker& poker) {
  poker.Zero(kHookedRenderObject, kHookedPalette + 64 - kHookedRenderObject);
  poker.U32(kHookedRenderObject + 32, kHookedWorldCell);
  poker.U32(kHookedRenderObject + 36, kHookedPaletteDescriptor);
  poker.U32(kHookedWorldCell, kHookedWorld);
  poker.U32(kHookedPaletteDescriptor, kHookedPalette);
  poker.U32(kHookedPaletteDescriptor + 16, kHookedPaletteBones);
  // The palette constant's fourth register, which no bone row fills.
  poker.F32(kHookedPalette + 60, 1.0f);
}

// The pool: +4 the sentinel of its block list, +8 the list object whose +4
// is the same sentinel; one node per block.
inline void WriteHookedPool(const GuestPoker& poker, std::uint32_t first_block, std::uint32_t second_block) {
  poker.Zero(kHookedPool, 0x60);
  const std::uint32_t sentinel = kHookedPoolNodes;
  const std::uint32_t nodes[2] = {kHookedPoolNodes + 16, kHookedPoolNodes + 32};
  poker.U32(kHookedPool + 4, sentinel);
  poker.U32(kHookedPool + 12, sentinel);
  poker.U32(sentinel, nodes[0]);
  poker.U32(nodes[0], nodes[1]);
  poker.U32(nodes[1], sentinel);
  poker.U32(nodes[0] + 8, first_block);
  poker.U32(nodes[0] + 12, kHookedPoolBlockBytes);
  poker.U32(nodes[1] + 8, second_block);
  poker.U32(nodes[1] + 12, kHookedPoolBlockBytes);
}

}  // namespace qel::demo

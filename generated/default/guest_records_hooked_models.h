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
inline constexpr std::uint32_t kHookedPaletteBones = 12;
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
static_assert(kHookedPalette + 48 * kHookedPaletteBones <= kHookedPool);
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
  poker.Zero(kHookedRenderObject, kHookedPalette + 48 * kHookedPaletteBones - kHookedRenderObject);
  poker.U32(kHookedRenderObject + 32, kHookedWorldCell);
  poker.U32(kHookedRenderObject + 36, kHookedPaletteDescriptor);
  poker.U32(kHookedWorldCell, kHookedWorld);
  poker.U32(kHookedPaletteDescriptor, kHookedPalette);
  poker.U32(kHookedPaletteDescriptor + 16, kHookedPaletteBones);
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

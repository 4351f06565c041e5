#pragma once

// A third scene queue group whose pass swaps its material's vertex shader:
// its queue names group 1's geometry record, so its geometry and material
// are published as the queue groups' are, with the static groups' pair.
// Around its queue draw the frame points that material's shader pair at a
// variant chain, whose vertex object is a second handle of the same vertex
// program, and back after it. The vertex source the group's geometry was
// published with is then not the one its activation binds. The group's one
// instance comes from a source of its own, world-only, its world the
// identity: it draws group 1's quad again, in the same colour.

#include <cstdint>

#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_queue_worlds.h"
#include "guest_records_scene_queue.h"
#include "guest_records_static_shaders.h"

namespace qel::demo {

inline constexpr std::uint32_t kVariantQueueBase = 0x82032000;
inline constexpr std::uint32_t kVariantQueue = kVariantQueueBase;               // 0x40
inline constexpr std::uint32_t kVariantChain = kVariantQueueBase + 0x40;        // vertex object, pixel record
inline constexpr std::uint32_t kVariantInstance = kVariantQueueBase + 0x80;     // 28 bytes
inline constexpr std::uint32_t kVariantWorldEntry = kVariantQueueBase + 0xA0;   // 12 bytes
inline constexpr std::uint32_t kVariantDescriptor = kVariantQueueBase + 0xC0;   // 0x10
inline constexpr std::uint32_t kVariantSource = kVariantQueueBase + 0x100;      // 0x240
inline constexpr std::uint32_t kVariantLod = kVariantSource + 408;
inline constexpr std::uint32_t kVariantWorld = kVariantSource + 224;
inline constexpr std::uint32_t kVariantBlock = kVariantQueueBase + 0x380;       // a static-group block
inline constexpr std::uint32_t kVariantShaderOwner = kVariantQueueBase + 0x600;  // 0x20 + 72
inline constexpr std::uint32_t kVariantShaderSet = kVariantQueueBase + 0x680;
inline constexpr std::uint32_t kVariantShaderSetSize = 0x600;
// The handle's bytes stay zero up to its defaults anchor (+0x368): a
// shader without defaults.
inline constexpr std::uint32_t kVariantVertexShader = kVariantQueueBase + 0xC80;
inline constexpr std::uint32_t kVariantVertexShaderExtent = 0x380;
inline constexpr std::uint32_t kVariantRangeEnd = kVariantVertexShader + kVariantVertexShaderExtent;

// The group's geometry record is group 1's, and with it the material the
// queue groups' activation reads.
inline constexpr std::uint32_t kVariantGeometryGroup = 1;
// That material's shader pair word naming its vertex object, and the object
// the block's chain gives it.
inline constexpr std::uint32_t kVariantPairVertexWord = kQueueGeometryBlocksAddress + kStaticGroupShaderPair;
inline constexpr std::uint32_t kVariantPublishedVertexObject =
    kQueueGeometryBlocksAddress + kStaticGroupShaderChain + 4;

// After the queue layout: the queue, the variant chain and the source with
// its one instance.
inline void WriteDemoVariantQueue(const GuestPoker& poker) {
  poker.Zero(kVariantQueueBase, kVariantBlock - kVariantQueueBase);
  poker.U32(kVariantQueue + kQueueGeometry, kSceneQueueGeometry[kVariantGeometryGroup]);
  poker.U32(kVariantChain, kVariantVertexShader);
  poker.U32(kVariantChain + 4, kQueueGeometryBlocksAddress + kStaticGroupPixelRecord);
  poker.U32(kVariantSource + 404, 1);
  poker.U32(kVariantLod + 4, kVariantInstance);
  poker.U32(kVariantLod + 8, kVariantInstance + kSceneQueueInstanceSize);
  poker.U32(kVariantLod + 28, kVariantDescriptor);
  poker.U32(kVariantDescriptor + 4, kVariantWorld);
  for (std::uint32_t i = 0; i < 16; ++i) poker.F32(kVariantWorld + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
  poker.U32(kVariantWorldEntry, kVariantWorld);
  poker.U32(kVariantWorldEntry + 4, kQueueWorldRegister);
  poker.U32(kVariantWorldEntry + 8, 4);
  poker.U32(kVariantInstance, kVariantInstance);
  poker.U32(kVariantInstance + 8, kVariantQueue);
  poker.U32(kVariantInstance + 16, kVariantWorldEntry);
  poker.U32(kVariantInstance + 20, kVariantWorldEntry + 12);
}

// The group's block for the static-group producer: +0 the queue, +4 the
// declaration's byte count, its material (the material preload's) without
// render states, its chain naming the pixel record. As the title publishes
// a pass's variant, the block names the variant handle: the program
// published for the group is the pair its pass binds.
inline void WriteDemoVariantGroupBlock(const GuestPoker& poker) {
  WriteStaticSceneGroup(poker, kVariantBlock,
                        {kDemoMeshDeclarationAddress, kVariantVertexShader, kDemoStaticPixelShader});
  poker.U32(kVariantBlock, kVariantQueue);
  poker.U32(kVariantBlock + 4, static_cast<std::uint32_t>(GuestColoredVertexDeclaration().size()));
  poker.U32(kVariantBlock + kStaticGroupChainPixelObject, kVariantBlock + kStaticGroupPixelRecord);
  poker.U32(kVariantBlock + kStaticGroupMaterial + 104, 0);
}

inline constexpr std::uint32_t kVariantMaterial = kVariantBlock + kStaticGroupMaterial;

// The pass's swap: the queue groups' material names the variant chain
// (true) or its block's own (false).
inline void PointDemoVariantMaterial(const GuestPoker& poker, bool variant) {
  poker.U32(kVariantPairVertexWord, variant ? kVariantChain : kVariantPublishedVertexObject);
}

}  // namespace qel::demo

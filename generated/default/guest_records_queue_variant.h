#pragma once

// A third scene queue group whose pass swaps its material's vertex shader:
// its quad, geometry record, material and static-group block are made as
// the other queue groups' are, so its geometry and material are published
// with the static groups' pair. Around its queue draw the frame points the
// material's shader pair at a variant chain, whose vertex object is a
// second handle of the same vertex program, and back after it. The vertex
// source the group's geometry was published with is then not the one its
// activation binds. The group's one instance comes from a source of its
// own, world-only, its world the identity.

#include <cstdint>
#include <vector>

#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_queue_worlds.h"
#include "guest_records_scene_queue.h"
#include "guest_records_static_shaders.h"

namespace qel::demo {

inline constexpr std::uint32_t kVariantQueueBase = 0x82032000;
inline constexpr std::uint32_t kVariantQueue = kVariantQueueBase;                    // 0x40
inline constexpr std::uint32_t kVariantMaterialHolder = kVariantQueueBase + 0x40;    // +16 the material
inline constexpr std::uint32_t kVariantChain = kVariantQueueBase + 0x60;             // vertex object, pixel record
inline constexpr std::uint32_t kVariantInstance = kVariantQueueBase + 0x80;          // 28 bytes
inline constexpr std::uint32_t kVariantWorldEntry = kVariantQueueBase + 0xA0;        // 12 bytes
inline constexpr std::uint32_t kVariantGeometry = kVariantQueueBase + 0x100;         // a geometry record
inline constexpr std::uint32_t kVariantSource = kVariantQueueBase + 0x200;           // 0x240
inline constexpr std::uint32_t kVariantLod = kVariantSource + 408;
inline constexpr std::uint32_t kVariantWorld = kVariantSource + 224;
inline constexpr std::uint32_t kVariantDescriptor = kVariantQueueBase + 0x480;       // 0x10
inline constexpr std::uint32_t kVariantBlock = kVariantQueueBase + 0x500;            // a static-group block
inline constexpr std::uint32_t kVariantVertices = kVariantQueueBase + 0x780;
inline constexpr std::uint32_t kVariantIndices = kVariantQueueBase + 0x7C0;
inline constexpr std::uint32_t kVariantShaderOwner = kVariantQueueBase + 0x800;      // 0x20 + 72
inline constexpr std::uint32_t kVariantShaderSet = kVariantQueueBase + 0x880;
inline constexpr std::uint32_t kVariantShaderSetSize = 0x600;
// The handle's bytes stay zero up to its defaults anchor (+0x368): a
// shader without defaults.
inline constexpr std::uint32_t kVariantVertexShader = kVariantQueueBase + 0xF00;
inline constexpr std::uint32_t kVariantVertexShaderExtent = 0x380;
inline constexpr std::uint32_t kVariantRangeEnd = kVariantVertexShader + kVariantVertexShaderExtent;

// The group's quad: flat on the axis like the others, above group 0's.
inline constexpr float kVariantQuadHeight = 1.5f;

inline constexpr std::uint32_t kVariantMaterial = kVariantBlock + kStaticGroupMaterial;
// The material's shader pair word naming its vertex object, and the
// object the block's chain gives it.
inline constexpr std::uint32_t kVariantPairVertexWord = kVariantBlock + kStaticGroupShaderPair;
inline constexpr std::uint32_t kVariantPublishedVertexObject = kVariantBlock + kStaticGroupShaderChain + 4;

// After the queue layout: the queue, its geometry record (the shared index
// resource and declaration holder), the material holder, the variant chain
// and the source with its one instance.
inline void WriteDemoVariantQueue(const GuestPoker& poker) {
  poker.Zero(kVariantQueueBase, kVariantBlock - kVariantQueueBase);
  poker.U32(kVariantQueue + kQueueGeometry, kVariantGeometry);
  poker.U32(kVariantMaterialHolder + 16, kVariantMaterial);
  poker.U32(kVariantGeometry + kGeometryMaterialHolder, kVariantMaterialHolder);
  poker.U32(kVariantGeometry + kGeometryStride, kGuestMeshVertexStride);
  poker.U32(kVariantGeometry + kGeometryIndexResource, kSceneQueueIndexResource);
  poker.U32(kVariantGeometry + kGeometryDeclarationHolder, kSceneQueueDeclarationHolder);
  poker.U32(kVariantGeometry + kGeometryIndexCount, kSceneQueueIndexCount);
  poker.U32(kVariantChain, kVariantVertexShader);
  poker.U32(kVariantChain + 4, kVariantBlock + kStaticGroupPixelRecord);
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

// The group's block for the static-group producer and its quad, as
// WriteDemoQueueGeometry makes the others'; the material without render
// states, its chain naming the pixel record.
inline void WriteDemoVariantGroupBlock(const GuestPoker& poker) {
  const std::vector<std::uint8_t> declaration = GuestColoredVertexDeclaration();
  WriteStaticSceneGroup(poker, kVariantBlock,
                        {kDemoMeshDeclarationAddress, kDemoStaticVertexShader, kDemoStaticPixelShader});
  poker.U32(kVariantBlock, kVariantQueue);
  poker.U32(kVariantBlock + 4, static_cast<std::uint32_t>(declaration.size()));
  poker.U32(kVariantBlock + kStaticGroupChainPixelObject, kVariantBlock + kStaticGroupPixelRecord);
  poker.U32(kVariantMaterial + 104, 0);
  const std::vector<std::uint8_t> vertices = QueueQuadVertices(kVariantQuadHeight);
  for (std::uint32_t i = 0; i < vertices.size(); ++i) poker.U8(kVariantVertices + i, vertices[i]);
  const std::vector<std::uint8_t> indices = GuestQuadIndices16();
  for (std::uint32_t i = 0; i < indices.size(); ++i) poker.U8(kVariantIndices + i, indices[i]);
}

// For a fixture without the constructors: the buffer objects' fetch words
// as a construction leaves them.
inline void WriteDemoVariantBufferFetchWords(const GuestPoker& poker) {
  poker.U32(kVariantGeometry + 4 + kStaticBufferDataOffset, kVariantVertices | 3);
  poker.U32(kVariantGeometry + 4 + kStaticBufferSizeOffset, kQueueGeometryVertexBytes | 0x10000002);
  poker.U32(kVariantGeometry + kGeometryIndexBuffer + kStaticBufferDataOffset, kVariantIndices);
  poker.U32(kVariantGeometry + kGeometryIndexBuffer + kStaticBufferSizeOffset, kQueueGeometryIndexBytes);
}

// The pass's swap: the material's pair names the variant chain (true) or
// the block's own (false).
inline void PointDemoVariantMaterial(const GuestPoker& poker, bool variant) {
  poker.U32(kVariantPairVertexWord, variant ? kVariantChain : kVariantPublishedVertexObject);
}

}  // namespace qel::demo

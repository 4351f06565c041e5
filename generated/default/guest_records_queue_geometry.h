#pragma once

// The geometry of the demo's two scene queue groups, made the way the
// demo's static groups are: one 0x280-byte block per queue for the
// static-group producer (+0 the queue, +4 the declaration's byte count, the
// material at +0x200 naming the static groups' shader pair) and each
// group's own quad, which the buffer objects at geometry record +4
// (vertices) and +84 (indices) name.

#include <cstdint>
#include <vector>

#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "guest_records_material.h"
#include "guest_records_scene_queue.h"
#include "guest_records_static_shaders.h"

namespace qel::demo {

// The demo's own: lays the records out and hands the blocks to the
// producer (r3 = first block, r4 = count).
inline constexpr std::uint32_t kGuestQueueGeometryRegister = 0x821A9C00;

inline constexpr std::uint32_t kQueueGeometryBlocksAddress = 0x82031000;
inline constexpr std::uint32_t kQueueGeometryGroups = 2;
inline constexpr std::uint32_t kQueueGeometryVerticesAddress[2] = {0x82031500, 0x82031580};
inline constexpr std::uint32_t kQueueGeometryIndicesAddress[2] = {0x82031540, 0x820315C0};
inline constexpr std::uint32_t kQueueGeometryVertexBytes = 4 * kGuestMeshVertexStride;
inline constexpr std::uint32_t kQueueGeometryIndexBytes = 12;
inline constexpr std::uint32_t kQueueGeometryRangeEnd = 0x82031600;

// Each group's quad, in the mesh's space, beside the mesh (clear of the
// boxes above, the quad list and the corner quad below): group 0 on the
// left, group 1 on the right, in one colour.
inline constexpr float kQueueQuadLeft[2] = {-0.9f, 0.6f};
inline constexpr float kQueueQuadTop = -0.1f;
inline constexpr float kQueueQuadWidth = 0.3f;
inline constexpr float kQueueQuadHeight = 0.3f;
inline constexpr std::uint32_t kQueueQuadColour = 0xFFE0E0E0;

inline std::uint32_t QueueGeometryBlock(std::uint32_t group) {
  return kQueueGeometryBlocksAddress + group * kStaticGroupBlockSize;
}

// The groups' geometry records and what they name: the shared index
// resource, declaration holder and material holder (the mesh's declaration
// and material), the stride and the index count.
inline void WriteDemoSceneQueueGeometryRecords(const GuestPoker& poker) {
  poker.U32(kSceneQueueIndexResource + 4, 1);
  poker.U32(kSceneQueueDeclarationHolder + 28, kDemoMeshDeclarationAddress);
  poker.U32(kSceneQueueMaterialHolder + 16, kDemoMaterialAddress);
  for (std::uint32_t g = 0; g < 2; ++g) {
    const std::uint32_t queue = kSceneQueueAddresses[g];
    const std::uint32_t geometry = kSceneQueueGeometry[g];
    poker.U32(queue + kQueueGeometry, geometry);
    poker.U32(geometry + kGeometryMaterialHolder, kSceneQueueMaterialHolder);
    poker.U32(geometry + kGeometryStride, kGuestMeshVertexStride);
    poker.U32(geometry + kGeometryIndexResource, kSceneQueueIndexResource);
    poker.U32(geometry + kGeometryDeclarationHolder, kSceneQueueDeclarationHolder);
    poker.U32(geometry + kGeometryIndexCount, kSceneQueueIndexCount);
  }
}

// The blocks, the quads and the buffer objects of both geometry records
// (which the queue layout clears).
inline void WriteDemoQueueGeometry(const GuestPoker& poker) {
  const std::vector<std::uint8_t> declaration = GuestColoredVertexDeclaration();
  for (std::uint32_t g = 0; g < kQueueGeometryGroups; ++g) {
    const std::uint32_t block = QueueGeometryBlock(g);
    WriteStaticSceneGroup(poker, block,
                          {kDemoMeshDeclarationAddress, kDemoStaticVertexShader, kDemoStaticPixelShader});
    poker.U32(block, kSceneQueueAddresses[g]);
    poker.U32(block + 4, static_cast<std::uint32_t>(declaration.size()));
    const std::vector<std::uint8_t> vertices =
        GuestColoredQuadVertices(kQueueQuadLeft[g], kQueueQuadTop, kQueueQuadLeft[g] + kQueueQuadWidth,
                                 kQueueQuadTop - kQueueQuadHeight, 0.5f, kQueueQuadColour);
    for (std::uint32_t i = 0; i < vertices.size(); ++i) poker.U8(kQueueGeometryVerticesAddress[g] + i, vertices[i]);
    const std::vector<std::uint8_t> indices = GuestQuadIndices16();
    for (std::uint32_t i = 0; i < indices.size(); ++i) poker.U8(kQueueGeometryIndicesAddress[g] + i, indices[i]);
    const std::uint32_t geometry = kSceneQueueGeometry[g];
    poker.U32(geometry + 4 + kStaticBufferDataOffset, kQueueGeometryVerticesAddress[g]);
    poker.U32(geometry + 4 + kStaticBufferSizeOffset, kQueueGeometryVertexBytes);
    poker.U32(geometry + kGeometryIndexBuffer + kStaticBufferDataOffset, kQueueGeometryIndicesAddress[g]);
    poker.U32(geometry + kGeometryIndexBuffer + kStaticBufferSizeOffset, kQueueGeometryIndexBytes);
  }
}

}  // namespace qel::demo

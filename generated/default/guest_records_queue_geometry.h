#pragma once

// The geometry of the demo's two scene queue groups, made the way the
// demo's static groups are: one 0x280-byte block per queue for the
// static-group producer (+0 the queue, +4 the declaration's byte count, the
// material at +0x200 naming the static groups' shader pair) and each
// group's own quad, from which the guest's model buffer constructors build
// the buffer objects at geometry record +4 (vertices) and +84 (indices).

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
inline constexpr std::uint32_t kQueueGeometryVertexCount = 4;
inline constexpr std::uint32_t kQueueGeometryVertexBytes = kQueueGeometryVertexCount * kGuestMeshVertexStride;
inline constexpr std::uint32_t kQueueGeometryIndices = 6;
inline constexpr std::uint32_t kQueueGeometryIndexBytes = 2 * kQueueGeometryIndices;
// Once, with the groups drawn natively, group 0's vertices are copied into
// its buffer again (the same bytes) by the guest's copy routine, a write
// the tracked vertex buffer sees.
inline constexpr std::uint32_t kQueueGeometryRewriteFrame = 500;
inline constexpr std::uint32_t kQueueGeometryRangeEnd = 0x82031600;

// Each group's quad stands upright just past the scene camera's near
// plane (view 0: at the origin, looking down +z), below the mesh, group 0
// above group 1, in one colour: screen rows 575 to 607 and 680 to 706,
// columns 570 to 710 of the 1280 x 720 view. So near, the world walk's
// camera (its near plane at 1) leaves their cell out.
inline constexpr float kQueueQuadDepth = 0.95f;
inline constexpr float kQueueQuadRows[2][2] = {{575.0f, 607.0f}, {680.0f, 706.0f}};
inline constexpr float kQueueQuadColumns[2] = {570.0f, 710.0f};
inline constexpr std::uint32_t kQueueQuadColour = 0xFFE0E0E0;

// A view pixel (column, row) at the quads' depth, in the world.
inline float QueueQuadX(float column) {
  return (column / 640.0f - 1.0f) * kQueueQuadDepth * kDemoSceneCameraAspect / kDemoSceneCameraFocal;
}
inline float QueueQuadY(float row) { return (1.0f - row / 360.0f) * kQueueQuadDepth / kDemoSceneCameraFocal; }

// The box that bounds both quads (centre, half extents) and its radius,
// for the queue source and its cell.
inline constexpr float kQueueQuadsHalfExtents[3] = {0.2f, 0.15f, 0.04f};
inline constexpr float kQueueQuadsRadius = 0.26f;
inline float QueueQuadsCentreY() { return 0.5f * (QueueQuadY(kQueueQuadRows[0][0]) + QueueQuadY(kQueueQuadRows[1][1])); }

// Group `group`'s quad, in the vertex order of the demo's quads.
inline std::vector<std::uint8_t> QueueQuadVertices(std::uint32_t group) {
  return GuestColoredQuadVertices(QueueQuadX(kQueueQuadColumns[1]), QueueQuadY(kQueueQuadRows[group][0]),
                                  QueueQuadX(kQueueQuadColumns[0]), QueueQuadY(kQueueQuadRows[group][1]),
                                  kQueueQuadDepth, kQueueQuadColour);
}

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

// The blocks and the quads; the buffer objects are the constructors' to
// build (the queue layout clears them).
inline void WriteDemoQueueGeometry(const GuestPoker& poker) {
  const std::vector<std::uint8_t> declaration = GuestColoredVertexDeclaration();
  for (std::uint32_t g = 0; g < kQueueGeometryGroups; ++g) {
    const std::uint32_t block = QueueGeometryBlock(g);
    WriteStaticSceneGroup(poker, block,
                          {kDemoMeshDeclarationAddress, kDemoStaticVertexShader, kDemoStaticPixelShader});
    poker.U32(block, kSceneQueueAddresses[g]);
    poker.U32(block + 4, static_cast<std::uint32_t>(declaration.size()));
    const std::vector<std::uint8_t> vertices = QueueQuadVertices(g);
    for (std::uint32_t i = 0; i < vertices.size(); ++i) poker.U8(kQueueGeometryVerticesAddress[g] + i, vertices[i]);
    const std::vector<std::uint8_t> indices = GuestQuadIndices16();
    for (std::uint32_t i = 0; i < indices.size(); ++i) poker.U8(kQueueGeometryIndicesAddress[g] + i, indices[i]);
  }
}

// For a fixture without the constructors: the buffer objects' fetch words
// as a construction leaves them, naming the quads in place.
inline void WriteDemoQueueBufferFetchWords(const GuestPoker& poker) {
  for (std::uint32_t g = 0; g < kQueueGeometryGroups; ++g) {
    const std::uint32_t geometry = kSceneQueueGeometry[g];
    poker.U32(geometry + 4 + kStaticBufferDataOffset, kQueueGeometryVerticesAddress[g] | 3);
    poker.U32(geometry + 4 + kStaticBufferSizeOffset, kQueueGeometryVertexBytes | 0x10000002);
    poker.U32(geometry + kGeometryIndexBuffer + kStaticBufferDataOffset, kQueueGeometryIndicesAddress[g]);
    poker.U32(geometry + kGeometryIndexBuffer + kStaticBufferSizeOffset, kQueueGeometryIndexBytes);
  }
}

}  // namespace qel::demo

#pragma once

// The demo's scene queue groups drawn with the static groups' shader pair:
// each queued instance's per-instance vertex parameter list is one entry,
// its world at the "g_mWorld" registers (c0 to c3), and that world is the
// source record's own transform (+224), which the LOD descriptor's word +4
// names, so the published sources see a world-only part whose world is
// its owner's. Each group's material (its
// block's +0x200) names the static groups' vertex globals, and the
// queues' material holder names group 0's material for the guest's own
// activation.

#include <cstdint>

#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_scene_queue.h"
#include "guest_records_static_groups.h"
#include "guest_records_static_shaders.h"

namespace qel::demo {

// The 12-byte entries, one per instance, inside the descriptor's 0x80
// bytes, and the source's transform.
inline constexpr std::uint32_t kQueueWorldEntriesAddress = kSceneQueueDescriptorAddress + 0x10;
inline constexpr std::uint32_t kQueueWorldAddress = kSceneQueueSourceAddress + 224;
// "g_mWorld"'s first register in the static groups' material.
inline constexpr std::uint32_t kQueueWorldRegister = 0;
// The shader chain's third word names the pixel record, as the guest's
// activation reads a pair: chain +4 the vertex object, its +4 the pixel
// object.
inline constexpr std::uint32_t kStaticGroupChainPixelObject = kStaticGroupShaderChain + 8;

// The queue groups' materials name vertex globals of their own: the world
// at c0 (each instance's parameter overwrites it) and, at c4, the scene
// camera's view-projection (view 0's, the box's), in whose scene the
// queues are drawn. The scene begin keeps the view-projection of the
// camera it took by registers (its transpose) beside them.
inline constexpr std::uint32_t kDemoSceneCameraRegistersAddress = 0x82083400;  // 64 bytes
inline constexpr std::uint32_t kQueueMaterialParametersAddress = 0x82083440;   // two 16-byte entries
inline constexpr std::uint32_t kQueueMaterialVectorsAddress = 0x82083460;      // two 16-byte vectors
inline constexpr std::uint32_t kQueueMaterialRangeEnd = 0x82083480;

inline void WriteDemoQueueMaterialParameters(const GuestPoker& poker) {
  WriteDemoMaterialGlobals(poker, kQueueMaterialParametersAddress, kQueueMaterialVectorsAddress,
                           kDemoCameraViewsAddress + kCameraViewMatricesOffset + 128);
}

inline std::uint32_t DemoQueueGroupMaterial(std::uint32_t group) {
  return QueueGeometryBlock(group) + kStaticGroupMaterial;
}

inline bool IsDemoQueueGroupMaterial(std::uint32_t material) {
  return material == DemoQueueGroupMaterial(0) || material == DemoQueueGroupMaterial(1);
}

// After the queue layout: the instances' lists, the world (identity) and
// the descriptor word that names it.
inline void WriteDemoQueueWorlds(const GuestPoker& poker) {
  poker.U32(kSceneQueueDescriptorAddress + 4, kQueueWorldAddress);
  for (std::uint32_t i = 0; i < 16; ++i) poker.F32(kQueueWorldAddress + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
  for (std::uint32_t i = 0; i < kSceneQueueInstanceCount; ++i) {
    const std::uint32_t instance = kSceneQueueInstancesAddress + i * kSceneQueueInstanceSize;
    const std::uint32_t entry = kQueueWorldEntriesAddress + 12 * i;
    poker.U32(entry, kQueueWorldAddress);
    poker.U32(entry + 4, kQueueWorldRegister);
    poker.U32(entry + 8, 4);
    poker.U32(instance + 16, entry);
    poker.U32(instance + 20, entry + 12);
  }
  poker.U32(kSceneQueueMaterialHolder + 16, DemoQueueGroupMaterial(0));
  WriteDemoQueueMaterialParameters(poker);
}

// Each group block's material as the guest activates it: its pixel
// object, and no render states (the block's two placeholder states name
// no setter).
inline void WriteDemoQueueShaderChains(const GuestPoker& poker) {
  for (std::uint32_t g = 0; g < kQueueGeometryGroups; ++g) {
    const std::uint32_t block = QueueGeometryBlock(g);
    poker.U32(block + kStaticGroupChainPixelObject, block + kStaticGroupPixelRecord);
    poker.U32(block + kStaticGroupMaterial + 104, 0);
  }
}

}  // namespace qel::demo

#pragma once

// The walk owner's static groups, in the order its group list holds them
// (the order the world producer publishes): the walk's own group (nothing
// drawable) and the two scene queue groups. The second group's published
// material carries a scissor state (render state 200), which only the
// published program shows: the queue groups' activation reads the first
// group's material. The scene world owner's one group is the box's, whose
// source its tree holds: the tree's walk queues the LOD the distance
// selects.

#include <cstdint>

#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_scene_draw.h"
#include "guest_records_scene_queue.h"
#include "guest_records_scene_world.h"
#include "guest_records_world_walk.h"

namespace qel::demo {

inline constexpr std::uint32_t kWalkGroupListNodesAddress = 0x82082000;  // two 16-byte nodes
inline constexpr std::uint32_t kWalkGroupListRangeEnd = 0x82082020;
inline constexpr std::uint32_t kWalkListedGroupCount = 2;
inline constexpr std::uint32_t kWalkListedGroups[kWalkListedGroupCount] = {kSceneQueueAddresses[0],
                                                                           kSceneQueueAddresses[1]};
// The box source's instances are world-only: one vertex parameter each,
// their source's world at the material's world register, which each LOD's
// descriptor names. The parameter is the source's register copy of its
// world (the transform's transpose, kept beside it as the title keeps its
// shader-side worlds), so the vertex shader reads it in its own packing.
inline constexpr std::uint32_t kDemoBoxInstanceCount =
    kDemoSourceLodInstances[0] + kDemoSourceLodInstances[1] + kDemoSourceLodInstances[2];
inline constexpr std::uint32_t kDemoBoxWorldEntryAddress = 0x82082180;      // 12 bytes
inline constexpr std::uint32_t kDemoBoxRegisterWorldAddress = 0x820821C0;   // 64 bytes
inline constexpr std::uint32_t kScissorStateId = 200;
inline constexpr std::uint32_t kScissorGroup = 1;

// After the walk's own group node: one node per listed group, the last
// closing the list at the sentinel.
inline void WriteDemoWalkGroupList(const GuestPoker& poker) {
  std::uint32_t previous = kWalkGroupNodeAddress;
  for (std::uint32_t i = 0; i < kWalkListedGroupCount; ++i) {
    const std::uint32_t node = kWalkGroupListNodesAddress + 16 * i;
    poker.U32(previous + kListNext, node);
    poker.U32(node + kListPrevious, previous);
    poker.U32(node + kListObject, kWalkListedGroups[i]);
    previous = node;
  }
  poker.U32(previous + kListNext, kWalkGroupSentinelAddress);
  poker.U32(kWalkGroupSentinelAddress + kListPrevious, previous);
}

inline void WriteDemoBoxInstanceWorld(const GuestPoker& poker) {
  for (std::uint32_t lod = 0; lod < 3; ++lod) {
    poker.U32(kDemoSourceDescriptorsAddress + lod * 8 + kDescriptorId, kDemoBoxRegisterWorldAddress);
  }
  poker.U32(kDemoBoxWorldEntryAddress, kDemoBoxRegisterWorldAddress);
  poker.U32(kDemoBoxWorldEntryAddress + 4, 0);
  poker.U32(kDemoBoxWorldEntryAddress + 8, 4);
  for (std::uint32_t i = 0; i < kDemoBoxInstanceCount; ++i) {
    const std::uint32_t instance = kDemoSourceInstancesAddress + i * kInstanceSize;
    poker.U32(instance + kInstanceParametersBegin, kDemoBoxWorldEntryAddress);
    poker.U32(instance + kInstanceParametersEnd, kDemoBoxWorldEntryAddress + 12);
  }
}

// The second queue group's block material: one scissor state, the test
// off, so its quad shows whole whatever rectangle the device holds.
inline void WriteDemoScissorGroupState(const GuestPoker& poker) {
  const std::uint32_t block = QueueGeometryBlock(kScissorGroup);
  poker.U32(block + kStaticGroupStateList, kScissorStateId);
  poker.U32(block + kStaticGroupStateList + 4, 0);
  poker.U32(block + kStaticGroupMaterial + 104, 1);
}

}  // namespace qel::demo

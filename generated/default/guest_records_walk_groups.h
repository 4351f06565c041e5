#pragma once

// The walk owner's static groups, in the order its group list holds them
// (the order the world producer publishes): the walk's own group (nothing
// drawable), the first scene queue group, the scene world's box group and
// the second scene queue group. The second group's published material
// carries a scissor state (render state 200), which only the published
// program shows: the queue groups' activation reads the first group's
// material. The box's nearest LOD (one instance) is queued each frame with
// the queue groups' LODs.

#include <cstdint>

#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "guest_records_queue_geometry.h"
#include "guest_records_scene_draw.h"
#include "guest_records_scene_queue.h"
#include "guest_records_scene_world.h"
#include "guest_records_world_walk.h"

namespace qel::demo {

inline constexpr std::uint32_t kWalkGroupListNodesAddress = 0x82082000;  // three 16-byte nodes
inline constexpr std::uint32_t kWalkGroupListRangeEnd = 0x82082030;
inline constexpr std::uint32_t kWalkListedGroups[3] = {kSceneQueueAddresses[0], kDemoSourceGroupAddress,
                                                       kSceneQueueAddresses[1]};
inline constexpr std::uint32_t kDemoBoxLod = kDemoSourceAddress + kSourceLodRecords + 2 * kLodRecordSize;
// The box's one nearest instance is world-only: one vertex parameter, the
// group's world at the material's world register, which its LOD's
// descriptor names.
inline constexpr std::uint32_t kDemoBoxInstanceAddress =
    kDemoSourceInstancesAddress + (kDemoSourceLodInstances[0] + kDemoSourceLodInstances[1]) * kInstanceSize;
inline constexpr std::uint32_t kDemoBoxWorldEntryAddress = 0x82082180;  // 12 bytes
inline constexpr std::uint32_t kScissorStateId = 200;
inline constexpr std::uint32_t kScissorGroup = 1;

// After the walk's own group node: one node per listed group, the last
// closing the list at the sentinel.
inline void WriteDemoWalkGroupList(const GuestPoker& poker) {
  std::uint32_t previous = kWalkGroupNodeAddress;
  for (std::uint32_t i = 0; i < 3; ++i) {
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
  poker.U32(kDemoSourceDescriptorsAddress + 2 * 8 + kDescriptorId, kDemoStaticMaterialWorldAddress);
  poker.U32(kDemoBoxWorldEntryAddress, kDemoStaticMaterialWorldAddress);
  poker.U32(kDemoBoxWorldEntryAddress + 4, 0);
  poker.U32(kDemoBoxWorldEntryAddress + 8, 4);
  poker.U32(kDemoBoxInstanceAddress + kInstanceParametersBegin, kDemoBoxWorldEntryAddress);
  poker.U32(kDemoBoxInstanceAddress + kInstanceParametersEnd, kDemoBoxWorldEntryAddress + 12);
}

// The second queue group's block material: one scissor state.
inline void WriteDemoScissorGroupState(const GuestPoker& poker) {
  const std::uint32_t block = QueueGeometryBlock(kScissorGroup);
  poker.U32(block + kStaticGroupStateList, kScissorStateId);
  poker.U32(block + kStaticGroupStateList + 4, 1);
  poker.U32(block + kStaticGroupMaterial + 104, 1);
}

}  // namespace qel::demo

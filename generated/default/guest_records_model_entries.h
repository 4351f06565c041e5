#pragma once

// More trees on the demo's render list, each drawing the render list's
// shared box and taking the first tree's bounds words: one sorted by
// priority (sort mode 2: the models pass keys it at the top bucket and
// hands its batch to the transparent pass), one whose draw distance it is
// always beyond, one hidden (its flag at +64 set) and one blended by depth
// (sort mode 1), whose key the guest's depth key words (0x8201711C scale,
// 0x82017120 bias) make: a normal bucket on most frames, bucket zero (the
// models pass declines it) on every 120th. The sorted and the blended one are
// drawn. Big-endian, written through GuestPoker after the render list.
//
// The trees lie one after another at kDemoModelEntriesAddress; their list
// nodes and poses lie apart at kDemoModelEntryRecordsAddress.

#include <array>
#include <bit>
#include <cstdint>

#include "guest_records_render_list.h"
#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoModelEntriesAddress = 0x82086890;
inline constexpr std::uint32_t kDemoModelEntryCount = 4;
inline constexpr std::uint32_t kDemoSortedEntry = kDemoModelEntriesAddress;
inline constexpr std::uint32_t kDemoFarEntry = kDemoSortedEntry + kDemoTreeObjectSize;
inline constexpr std::uint32_t kDemoHiddenEntry = kDemoFarEntry + kDemoTreeObjectSize;
inline constexpr std::uint32_t kDemoBlendedEntry = kDemoHiddenEntry + kDemoTreeObjectSize;
inline constexpr std::array<std::uint32_t, kDemoModelEntryCount> kDemoModelEntryObjects = {
    kDemoSortedEntry, kDemoFarEntry, kDemoHiddenEntry, kDemoBlendedEntry};
inline constexpr std::uint32_t kDemoModelEntriesEnd = kDemoBlendedEntry + kDemoTreeObjectSize;
static_assert(kDemoModelEntriesEnd <= 0x82087000);

inline constexpr std::uint32_t kDemoModelEntryRecordsAddress = 0x82089300;
inline constexpr std::uint32_t kDemoModelEntryNodes = kDemoModelEntryRecordsAddress;
inline constexpr std::uint32_t kDemoModelEntryPoses =
    kDemoModelEntryNodes + kDemoRenderListNodeSize * kDemoModelEntryCount;
inline constexpr std::uint32_t kDemoModelEntryRecordsEnd = kDemoModelEntryPoses + 64 * kDemoModelEntryCount;
static_assert(kDemoModelEntryRecordsEnd <= 0x82089800);

// Render object words the models pass reads: the sort mode, the hidden
// flag (two bytes) and the draw distance.
inline constexpr std::uint32_t kRenderObjectSortMode = 52;
inline constexpr std::uint32_t kRenderObjectHidden = 64;
inline constexpr std::uint32_t kRenderObjectDrawDistance = 76;
// The views' distance factor is their word at +400, the pass word (1), so
// the distance of whatever stands in front comes out as -0: a draw
// distance below zero is exceeded everywhere.
inline constexpr float kDemoFarEntryDrawDistance = -1.0f;

// Entry `index`'s pose.
inline constexpr std::uint32_t DemoModelEntryPoseAddress(std::uint32_t index) {
  return kDemoModelEntryPoses + 64 * index;
}

// Where the trees stand. The views' camera stands at the origin looking
// down +z, and the render list circles it 4 away: the sorted tree stands
// half size far in the lower left corner of the view (8 along z, its faces
// about x 65-138, y 512-570 of the 1280x720 frame, above the HUD's panel
// and below the static world's box), clear of the views' middle; the
// blended one tiny below it (about x 90-98, y 573-578), in the same corner;
// the others, never drawn, 1.5 above the first tree.
inline constexpr std::uint32_t kDemoBlendedEntryIndex = 3;
inline std::array<float, 16> DemoModelEntryPose(std::uint32_t index) {
  std::array<float, 16> pose = kIdentityMatrix;
  if (index == 0) {
    pose[0] = pose[5] = pose[10] = 0.5f;
    pose[12] = -6.9f;
    pose[13] = -2.3f;
    pose[14] = 8.0f;
  } else if (index == kDemoBlendedEntryIndex) {
    pose[0] = pose[5] = pose[10] = 0.06f;
    pose[12] = -7.0f;
    pose[13] = -2.77f;
    pose[14] = 8.0f;
  } else {
    pose[13] = 1.5f;
  }
  return pose;
}

// The render list goes on after its last node through the nodes here.
inline void WriteDemoModelEntries(const GuestPoker& poker, std::uint32_t scene) {
  poker.Zero(kDemoModelEntriesAddress, kDemoModelEntriesEnd - kDemoModelEntriesAddress);
  poker.Zero(kDemoModelEntryRecordsAddress, kDemoModelEntryRecordsEnd - kDemoModelEntryRecordsAddress);
  const std::uint32_t last = kDemoRenderListNodes + kDemoRenderListNodeSize * (kDemoRenderListObjects - 1);
  poker.U32(last, kDemoModelEntryNodes);
  for (std::uint32_t i = 0; i < kDemoModelEntryCount; ++i) {
    const std::uint32_t node = kDemoModelEntryNodes + kDemoRenderListNodeSize * i;
    poker.U32(node, i + 1 == kDemoModelEntryCount ? kDemoRenderListEnd : node + kDemoRenderListNodeSize);
    poker.U32(node + 8, kDemoModelEntryObjects[i]);

    const std::uint32_t object = kDemoModelEntryObjects[i];
    const std::uint32_t pose = DemoModelEntryPoseAddress(i);
    WriteRenderObject(poker, object, kDemoRenderObjectClass, scene, 0x3F800000);
    WritePoseVector(poker, object + (kDemoRenderObjectPoses - kDemoRenderObjectAddress), pose, 1);
    poker.Matrix(pose, DemoModelEntryPose(i));
    // The render list's shared model: its container and model node.
    const std::uint32_t instance = object + (kDemoRenderObjectModel - kDemoRenderObjectAddress);
    poker.U32(instance, kDemoRenderListModel);
    poker.U32(instance + 4, kDemoRenderListModel + 0x20);
  }
  poker.U32(kDemoSortedEntry + kRenderObjectSortMode, 2);
  poker.F32(kDemoFarEntry + kRenderObjectDrawDistance, kDemoFarEntryDrawDistance);
  poker.U8(kDemoHiddenEntry + kRenderObjectHidden, 1);
  poker.U32(kDemoBlendedEntry + kRenderObjectSortMode, 1);
}

}  // namespace qel::demo

#pragma once

// Two more trees on the demo's render list, drawing the render list's
// shared box: one sorted by priority (sort mode 2: the models pass keys it
// at the top bucket and hands its batch to the transparent pass), and one
// hidden (its flag at +64 set), which is never drawn. Both take the first
// tree's bounds words. Big-endian, written through GuestPoker after the
// render list.

#include <array>
#include <cstdint>

#include "guest_records_render_list.h"
#include "guest_records_render_registry.h"

namespace qel::demo {

inline constexpr std::uint32_t kDemoModelEntriesAddress = 0x82089300;
// Two list nodes, then the two objects, then their poses.
inline constexpr std::uint32_t kDemoModelEntryNodes = kDemoModelEntriesAddress;
inline constexpr std::uint32_t kDemoModelEntryCount = 2;
inline constexpr std::uint32_t kDemoSortedEntry = kDemoModelEntriesAddress + 0x20;
inline constexpr std::uint32_t kDemoHiddenEntry = kDemoSortedEntry + kDemoTreeObjectSize;
inline constexpr std::uint32_t kDemoModelEntryPoses = kDemoHiddenEntry + kDemoTreeObjectSize;
inline constexpr std::uint32_t kDemoModelEntriesEnd = kDemoModelEntryPoses + 64 * kDemoModelEntryCount;
static_assert(kDemoModelEntriesEnd <= 0x82089800);

// Render object words the models pass reads: the sort mode and the hidden
// flag (two bytes).
inline constexpr std::uint32_t kRenderObjectSortMode = 52;
inline constexpr std::uint32_t kRenderObjectHidden = 64;

// Where the two trees stand. The views' camera stands at the origin
// looking down +z, and the render list circles it 4 away: the sorted tree
// stands half size far in the lower left corner of the view (8 along z,
// its faces about x 65-138, y 512-570 of the 1280x720 frame, above the
// HUD's panel and below the static world's box), clear of the
// views' middle; the hidden one 1.5 above the first tree.
inline std::array<float, 16> DemoModelEntryPose(std::uint32_t index) {
  std::array<float, 16> pose = kIdentityMatrix;
  if (index == 0) {
    pose[0] = pose[5] = pose[10] = 0.5f;
    pose[12] = -6.9f;
    pose[13] = -2.3f;
    pose[14] = 8.0f;
  } else {
    pose[13] = 1.5f;
  }
  return pose;
}

// The render list goes on after its last node through the two nodes here.
inline void WriteDemoModelEntries(const GuestPoker& poker, std::uint32_t scene) {
  poker.Zero(kDemoModelEntriesAddress, kDemoModelEntriesEnd - kDemoModelEntriesAddress);
  const std::array<std::uint32_t, kDemoModelEntryCount> objects = {kDemoSortedEntry, kDemoHiddenEntry};
  const std::uint32_t last = kDemoRenderListNodes + kDemoRenderListNodeSize * (kDemoRenderListObjects - 1);
  poker.U32(last, kDemoModelEntryNodes);
  for (std::uint32_t i = 0; i < kDemoModelEntryCount; ++i) {
    const std::uint32_t node = kDemoModelEntryNodes + kDemoRenderListNodeSize * i;
    poker.U32(node, i + 1 == kDemoModelEntryCount ? kDemoRenderListEnd : node + kDemoRenderListNodeSize);
    poker.U32(node + 8, objects[i]);

    const std::uint32_t object = objects[i];
    const std::uint32_t pose = kDemoModelEntryPoses + 64 * i;
    WriteRenderObject(poker, object, kDemoRenderObjectClass, scene, 0x3F800000);
    WritePoseVector(poker, object + (kDemoRenderObjectPoses - kDemoRenderObjectAddress), pose, 1);
    poker.Matrix(pose, DemoModelEntryPose(i));
    // The render list's shared model: its container and model node.
    const std::uint32_t instance = object + (kDemoRenderObjectModel - kDemoRenderObjectAddress);
    poker.U32(instance, kDemoRenderListModel);
    poker.U32(instance + 4, kDemoRenderListModel + 0x20);
  }
  poker.U32(kDemoSortedEntry + kRenderObjectSortMode, 2);
  poker.U8(kDemoHiddenEntry + kRenderObjectHidden, 1);
}

}  // namespace qel::demo

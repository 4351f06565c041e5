#pragma once

// The loading routines' guest records: a resource manager with its owner
// and its callback list as the resource worker walks them, and the demo
// title's loading record. Shared by the demo title and the tests.

#include <cstdint>

#include "guest_records.h"

namespace qel::demo {

// Resource manager: word 132 the owner, word 2232 the callback list's head.
inline constexpr std::uint32_t kResourceManagerOwnerOffset = 132;
inline constexpr std::uint32_t kResourceManagerListOffset = 2232;
inline constexpr std::uint32_t kResourceManagerSize = 0x8C0;
// The owner's first word points at its methods; enter and leave at 32, 36.
inline constexpr std::uint32_t kResourceOwnerSize = 0x10;
inline constexpr std::uint32_t kResourceOwnerMethodsSize = 0x30;
inline constexpr std::uint32_t kResourceOwnerEnterOffset = 32;
inline constexpr std::uint32_t kResourceOwnerLeaveOffset = 36;
// A list node: word 0 the next node (the head ends the list), word 12 the
// callback object. The head is a node of its own.
inline constexpr std::uint32_t kResourceNodeSize = 0x10;
inline constexpr std::uint32_t kResourceNodeObjectOffset = 12;
// A callback object: word 0 its method table, word 4 the passes it ran.
inline constexpr std::uint32_t kResourceObjectSize = 0x10;
inline constexpr std::uint32_t kResourceObjectRunsOffset = 4;
// The callback objects' method table: slot 6 at byte 24.
inline constexpr std::uint32_t kResourceMethodsSize = 0x20;
inline constexpr std::uint32_t kResourceSlot6Offset = 24;

// Where each part of one manager lies; nodes and objects are arrays.
struct ResourceManagerLayout {
  std::uint32_t manager = 0;
  std::uint32_t owner = 0;
  std::uint32_t owner_methods = 0;
  std::uint32_t head = 0;
  std::uint32_t nodes = 0;
  std::uint32_t objects = 0;
  std::uint32_t methods = 0;
  std::uint32_t enter = 0;
  std::uint32_t leave = 0;
  std::uint32_t slot6 = 0;
};

// The manager and a list of `count` callbacks in order, the last one
// leading back to the head.
inline void WriteResourceManager(std::uint8_t* base, const ResourceManagerLayout& at, std::uint32_t count) {
  GuestRecordWriter(base, at.manager, kResourceManagerSize)
      .Seek(kResourceManagerOwnerOffset)
      .U32(at.owner)
      .Seek(kResourceManagerListOffset)
      .U32(at.head);
  GuestRecordWriter(base, at.owner, kResourceOwnerSize).U32(at.owner_methods).Zeros(kResourceOwnerSize - 4);
  GuestRecordWriter(base, at.owner_methods, kResourceOwnerMethodsSize)
      .Seek(kResourceOwnerEnterOffset)
      .U32(at.enter)
      .U32(at.leave);
  GuestRecordWriter(base, at.methods, kResourceMethodsSize).Seek(kResourceSlot6Offset).U32(at.slot6);
  GuestRecordWriter(base, at.head, kResourceNodeSize).U32(count ? at.nodes : at.head).Zeros(kResourceNodeSize - 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t next = i + 1 < count ? at.nodes + (i + 1) * kResourceNodeSize : at.head;
    GuestRecordWriter(base, at.nodes + i * kResourceNodeSize, kResourceNodeSize)
        .U32(next)
        .Zeros(kResourceNodeObjectOffset - 4)
        .U32(at.objects + i * kResourceObjectSize);
    GuestRecordWriter(base, at.objects + i * kResourceObjectSize, kResourceObjectSize)
        .U32(at.methods)
        .Zeros(kResourceObjectSize - 4);
  }
}

// --- The demo title's loading data (0x8200D000 to 0x8200F000).

inline constexpr std::uint32_t kDemoResourceCallbacks = 3;
inline constexpr ResourceManagerLayout kDemoResourceManager{
    0x8200D000, 0x8200D900, 0x8200D910, 0x8200D940, 0x8200D950, 0x8200D980, 0x8200D9B0,
    0x821A4FC8, 0x821A4FD0, 0x821A4FD8};

// Counters of the demo's load routines.
inline constexpr std::uint32_t kDemoLoadingRecordAddress = 0x8200DA00;
inline constexpr std::uint32_t kDemoLoadingRecordSize = 0x40;
inline constexpr std::uint32_t kLoadingArmedOffset = 0x00;
inline constexpr std::uint32_t kLoadingModeOffset = 0x04;
inline constexpr std::uint32_t kLoadingMapLoadsOffset = 0x08;
inline constexpr std::uint32_t kLoadingMissionBeginsOffset = 0x0C;
inline constexpr std::uint32_t kLoadingMapBuildsOffset = 0x10;
inline constexpr std::uint32_t kLoadingMenuScriptsOffset = 0x14;
inline constexpr std::uint32_t kLoadingMissionScriptsOffset = 0x18;
inline constexpr std::uint32_t kLoadingPresenterFramesOffset = 0x1C;
inline constexpr std::uint32_t kLoadingWorkerPassesOffset = 0x20;
inline constexpr std::uint32_t kLoadingCallbacksRunOffset = 0x24;

}  // namespace qel::demo

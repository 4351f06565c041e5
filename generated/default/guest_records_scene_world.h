#pragma once

// The demo title's static world: one world owner with a two-level tree of
// 144-byte cells whose object lists the guest links through its list
// routines, and one static scene source with three LOD vectors of 28-byte
// instances. Also the guest list routines' own work, shared by the demo's
// routines and the tests' stand-ins.

#include <cstdint>

#include "kuv/byte_order.h"
#include "kuv/ppc/ppc_context.h"

namespace qel::demo {

// Guest routines.
inline constexpr std::uint32_t kGuestListLink = 0x821A1628;    // r3 after, r4 node
inline constexpr std::uint32_t kGuestListUnlink = 0x821A1678;  // r3 node
inline constexpr std::uint32_t kGuestCellInit = 0x821C4EB8;    // r3 cell (tag 0)
inline constexpr std::uint32_t kGuestCellInitTagged = 0x821C5D28;
inline constexpr std::uint32_t kGuestWorldProducer = 0x820B4250;   // r3 owner
inline constexpr std::uint32_t kGuestOwnerTeardown = 0x820B5FA8;   // r3 owner
inline constexpr std::uint32_t kGuestSourceUpdate = 0x820B33B0;    // r3 source
inline constexpr std::uint32_t kGuestSourcePartUpdate = 0x820B2AC0;
inline constexpr std::uint32_t kGuestSourceTransform = 0x820B2DF8;
inline constexpr std::uint32_t kGuestSourceForget = 0x820B2870;
// The demo's own: the world's start, its step and its end.
inline constexpr std::uint32_t kGuestDemoSceneWorldStart = 0x821A8600;
inline constexpr std::uint32_t kGuestDemoSceneWorldStep = 0x821A8640;
inline constexpr std::uint32_t kGuestDemoSceneWorldEnd = 0x821A8680;

// List records: node +0 next, +4 previous, +8 object; a head is node-shaped
// and circular, its end marker (+12) is the head itself.
inline constexpr std::uint32_t kListNext = 0;
inline constexpr std::uint32_t kListPrevious = 4;
inline constexpr std::uint32_t kListObject = 8;
inline constexpr std::uint32_t kListEndMarker = 12;
inline constexpr std::uint32_t kListNodeSize = 16;

// Owner words.
inline constexpr std::uint32_t kOwnerLevelBegin = 52;
inline constexpr std::uint32_t kOwnerLevelEnd = 56;
inline constexpr std::uint32_t kOwnerGroupList = 240;
inline constexpr std::uint32_t kOwnerWaterTime = 356;
inline constexpr std::uint32_t kOwnerPassFlags = 364;
inline constexpr std::uint32_t kOwnerObjectList = 372;
// Level record.
inline constexpr std::uint32_t kLevelRecordSize = 32;
inline constexpr std::uint32_t kLevelRootBegin = 20;
inline constexpr std::uint32_t kLevelRootEnd = 24;
// Tree cell.
inline constexpr std::uint32_t kCellSize = 144;
inline constexpr std::uint32_t kCellCentre = 32;
inline constexpr std::uint32_t kCellExtents = 48;
inline constexpr std::uint32_t kCellRadius = 64;
inline constexpr std::uint32_t kCellChildren = 84;
inline constexpr std::uint32_t kCellContent = 116;
inline constexpr std::uint32_t kCellObjectList = 120;
// Object words the static walk reads.
inline constexpr std::uint32_t kObjectVtable = 0;
inline constexpr std::uint32_t kObjectSortMode = 52;
inline constexpr std::uint32_t kObjectHidden = 64;
inline constexpr std::uint32_t kObjectSize = 0x50;
inline constexpr std::uint32_t kVtableSlot4 = 16;
inline constexpr std::uint32_t kStaticSlot4Routine = 0x820B2670;

// Source words.
inline constexpr std::uint32_t kSourceDrawDistance = 76;
inline constexpr std::uint32_t kSourceTransform = 224;
inline constexpr std::uint32_t kSourceBounds = 288;
inline constexpr std::uint32_t kSourceRadius = 352;
inline constexpr std::uint32_t kSourceFixedBlock = 396;
inline constexpr std::uint32_t kSourceLodCount = 404;
inline constexpr std::uint32_t kSourceLodRecords = 408;
inline constexpr std::uint32_t kLodRecordSize = 44;
inline constexpr std::uint32_t kLodBegin = 4;
inline constexpr std::uint32_t kLodEnd = 8;
inline constexpr std::uint32_t kLodDescriptor = 28;
inline constexpr std::uint32_t kLodSwitchDistance = 40;
inline constexpr std::uint32_t kSourceSize = 0x240;
inline constexpr std::uint32_t kInstanceSize = 28;
inline constexpr std::uint32_t kInstanceGroup = 8;
inline constexpr std::uint32_t kInstanceParametersBegin = 16;
inline constexpr std::uint32_t kInstanceParametersEnd = 20;
inline constexpr std::uint32_t kDescriptorId = 4;

// The demo's records, inside 0x8201C000-0x8201E000.
inline constexpr std::uint32_t kDemoWorldOwnerAddress = 0x8201C000;
inline constexpr std::uint32_t kDemoWorldOwnerSize = 0x200;
inline constexpr std::uint32_t kDemoWorldLevelAddress = 0x8201C200;
inline constexpr std::uint32_t kDemoWorldGroupSentinel = 0x8201C220;
inline constexpr std::uint32_t kDemoWorldGroupNode = 0x8201C230;
inline constexpr std::uint32_t kDemoWorldCellsAddress = 0x8201C240;
inline constexpr std::uint32_t kDemoWorldCellCount = 9;  // one root, eight leaves
inline constexpr std::uint32_t kDemoWorldNodesAddress = 0x8201C800;
inline constexpr std::uint32_t kDemoWorldObjectsAddress = 0x8201C900;
inline constexpr std::uint32_t kDemoWorldObjectCount = 16;
inline constexpr std::uint32_t kDemoWorldVtableAddress = 0x8201CE00;
inline constexpr std::uint32_t kDemoWorldVtableSize = 0x20;
inline constexpr std::uint32_t kDemoSourceAddress = 0x8201D000;
inline constexpr std::uint32_t kDemoSourceNodeAddress = 0x8201D240;
inline constexpr std::uint32_t kDemoSourceDescriptorsAddress = 0x8201D260;
inline constexpr std::uint32_t kDemoSourceInstancesAddress = 0x8201D280;
inline constexpr std::uint32_t kDemoSourceLodInstances[3] = {4, 2, 1};
inline constexpr std::uint32_t kDemoSourceGroupAddress = 0x8201D380;
// The leaf whose list holds the source: the octant at +z (cell 5).
inline constexpr std::uint32_t kDemoSourceLeaf = 4;
inline constexpr std::uint32_t kDemoWorldStateAddress = 0x8201D400;
inline constexpr std::uint32_t kDemoWorldStateSize = 0x40;
inline constexpr std::uint32_t kDemoSceneWorldRangeEnd = 0x8201D440;
// State words.
inline constexpr std::uint32_t kWorldStateSteps = 0;
inline constexpr std::uint32_t kWorldStateRelinks = 4;
inline constexpr std::uint32_t kWorldStateStarted = 8;
// An object is relinked every this many steps.
inline constexpr std::uint32_t kDemoRelinkEvery = 600;

inline std::uint32_t GuestWord(std::uint8_t* base, std::uint32_t address) {
  return kuv::LoadBE32(PPCHostAddress(base, address));
}
inline void SetGuestWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
  kuv::StoreBE32(PPCHostAddress(base, address), value);
}

// The guest list routines' work. A head starts empty: both links and its
// end marker point at itself.
inline void GuestListInitHead(std::uint8_t* base, std::uint32_t head) {
  SetGuestWord(base, head + kListNext, head);
  SetGuestWord(base, head + kListPrevious, head);
  SetGuestWord(base, head + kListEndMarker, head);
}

// Unlink: the node leaves its list, its links are zeroed.
inline void GuestListUnlinkWork(std::uint8_t* base, std::uint32_t node) {
  const std::uint32_t next = GuestWord(base, node + kListNext);
  const std::uint32_t previous = GuestWord(base, node + kListPrevious);
  if (previous != 0) SetGuestWord(base, previous + kListNext, next);
  if (next != 0) SetGuestWord(base, next + kListPrevious, previous);
  SetGuestWord(base, node + kListNext, 0);
  SetGuestWord(base, node + kListPrevious, 0);
}

// Link: the node leaves wherever it was, then follows `after`.
inline void GuestListLinkWork(std::uint8_t* base, std::uint32_t after, std::uint32_t node) {
  GuestListUnlinkWork(base, node);
  const std::uint32_t next = GuestWord(base, after + kListNext);
  SetGuestWord(base, node + kListNext, next);
  SetGuestWord(base, node + kListPrevious, after);
  SetGuestWord(base, after + kListNext, node);
  if (next != 0) SetGuestWord(base, next + kListPrevious, node);
}

}  // namespace qel::demo

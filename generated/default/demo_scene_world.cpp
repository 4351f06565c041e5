// The demo title's static world: a world owner with a two-level tree of
// 144-byte cells (one root, eight leaves) whose object lists the guest links
// through its list routine, and a static source with three LOD vectors of
// 28-byte instances, registered through the source update. Each step moves
// the source and runs the world producer; every 600 steps (the first at
// step 300) one object moves to another cell (unlink, then link).

#include <array>
#include <cstdint>

#include "demo_guest_calls.h"
#include "demo_scene_world.h"
#include "demo_static_walk_events.h"
#include "guest_records_scene_world.h"
#include "guest_records_walk_groups.h"
#include "guest_records_world_walk.h"

namespace {

using namespace qel::demo;

constexpr std::uint32_t kCellContentPresent = 1;
constexpr std::uint32_t kDemoGroupWaterTime = 0x3F000000;  // 0.5f
constexpr std::uint32_t kDemoPassFlags = 0x40;

std::uint32_t Cell(std::uint32_t index) { return kDemoWorldCellsAddress + index * kCellSize; }
std::uint32_t ObjectNode(std::uint32_t index) { return kDemoWorldNodesAddress + index * kListNodeSize; }
std::uint32_t Object(std::uint32_t index) { return kDemoWorldObjectsAddress + index * kObjectSize; }
std::uint32_t LeafList(std::uint32_t leaf) { return Cell(1 + leaf % 8) + kCellObjectList; }

void StoreFloat(std::uint8_t* base, std::uint32_t address, float value) {
  kuv::StoreBEFloat(PPCHostAddress(base, address), value);
}

void Link(PPCContext& ctx, std::uint8_t* base, std::uint32_t after, std::uint32_t node, std::uint32_t back) {
  ctx.r3.u64 = after;
  ctx.r4.u64 = node;
  PPC_CALL_GUEST(kGuestListLink, back);
}

void LayOutCells(std::uint8_t* base) {
  for (std::uint32_t index = 0; index < kDemoWorldCellCount; ++index) {
    const std::uint32_t cell = Cell(index);
    for (std::uint32_t offset = 0; offset < kCellSize; offset += 4) PPC_STORE_U32(cell + offset, 0);
    // Root centred at the origin, 64 across; the leaves its octants.
    const float half = index == 0 ? 32.0f : 16.0f;
    const float x = index == 0 ? 0.0f : ((index - 1) & 1 ? 16.0f : -16.0f);
    const float y = index == 0 ? 0.0f : ((index - 1) & 2 ? 16.0f : -16.0f);
    const float z = index == 0 ? 0.0f : ((index - 1) & 4 ? 16.0f : -16.0f);
    StoreFloat(base, cell + kCellCentre, x);
    StoreFloat(base, cell + kCellCentre + 4, y);
    StoreFloat(base, cell + kCellCentre + 8, z);
    for (std::uint32_t axis = 0; axis < 3; ++axis) StoreFloat(base, cell + kCellExtents + axis * 4, half);
    StoreFloat(base, cell + kCellRadius, half * 1.7320508f);
    PPC_STORE_U32(cell + kCellContent, kCellContentPresent);
  }
  for (std::uint32_t child = 0; child < 8; ++child) PPC_STORE_U32(Cell(0) + kCellChildren + child * 4, Cell(1 + child));
}

void LayOutOwner(std::uint8_t* base) {
  const std::uint32_t owner = kDemoWorldOwnerAddress;
  for (std::uint32_t offset = 0; offset < kDemoWorldOwnerSize; offset += 4) PPC_STORE_U32(owner + offset, 0);
  PPC_STORE_U32(owner + kOwnerLevelBegin, kDemoWorldLevelAddress);
  PPC_STORE_U32(owner + kOwnerLevelEnd, kDemoWorldLevelAddress + kLevelRecordSize);
  PPC_STORE_U32(kDemoWorldLevelAddress + kLevelRootBegin, Cell(0));
  PPC_STORE_U32(kDemoWorldLevelAddress + kLevelRootEnd, Cell(0) + kCellSize);
  // The static group list: a sentinel and one group.
  PPC_STORE_U32(owner + kOwnerGroupList + 4, kDemoWorldGroupSentinel);
  PPC_STORE_U32(kDemoWorldGroupSentinel + kListNext, kDemoWorldGroupNode);
  PPC_STORE_U32(kDemoWorldGroupNode + kListNext, kDemoWorldGroupSentinel);
  PPC_STORE_U32(kDemoWorldGroupNode + kListObject, kDemoSourceGroupAddress);
  PPC_STORE_U32(owner + kOwnerWaterTime, kDemoGroupWaterTime);
  PPC_STORE_U32(owner + kOwnerPassFlags, kDemoPassFlags);
  GuestListInitHead(base, owner + kOwnerObjectList);
}

void LayOutObjects(std::uint8_t* base) {
  PPC_STORE_U32(kDemoWorldVtableAddress + kVtableSlot4, kStaticSlot4Routine);
  for (std::uint32_t index = 0; index < kDemoWorldObjectCount; ++index) {
    const std::uint32_t object = Object(index);
    for (std::uint32_t offset = 0; offset < kObjectSize; offset += 4) PPC_STORE_U32(object + offset, 0);
    PPC_STORE_U32(object + kObjectVtable, index % 2 == 0 ? kDemoWorldVtableAddress : 0);
    PPC_STORE_U32(object + kObjectSortMode, index % 3);
    const std::uint32_t node = ObjectNode(index);
    PPC_STORE_U32(node + kListNext, 0);
    PPC_STORE_U32(node + kListPrevious, 0);
    PPC_STORE_U32(node + kListObject, object);
  }
}

// The source's world is its box's: the transform holds it by rows, its
// translation in the last row; the instances' register copy holds its
// transpose, as the box's vertex shader takes it (by columns).
void StoreSourceTransform(std::uint8_t* base, std::uint32_t step) {
  const std::uint32_t matrix = kDemoSourceAddress + kSourceTransform;
  const std::array<float, 16> registers = DemoSourceWorld(step);
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      StoreFloat(base, matrix + (r * 4 + c) * 4, registers[c * 4 + r]);
      StoreFloat(base, kDemoBoxRegisterWorldAddress + (r * 4 + c) * 4, registers[r * 4 + c]);
    }
  }
}

void LayOutSource(std::uint8_t* base) {
  const std::uint32_t source = kDemoSourceAddress;
  for (std::uint32_t offset = 0; offset < kSourceSize; offset += 4) PPC_STORE_U32(source + offset, 0);
  // A static object's class, as the world's static objects have.
  PPC_STORE_U32(source + kObjectVtable, kDemoWorldVtableAddress);
  StoreFloat(base, source + kSourceDrawDistance, 500.0f);
  StoreSourceTransform(base, 0);
  for (std::uint32_t i = 0; i < 16; ++i) StoreFloat(base, source + kSourceBounds + i * 4, i < 3 ? 0.0f : 8.0f);
  StoreFloat(base, source + kSourceRadius, 8.0f);
  PPC_STORE_U32(source + kSourceLodCount, 3);
  std::uint32_t instance = kDemoSourceInstancesAddress;
  for (std::uint32_t lod = 0; lod < 3; ++lod) {
    const std::uint32_t record = source + kSourceLodRecords + lod * kLodRecordSize;
    const std::uint32_t descriptor = kDemoSourceDescriptorsAddress + lod * 8;
    PPC_STORE_U32(descriptor + kDescriptorId, 100 + lod);
    PPC_STORE_U32(record + kLodBegin, instance);
    for (std::uint32_t n = 0; n < kDemoSourceLodInstances[lod]; ++n, instance += kInstanceSize) {
      for (std::uint32_t offset = 0; offset < kInstanceSize; offset += 4) PPC_STORE_U32(instance + offset, 0);
      PPC_STORE_U32(instance + kInstanceGroup, kDemoSourceGroupAddress);
    }
    PPC_STORE_U32(record + kLodEnd, instance);
    PPC_STORE_U32(record + kLodDescriptor, descriptor);
    if (lod > 0) StoreFloat(base, record + kLodSwitchDistance, 40.0f * static_cast<float>(lod));
  }
  WriteDemoBoxInstanceWorld(GuestPoker(base));
  PPC_STORE_U32(kDemoSourceNodeAddress + kListNext, 0);
  PPC_STORE_U32(kDemoSourceNodeAddress + kListPrevious, 0);
  PPC_STORE_U32(kDemoSourceNodeAddress + kListObject, source);
}

}  // namespace

// The guest's list link: r3 = the head or node to insert after, r4 = the
// node.
PPC_FUNC_IMPL(sub_821A1628) { GuestListLinkWork(base, ctx.r3.u32, ctx.r4.u32); }
// The guest's list unlink: r3 = the node.
PPC_FUNC_IMPL(sub_821A1678) { GuestListUnlinkWork(base, ctx.r3.u32); }
// Tree cell initialisers: r3 = cell; its object list starts empty.
PPC_FUNC_IMPL(sub_821C4EB8) { GuestListInitHead(base, ctx.r3.u32 + kCellObjectList); }
PPC_FUNC_IMPL(sub_821C5D28) { GuestListInitHead(base, ctx.r3.u32 + kCellObjectList); }
// World producer and owner teardown: r3 = owner. The guest keeps nothing
// of its own beyond the owner record here.
PPC_FUNC_IMPL(sub_820B4250) { (void)ctx, (void)base; }
PPC_FUNC_IMPL(sub_820B5FA8) { (void)ctx, (void)base; }
// Source update and part update: r3 = source; the records already stand.
PPC_FUNC_IMPL(sub_820B33B0) { (void)ctx, (void)base; }
PPC_FUNC_IMPL(sub_820B2AC0) { (void)ctx, (void)base; }
// Source transform: r3 = source, r4 = step; the source moves.
PPC_FUNC_IMPL(sub_820B2DF8) { StoreSourceTransform(base, ctx.r4.u32); }
// Source removal: r3 = source.
PPC_FUNC_IMPL(sub_820B2870) { PPC_STORE_U32(ctx.r3.u32 + kSourceLodCount, 0); }

// World start: lays the records out, initialises the cells (their lists
// registered by the cell initialiser), links the objects and the source
// into the leaves and registers the source.
PPC_FUNC_IMPL(sub_821A8600) {
  EnterFrame(ctx, base, 0x60);
  LayOutCells(base);
  LayOutOwner(base);
  LayOutObjects(base);
  LayOutSource(base);
  for (std::uint32_t index = 0; index < kDemoWorldStateSize; index += 4) PPC_STORE_U32(kDemoWorldStateAddress + index, 0);
  for (std::uint32_t index = 0; index < kDemoWorldCellCount; ++index) {
    ctx.r3.u64 = Cell(index);
    PPC_CALL_GUEST(kGuestCellInitTagged, 0x821A86C0);
  }
  for (std::uint32_t index = 0; index < kDemoWorldObjectCount; ++index) {
    Link(ctx, base, LeafList(index), ObjectNode(index), 0x821A86C4);
  }
  // In a leaf in front of the world walk's camera (+z), so that the static
  // world pass selects it.
  Link(ctx, base, LeafList(kDemoSourceLeaf), kDemoSourceNodeAddress, 0x821A86C8);
  ctx.r3.u64 = kDemoSourceAddress;
  PPC_CALL_GUEST(kGuestSourceUpdate, 0x821A86CC);
  ctx.r3.u64 = kDemoSourceAddress;
  PPC_CALL_GUEST(kGuestSourcePartUpdate, 0x821A86D0);
  PPC_STORE_U32(kDemoWorldStateAddress + kWorldStateStarted, 1);
  LeaveFrame(ctx, base, 0x60);
}

// World step: the source moves, the producers run; every 600 steps, from
// step 300 on, one object leaves its cell for another.
PPC_FUNC_IMPL(sub_821A8640) {
  if (PPC_LOAD_U32(kDemoWorldStateAddress + kWorldStateStarted) == 0) return;
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t step = PPC_LOAD_U32(kDemoWorldStateAddress + kWorldStateSteps) + 1;
  PPC_STORE_U32(kDemoWorldStateAddress + kWorldStateSteps, step);
  ctx.r3.u64 = kDemoSourceAddress;
  ctx.r4.u64 = step;
  PPC_CALL_GUEST(kGuestSourceTransform, 0x821A86D4);
  if (step % kDemoRelinkEvery == kDemoRelinkEvery / 2) {
    const std::uint32_t relinks = PPC_LOAD_U32(kDemoWorldStateAddress + kWorldStateRelinks) + 1;
    PPC_STORE_U32(kDemoWorldStateAddress + kWorldStateRelinks, relinks);
    const std::uint32_t index = relinks % kDemoWorldObjectCount;
    ctx.r3.u64 = ObjectNode(index);
    PPC_CALL_GUEST(kGuestListUnlink, 0x821A86D8);
    Link(ctx, base, LeafList(index + relinks), ObjectNode(index), 0x821A86DC);
  }
  ctx.r3.u64 = kDemoWorldOwnerAddress;
  PPC_CALL_GUEST(kGuestWorldProducer, 0x821A86E0);
  // The walk owner's producer too, once its draw has laid it out: it
  // publishes the owner's group order.
  if (PPC_LOAD_U32(kWalkStateAddress + kWalkStateStarted) != 0) {
    ctx.r3.u64 = kWalkOwnerAddress;
    PPC_CALL_GUEST(kGuestWorldProducer, 0x821A86EC);
  }
  DemoStaticWalkEvents(ctx, base, step);
  LeaveFrame(ctx, base, 0x60);
}

// World end: the source goes, then the owner.
PPC_FUNC_IMPL(sub_821A8680) {
  if (PPC_LOAD_U32(kDemoWorldStateAddress + kWorldStateStarted) == 0) return;
  EnterFrame(ctx, base, 0x60);
  DemoStaticWalkEnd(ctx, base);
  ctx.r3.u64 = kDemoSourceAddress;
  PPC_CALL_GUEST(kGuestSourceForget, 0x821A86E4);
  ctx.r3.u64 = kDemoWorldOwnerAddress;
  PPC_CALL_GUEST(kGuestOwnerTeardown, 0x821A86E8);
  PPC_STORE_U32(kDemoWorldStateAddress + kWorldStateStarted, 0);
  LeaveFrame(ctx, base, 0x60);
}

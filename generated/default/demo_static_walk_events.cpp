/*
 * Stands in for the guest routines behind a set of world events, and raises those events from the
 * demo's world step. The routines at the top do little more than add to counters in one block of
 * guest memory, while the functions in qel::demo load the argument registers and call guest
 * addresses. The rock alternates between two states through a flag word kept in that same block,
 * which the end of the world also consults. The printed line reads the counters back from guest
 * memory, so it shows what the routines really counted.
 */
#include "demo_static_walk_events.h"

#include <string>

#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_scene_world.h"
#include "guest_records_static_walk_events.h"

using namespace qel::demo;

namespace {

void Count(std::uint8_t* base, std::uint32_t offset) { AddToU32(base, kDemoEventCountsAddress + offset, 1); }

}  // namespace

// Cell rebuild: r3 = cell. Initialised again, its list empty.
PPC_FUNC_IMPL(sub_821C7740) {
  EnterFrame(ctx, base, 0x60);
  Count(base, kEventCountStructure);
  // Nothing here sets r3 before this call, so the cell passed to this routine goes on to the
  // initialiser. The cell count is added only after that call returns.
  PPC_CALL_GUEST(kGuestCellInitUntagged, 0x821C7780);
  Count(base, kEventCountCells);
  LeaveFrame(ctx, base, 0x60);
}

// The structure change chain: each counts and calls the next.
PPC_FUNC_IMPL(sub_821C5730) {
  EnterFrame(ctx, base, 0x60);
  Count(base, kEventCountStructure);
  PPC_CALL_GUEST(kGuestStructureChangeInner, 0x821C5770);
  LeaveFrame(ctx, base, 0x60);
}
PPC_FUNC_IMPL(sub_821C5488) {
  EnterFrame(ctx, base, 0x60);
  Count(base, kEventCountStructure);
  PPC_CALL_GUEST(kGuestStructureChangeLast, 0x821C54C8);
  LeaveFrame(ctx, base, 0x60);
}
PPC_FUNC_IMPL(sub_821C49A0) {
  (void)ctx;
  Count(base, kEventCountStructure);
}

// Owner teardown (of what the options made): r3 = owner. The guest keeps
// nothing of its own here.
PPC_FUNC_IMPL(sub_820B5F38) {
  (void)ctx;
  Count(base, kEventCountTeardowns);
}

// Visibility refreshes: r3 = source, or r4 = its bounds. The demo's source
// records stand as its transform left them.
PPC_FUNC_IMPL(sub_821C0B88) {
  (void)ctx;
  Count(base, kEventCountRefreshes);
}
PPC_FUNC_IMPL(sub_821BEF10) {
  (void)ctx;
  Count(base, kEventCountRefreshes);
}

// Rock registration: r3 = rock; the records already stand.
PPC_FUNC_IMPL(sub_820BAF98) {
  (void)ctx;
  Count(base, kEventCountRockRegistrations);
}
// Rock removal: r3 = rock; its instance vector is emptied.
PPC_FUNC_IMPL(sub_820BB208) {
  // Moving the end back to the begin empties the vector without touching its storage or the begin
  // pointer.
  PPC_STORE_U32(ctx.r3.u32 + kRockFixedEnd, PPC_LOAD_U32(ctx.r3.u32 + kRockFixedBegin));
  Count(base, kEventCountRockRemovals);
}

namespace {

void StoreFloat(std::uint8_t* base, std::uint32_t address, float value) {
  kuv::StoreBEFloat(PPCHostAddress(base, address), value);
}

// The rock at the origin, 4 across, drawn to 300; one instance of no group.
void LayOutRock(std::uint8_t* base) {
  const std::uint32_t rock = kDemoRockAddress;
  // Clearing comes first, so every rock word not stored below reads as 0 and no value survives
  // from an earlier registration.
  for (std::uint32_t offset = 0; offset < kDemoRockSize; offset += 4) PPC_STORE_U32(rock + offset, 0);
  PPC_STORE_U32(kDemoRockVtableAddress + kVtableSlot4, kRockClassSlot4Routine);
  PPC_STORE_U32(rock + kObjectVtable, kDemoRockVtableAddress);
  StoreFloat(base, rock + kSourceDrawDistance, 300.0f);
  // i % 5 is 0 for words 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix, so the transform is the
  // identity.
  for (std::uint32_t i = 0; i < 16; ++i) StoreFloat(base, rock + kSourceTransform + i * 4, i % 5 == 0 ? 1.0f : 0.0f);
  // Words 0 to 2 are 0 and words 3 to 15 are 2.0; the half-size of 2 gives the 4 across.
  for (std::uint32_t i = 0; i < 16; ++i) StoreFloat(base, rock + kSourceBounds + i * 4, i < 3 ? 0.0f : 2.0f);
  StoreFloat(base, rock + kSourceRadius, 2.0f);
  for (std::uint32_t offset = 0; offset < kInstanceSize; offset += 4) PPC_STORE_U32(kDemoRockInstanceAddress + offset, 0);
  PPC_STORE_U32(rock + kRockFixedBegin, kDemoRockInstanceAddress);
  // The end lies one kInstanceSize past the begin, so the vector holds exactly one instance.
  // Removal collapses this range, which is why each registration lays it out again.
  PPC_STORE_U32(rock + kRockFixedEnd, kDemoRockInstanceAddress + kInstanceSize);
}

void RockEvent(PPCContext& ctx, std::uint8_t* base) {
  const bool registered = PPC_LOAD_U32(kDemoEventCountsAddress + kEventRockRegistered) != 0;
  // The records must stand before the update call, because the registration routine only counts
  // and fills in nothing.
  if (!registered) LayOutRock(base);
  ctx.r3.u64 = kDemoRockAddress;
  if (registered) {
    PPC_CALL_GUEST(kGuestRockForget, 0x821A8678);
  } else {
    PPC_CALL_GUEST(kGuestRockUpdate, 0x821A867C);
  }
  // Uses the state read at the top, so the flag flips once per event whatever the call did: 0
  // becomes 1 after an update, 1 becomes 0 after a forget.
  PPC_STORE_U32(kDemoEventCountsAddress + kEventRockRegistered, registered ? 0 : 1);
}

}  // namespace

namespace qel::demo {

void DemoStaticWalkEnd(PPCContext& ctx, std::uint8_t* base) {
  // With the flag set, RockEvent takes its removal branch and clears the flag, so a second call
  // does nothing.
  if (PPC_LOAD_U32(kDemoEventCountsAddress + kEventRockRegistered) != 0) RockEvent(ctx, base);
}

void DemoStaticWalkEvents(PPCContext& ctx, std::uint8_t* base, std::uint32_t step) {
  ctx.r3.u64 = kDemoSourceAddress;
  PPC_CALL_GUEST(kGuestSourceVisibility, 0x821A8660);
  // The second form passes no source, only the address of its bounds in r4.
  ctx.r3.u64 = 0;
  ctx.r4.u64 = kDemoSourceAddress + kSourceBoundsOffset;
  PPC_CALL_GUEST(kGuestBoundsVisibility, 0x821A8664);
  // The events fall in the middle of each period. With a period of 300, steps 150, 450 and 750
  // pass and step 0 does not.
  if (step % kDemoStructureEventsEvery != kDemoStructureEventsEvery / 2) return;
  ctx.r3.u64 = kDemoEventCellAddress;
  PPC_CALL_GUEST(kGuestStructureRebuild, 0x821A8668);
  PPC_CALL_GUEST(kGuestStructureChange, 0x821A866C);
  ctx.r3.u64 = kDemoEventOwnerAddress;
  PPC_CALL_GUEST(kGuestOwnerOptionTeardown, 0x821A8670);
  // Runs before the message is built, so the printed rock counts include this step's event.
  RockEvent(ctx, base);
  const auto count = [base](std::uint32_t offset) {
    return std::to_string(PPC_LOAD_U32(kDemoEventCountsAddress + offset));
  };
  DebugPrint(ctx, base,
             "Demo static walk: step " + std::to_string(step) + ", structure events " + count(kEventCountStructure) +
                 ", untagged cells " + count(kEventCountCells) + ", owner teardowns " +
                 count(kEventCountTeardowns) + ", visibility refreshes " + count(kEventCountRefreshes) + ", rocks registered " +
                 count(kEventCountRockRegistrations) + ", removed " + count(kEventCountRockRemovals) + "\n",
             0x821A8674, kDemoTextBufferAddress, kDemoTextBufferSize);
}

}  // namespace qel::demo

// The demo title's load routines. Each only counts into the loading record
// (and the resource worker into its callbacks), so that the host's loading
// hooks have a guest routine to run around.

#include "demo_loading.h"

#include "demo_declarations.h"
#include "demo_middleware_shaders.h"
#include "guest_records_loading.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

constexpr std::uint32_t kPresenterFrames = 3;
constexpr std::uint32_t kDemoMissionMode = 1;
constexpr std::uint32_t kDemoMissionScript = 12;
constexpr std::uint32_t kDemoMenuScript = 3;

void Count(std::uint8_t* base, std::uint32_t offset) {
  const std::uint32_t address = kDemoLoadingRecordAddress + offset;
  PPC_STORE_U32(address, PPC_LOAD_U32(address) + 1);
}

// A routine that only counts its call; it answers 0.
void CountCall(PPCContext& ctx, std::uint8_t* base, std::uint32_t offset) {
  Count(base, offset);
  ctx.r3.u64 = 0;
}

constexpr std::uint32_t kMapBuildingRoutines[] = {
#define QEL_DEMO_ROUTINE_ADDRESS(address) 0x##address,
    QEL_DEMO_MAP_BUILDING_ROUTINES(QEL_DEMO_ROUTINE_ADDRESS)
#undef QEL_DEMO_ROUTINE_ADDRESS
};

}  // namespace

namespace qel::demo {

void RunDemoLoad(PPCContext& ctx, std::uint8_t* base) {
  // The HUD middleware starts first: it makes its shaders.
  DemoCreateMiddlewareShaders(ctx, base);
  DemoBuildDeclarations(ctx, base);
  WriteResourceManager(base, kDemoResourceManager, kDemoResourceCallbacks);
  const std::uint32_t manager = kDemoResourceManager.manager;
  ctx.r3.u64 = manager;
  ctx.r4.u64 = kDemoMissionMode;
  PPC_CALL_GUEST(kGuestLoadRequestBegin, 0x8243A124);
  ctx.r3.u64 = manager;
  PPC_CALL_GUEST(kGuestMapLoad, 0x8243A12C);
  ctx.r3.u64 = manager;
  ctx.r4.u64 = 1;
  PPC_CALL_GUEST(kGuestLoadingPresenter, 0x8243A138);
  ctx.r3.u64 = manager;
  PPC_CALL_GUEST(kGuestLoadRequestFinish, 0x8243A140);
  ctx.r6.u64 = 0;
  ctx.r7.u64 = kDemoMenuScript;
  PPC_CALL_GUEST(kGuestMenuScriptDispatcher, 0x8243A14C);
}

}  // namespace qel::demo

#define QEL_DEMO_MAP_BUILDING_ROUTINE(address) \
  PPC_FUNC_IMPL(sub_##address) { CountCall(ctx, base, kLoadingMapBuildsOffset); }
QEL_DEMO_MAP_BUILDING_ROUTINES(QEL_DEMO_MAP_BUILDING_ROUTINE)
#undef QEL_DEMO_MAP_BUILDING_ROUTINE

// Load request begin: r3 = manager, r4 = mode. Arms the loading screen.
PPC_FUNC_IMPL(sub_821A4170) {
  PPC_STORE_U32(kDemoLoadingRecordAddress + kLoadingArmedOffset, 1);
  PPC_STORE_U32(kDemoLoadingRecordAddress + kLoadingModeOffset, ctx.r4.u32);
}

// Load request finish: r3 = manager. Disarms it; answers 0.
PPC_FUNC_IMPL(sub_821A41E8) {
  PPC_STORE_U32(kDemoLoadingRecordAddress + kLoadingArmedOffset, 0);
  ctx.r3.u64 = 0;
}

// Map load: r3 = manager. Begins the mission, builds the map, runs the
// mission's script and the resource worker.
PPC_FUNC_IMPL(sub_820CBD28) {
  const std::uint32_t manager = ctx.r3.u32;
  const std::uint64_t return_address = ctx.lr;
  Count(base, kLoadingMapLoadsOffset);
  PPC_CALL_GUEST(kGuestMissionBegin, 0x820CBD48);
  std::uint32_t call = 0x820CBD60;
  for (const std::uint32_t routine : kMapBuildingRoutines) {
    ctx.r3.u64 = manager;
    PPC_CALL_GUEST(routine, call);
    call += 8;
  }
  ctx.r6.u64 = kDemoMissionMode;
  ctx.r7.u64 = kDemoMissionScript;
  PPC_CALL_GUEST(kGuestMissionScriptDispatcher, call);
  ctx.r3.u64 = manager;
  PPC_CALL_GUEST(kGuestResourceWorker, call + 8);
  ctx.lr = return_address;
}

PPC_FUNC_IMPL(sub_820CD448) { CountCall(ctx, base, kLoadingMissionBeginsOffset); }
PPC_FUNC_IMPL(sub_820C7220) { CountCall(ctx, base, kLoadingMenuScriptsOffset); }
PPC_FUNC_IMPL(sub_820D1518) { CountCall(ctx, base, kLoadingMissionScriptsOffset); }

// Loading presenter: r4 = detail. Presents a few loading frames; answers 0.
PPC_FUNC_IMPL(sub_8216EBC0) {
  for (std::uint32_t frame = 0; frame < kPresenterFrames; ++frame) Count(base, kLoadingPresenterFramesOffset);
  ctx.r3.u64 = 0;
}

// Resource worker: r3 = manager. Runs each callback on the manager's list
// once (counting into the callback object).
PPC_FUNC_IMPL(sub_821A4FC0) {
  const std::uint32_t head = PPC_LOAD_U32(ctx.r3.u32 + kResourceManagerListOffset);
  for (std::uint32_t node = PPC_LOAD_U32(head); node != head; node = PPC_LOAD_U32(node)) {
    const std::uint32_t object = PPC_LOAD_U32(node + kResourceNodeObjectOffset);
    PPC_STORE_U32(object + kResourceObjectRunsOffset, PPC_LOAD_U32(object + kResourceObjectRunsOffset) + 1);
    Count(base, kLoadingCallbacksRunOffset);
  }
  Count(base, kLoadingWorkerPassesOffset);
}

// The demo title's between-frame routine: the between-frame step calls it
// to move the engine's resource state, as the guest's loading would, and to
// turn its two camera views.

#include "guest_records.h"
#include "guest_records_between_frames.h"
#include "qelvane_pch.h"

using namespace qel::demo;

// r3 = scene manager.
PPC_FUNC_IMPL(sub_821A8900) {
  const std::uint32_t record = PPC_LOAD_U32(ctx.r3.u32 + kSceneFrameRecordOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset);
  const DemoResourceState state = DemoResourceStateAt(frame);
  PPC_STORE_U8(ctx.r3.u32 + kSceneResourceActualOffset, state.actual);
  PPC_STORE_U8(ctx.r3.u32 + kSceneResourceDesiredOffset, state.desired);
  // Repeated until the step has run its first frames: the preloads see the
  // group from the first step on.
  if (frame <= 1) {
    const std::uint32_t scene = ctx.r3.u32;
    ctx.r3.u64 = kDemoStaticGroupsAddress;
    ctx.r4.u64 = kDemoStaticGroups;
    PPC_CALL_GUEST(kGuestStaticGroupsPublish, 0x821A8908);
    ctx.r3.u64 = scene;
  }
  if (frame % kDemoCameraTurnEvery == 0) WriteDemoCameraMatrices(GuestPoker(base), frame / kDemoCameraTurnEvery);
}

// Static-group producer: r3 = first block, r4 = count. The engine keeps its
// group blocks where they are; the host registers what they name.
PPC_FUNC_IMPL(sub_821A8910) {
  (void)ctx;
  (void)base;
}

// The demo title's render-object lifecycle: the guest's base constructor,
// destructor and update-subscription setter, and the demo's step that makes
// and frees one object through them.

#include "demo_render_objects.h"

#include "demo_guest_calls.h"
#include "guest_records.h"
#include "guest_records_render_objects.h"

using namespace qel::demo;

// Base constructor: r3 = object. The base class, no owner, not subscribed.
PPC_FUNC_IMPL(sub_821C2090) {
  PPC_STORE_U32(ctx.r3.u32, kDemoLifecycleBaseClass);
  PPC_STORE_U32(ctx.r3.u32 + kDemoLifecycleOwnerOffset, 0);
  PPC_STORE_U32(ctx.r3.u32 + kDemoLifecycleStateOffset, 0);
}

// Destructor: r3 = object. The object is gone.
PPC_FUNC_IMPL(sub_821C1FE8) { PPC_STORE_U32(ctx.r3.u32, 0); }

// Update-subscription setter: r3 = object, r4 = state.
PPC_FUNC_IMPL(sub_821C0D70) { PPC_STORE_U32(ctx.r3.u32 + kDemoLifecycleStateOffset, ctx.r4.u32); }

// Render objects step: r3 = scene manager. At its birth frame the object is
// constructed, becomes a tree and subscribes; at its death frame it
// unsubscribes and is freed.
PPC_FUNC_IMPL(sub_821A9500) {
  const std::uint32_t record = PPC_LOAD_U32(ctx.r3.u32 + kSceneFrameRecordOffset);
  const std::uint32_t frame = PPC_LOAD_U32(record + kFrameNumberOffset) % kDemoLifecycleEvery;
  if (frame != kDemoLifecycleBirthFrame && frame != kDemoLifecycleDeathFrame) return;
  EnterFrame(ctx, base, 0x60);
  const std::uint32_t object = kDemoLifecycleObjectAddress;
  if (frame == kDemoLifecycleBirthFrame) {
    ctx.r3.u64 = object;
    PPC_CALL_GUEST(kGuestRenderObjectConstruct, kDemoRenderObjectsStepReturn);
    PPC_STORE_U32(object, kDemoLifecycleClass);
    ctx.r3.u64 = object;
    ctx.r4.u64 = 1;
    PPC_CALL_GUEST(kGuestRenderObjectStateSet, kDemoRenderObjectsStepReturn + 4);
  } else {
    ctx.r3.u64 = object;
    ctx.r4.u64 = 0;
    PPC_CALL_GUEST(kGuestRenderObjectStateSet, kDemoRenderObjectsStepReturn + 8);
    ctx.r3.u64 = object;
    PPC_CALL_GUEST(kGuestRenderObjectRelease, kDemoRenderObjectsStepReturn + 12);
  }
  LeaveFrame(ctx, base, 0x60);
}

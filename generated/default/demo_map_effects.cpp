// The demo title's map-effect list walk, as translated code: every object
// of the list goes to the depth-bucket insert with the caller's view. And
// three effect routines that change an object's counters while they draw
// it, so that a frame drawn twice would advance them twice.

#include <bit>
#include <cstdint>

#include <string>

#include "demo_guest_calls.h"
#include "demo_map_effects.h"
#include "guest_records_effects.h"
#include "guest_records_frame_loop.h"

namespace {

using namespace qel::demo;

constexpr std::uint32_t kWalkFrame = 0x70;
constexpr std::uint32_t kGatherFrame = 0x60;
constexpr std::uint32_t kDrawFrame = 0x60;
constexpr std::uint32_t kBucketInsert = 0x821C0C00;
// The scratch record's word naming the view of the pass.
constexpr std::uint32_t kScratchView = 16;

static_assert(kEffectsRenderManager == kDemoRenderManagerAddress && kEffectsGathererNode == kDemoGathererNodeAddress);

}  // namespace

// r4 the list (first node +0x0, end marker +0xC), r5 the view.
PPC_FUNC_IMPL(sub_820B35A0) {
  EnterFrame(ctx, base, kWalkFrame);
  PPC_STORE_U32(ctx.r1.u32 + 0x58, ctx.r29.u32);
  PPC_STORE_U32(ctx.r1.u32 + 0x5C, ctx.r30.u32);
  PPC_STORE_U32(ctx.r1.u32 + 0x60, ctx.r31.u32);
  ctx.r31.u64 = PPC_LOAD_U32(ctx.r4.u32);
  ctx.r30.u64 = PPC_LOAD_U32(ctx.r4.u32 + 0xC);
  ctx.r29.u64 = ctx.r5.u32;
  while (ctx.r31.u32 != ctx.r30.u32) {
    ctx.r3.u64 = PPC_LOAD_U32(ctx.r31.u32 + 0x8);
    ctx.r4.u64 = ctx.r29.u32;
    PPC_CALL_GUEST(kBucketInsert, 0x820B35E4);
    ctx.r31.u64 = PPC_LOAD_U32(ctx.r31.u32);
  }
  ctx.r11.u64 = 0;
  ctx.cr6 = {0, 0, 1, ctx.xer.so};
  ctx.r29.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x58);
  ctx.r30.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x5C);
  ctx.r31.u64 = PPC_LOAD_U32(ctx.r1.u32 + 0x60);
  LeaveFrame(ctx, base, kWalkFrame);
}

// r3 the effect: its lifetime counts down to zero, and each step moves its
// animation phase on.
PPC_FUNC_IMPL(sub_82176708) {
  const std::uint32_t life = PPC_LOAD_U32(ctx.r3.u32 + 0x128);
  if (life == 0) return;
  PPC_STORE_U32(ctx.r3.u32 + 0x128, life - 1);
  AddToU32(base, ctx.r3.u32 + 0x12C, 1);
}

// r3 the quad list: one countdown step per draw.
PPC_FUNC_IMPL(sub_8217C4A0) {
  const std::uint32_t left = PPC_LOAD_U32(ctx.r3.u32 + kEffectCountdownOffset);
  if (left != 0) PPC_STORE_U32(ctx.r3.u32 + kEffectCountdownOffset, left - 1);
  AddToU32(base, kDemoEffectManagerAddress + kEffectManagerDrawnOffset, 1);
}

// r3 the effect: one more burst drawn.
PPC_FUNC_IMPL(sub_8218ED68) { AddToU32(base, ctx.r3.u32 + 0x44, 1); }

// The effect object manager's world method: r3 the manager, r4 the pass's
// scratch record. Its effects go to the depth buckets through the
// map-effect walk, for the first view only; every 600 walks the demo
// prints its effect counters.
PPC_FUNC_IMPL(sub_820B3700) {
  const std::uint32_t manager = ctx.r3.u32;
  const std::uint32_t view = PPC_LOAD_U32(ctx.r4.u32 + kScratchView);
  if (view != kDemoViewAddress) return;
  EnterFrame(ctx, base, kGatherFrame);
  // The highest key shares its word with the weapon record's unused tail,
  // which the input start zeroes.
  PPC_STORE_U32(kDemoBucketKeyHigh, std::bit_cast<std::uint32_t>(65535.0f));
  const std::uint32_t walks = PPC_LOAD_U32(manager + kEffectManagerWalksOffset) + 1;
  PPC_STORE_U32(manager + kEffectManagerWalksOffset, walks);
  ctx.r4.u64 = manager + kEffectManagerListOffset;
  ctx.r5.u64 = view;
  PPC_CALL_GUEST(kGuestMapEffectWalk, 0x820B371C);
  if (walks % kEffectLineEvery == 0) {
    const std::uint32_t countdown = PPC_LOAD_U32(DemoEffectObjectAddress(1) + kEffectCountdownOffset);
    DebugPrint(ctx, base,
               "Demo title: effects walk " + std::to_string(walks) +
                   ": drawn=" + std::to_string(PPC_LOAD_U32(manager + kEffectManagerDrawnOffset)) +
                   " countdown=" + std::to_string(kEffectCountdownStart - countdown) +
                   " lifetime=" + std::to_string(kEffectLifetimeStart - PPC_LOAD_U32(kDemoEffectLifetimeRecord + 0x128)) +
                   " phase=" + std::to_string(PPC_LOAD_U32(kDemoEffectLifetimeRecord + 0x12C)) +
                   " bursts=" + std::to_string(PPC_LOAD_U32(kDemoEffectBurstRecord + 0x44)) + "\n",
               0x820B3738, kDemoTextBufferAddress, kDemoTextBufferSize);
  }
  LeaveFrame(ctx, base, kGatherFrame);
}

// r3 an effect of a class no builder knows: drawn, nothing else.
PPC_FUNC_IMPL(sub_820B3740) {
  static_cast<void>(ctx);
  AddToU32(base, kDemoEffectManagerAddress + kEffectManagerDrawnOffset, 1);
}

// r3 a particle emitter: its emitter steps its lifetime record.
PPC_FUNC_IMPL(sub_8211D250) {
  AddToU32(base, kDemoEffectManagerAddress + kEffectManagerDrawnOffset, 1);
  EnterFrame(ctx, base, kDrawFrame);
  ctx.r3.u64 = kDemoEffectLifetimeRecord;
  PPC_CALL_GUEST(kGuestEffectLifetimeStep, 0x8211D280);
  LeaveFrame(ctx, base, kDrawFrame);
}

// r3 a strip.
PPC_FUNC_IMPL(sub_8211E7A0) {
  static_cast<void>(ctx);
  AddToU32(base, kDemoEffectManagerAddress + kEffectManagerDrawnOffset, 1);
}

// r3 a segment list: each draw adds a burst.
PPC_FUNC_IMPL(sub_821897A8) {
  AddToU32(base, kDemoEffectManagerAddress + kEffectManagerDrawnOffset, 1);
  EnterFrame(ctx, base, kDrawFrame);
  ctx.r3.u64 = kDemoEffectBurstRecord;
  PPC_CALL_GUEST(kGuestEffectBurstStep, 0x821897D0);
  LeaveFrame(ctx, base, kDrawFrame);
}

// The demo title's map-effect list walk, as translated code: every object
// of the list goes to the depth-bucket insert with the caller's view. And
// three effect routines that change an object's counters while they draw
// it, so that a frame drawn twice would advance them twice.

#include <cstdint>

#include "demo_guest_calls.h"
#include "demo_map_effects.h"

namespace {

using namespace qel::demo;

constexpr std::uint32_t kWalkFrame = 0x70;
constexpr std::uint32_t kBucketInsert = 0x821C0C00;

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
  const std::uint32_t left = PPC_LOAD_U32(ctx.r3.u32 + 0x264);
  if (left != 0) PPC_STORE_U32(ctx.r3.u32 + 0x264, left - 1);
}

// r3 the effect: one more burst drawn.
PPC_FUNC_IMPL(sub_8218ED68) { AddToU32(base, ctx.r3.u32 + 0x44, 1); }

// The demo title's swap bracket and the register helpers of the swap's
// frame. The bracket's opening call counts the swap, so the demo's swap
// counters keep counting when the host replaces the swap's middle.

#include "guest_records.h"
#include "guest_records_swap.h"
#include "qelvane_image.h"
#include "qelvane_pch.h"

using namespace qel::demo;

// Register save helper: r12 (the caller's LR) at r1 - 8, r29 to r31 below.
PPC_FUNC_IMPL(sub_821E7F7C) {
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U64(ctx.r1.u32 - 0x10, ctx.r31.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x18, ctx.r30.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x20, ctx.r29.u64);
}

// Register restore helper: the saved registers and LR back.
PPC_FUNC_IMPL(sub_821E7FCC) {
  ctx.r31.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x10);
  ctx.r30.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x18);
  ctx.r29.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x20);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

// Swap bracket: r3 = device, r4 = 1 before the swap's packets, 0 after.
// The opening call counts the swap on the device and in the frame record.
PPC_FUNC_IMPL(sub_82139148) {
  if (ctx.r4.u32 != 1) return;
  const std::uint32_t device = ctx.r3.u32;
  PPC_STORE_U32(device + kDeviceSwapsOffset, PPC_LOAD_U32(device + kDeviceSwapsOffset) + 1);
  PPC_STORE_U32(kDemoFrameRecordAddress + kFrameSwapsOffset,
                PPC_LOAD_U32(kDemoFrameRecordAddress + kFrameSwapsOffset) + 1);
}

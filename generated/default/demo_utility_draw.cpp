// The demo title's immediate draw (0x821FD8F8) as its translated code has
// it, without a command buffer to write packets into: the frames of the
// routine and of its state flush 0x821FD428 with their register save and
// restore routines, the stream-0 stride of the draw, the flush of the dirty
// masks through the main state flush, and the stride put back.

#include "qelvane_pch.h"

namespace {

constexpr std::uint32_t kMainStateFlush = 0x8213ECB0;
constexpr std::uint32_t kOuterSave = 0x821E7F78;
constexpr std::uint32_t kInnerSave = 0x821E7F60;
constexpr std::uint64_t kProgramGroup = 0x001E000000000000ull;  // dirty bits 49..52
constexpr std::uint64_t kStrideChange = std::uint64_t{1} << 51;
constexpr std::uint64_t kSpecialRenderStep = std::uint64_t{1} << 8;

void PushFrame(PPCContext& ctx, std::uint8_t* base, std::uint32_t size) {
  PPC_STORE_U32(ctx.r1.u32 - size, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - size;
}

}  // namespace

// Register save helper: r12 (the caller's LR) at r1 - 8, r31 to r22 below.
PPC_FUNC_IMPL(sub_821E7F60) {
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  const std::uint64_t registers[10] = {ctx.r31.u64, ctx.r30.u64, ctx.r29.u64, ctx.r28.u64, ctx.r27.u64,
                                       ctx.r26.u64, ctx.r25.u64, ctx.r24.u64, ctx.r23.u64, ctx.r22.u64};
  for (std::uint32_t i = 0; i < 10; ++i) PPC_STORE_U64(ctx.r1.u32 - 0x10 - 8 * i, registers[i]);
}

// Register restore helper: r31 to r22 and LR back.
PPC_FUNC_IMPL(sub_821E7FB0) {
  PPCRegister* registers[10] = {&ctx.r31, &ctx.r30, &ctx.r29, &ctx.r28, &ctx.r27,
                                &ctx.r26, &ctx.r25, &ctx.r24, &ctx.r23, &ctx.r22};
  for (std::uint32_t i = 0; i < 10; ++i) registers[i]->u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x10 - 8 * i);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

// Immediate draw: r3 device, r4 primitive, r5 count, r6 vertices, r7
// stride. Answers 0: the demo has no vertex space to copy into.
PPC_FUNC_IMPL(sub_821FD8F8) {
  ctx.r12.u64 = ctx.lr;
  PPC_CALL_GUEST(kOuterSave, 0x821FD900);
  PushFrame(ctx, base, 128);
  ctx.r28.u64 = ctx.r6.u64;
  ctx.r29.u64 = ctx.r7.u64;
  ctx.r6.u64 = ctx.r7.u64;
  ctx.r31.u64 = ctx.r3.u64;
  ctx.r30.u64 = ctx.r5.u64;

  ctx.r12.u64 = 0x821FD91C;
  PPC_CALL_GUEST(kInnerSave, 0x821FD430);
  PushFrame(ctx, base, 176);
  ctx.r24.u64 = ctx.r5.u64;
  ctx.r31.u64 = ctx.r3.u64;
  ctx.r23.u64 = ctx.r4.u64;
  const std::uint32_t device = ctx.r31.u32;
  const std::uint8_t stride = static_cast<std::uint8_t>(ctx.r6.u32 >> 2);
  ctx.r22.s64 = static_cast<std::int32_t>(ctx.r6.u32 * ctx.r5.u32) >> 2;
  ctx.r25.u64 = PPC_LOAD_U8(device + 0x2FE0);
  PPC_STORE_U8(device + 0x2FE0, stride);
  if (stride != PPC_LOAD_U8(device + 0x2D20)) PPC_STORE_U64(device + 0x10, PPC_LOAD_U64(device + 0x10) | kStrideChange);

  if (PPC_LOAD_U64(device + 0x00) != 0) PPC_STORE_U64(device + 0x00, 0);
  if (PPC_LOAD_U64(device + 0x08) != 0) PPC_STORE_U64(device + 0x08, 0);
  std::uint64_t mask = PPC_LOAD_U64(device + 0x10);
  const std::uint64_t render2 = PPC_LOAD_U64(device + 0x18);
  const std::uint64_t render3 = PPC_LOAD_U64(device + 0x20);
  if (mask != 0) {
    if ((mask & kProgramGroup) != 0) {
      ctx.r3.u64 = device;
      ctx.r4.u64 = mask;
      PPC_CALL_GUEST(kMainStateFlush, 0x821FD4FC);
      mask = ctx.r3.u64;
    }
    if ((mask & 0xFFF) != 0 && (mask & kSpecialRenderStep) != 0) {
      mask &= ~kSpecialRenderStep;
      ctx.r3.u64 = mask;
    }
    PPC_STORE_U64(device + 0x10, 0);
  }
  if (render2 != 0) {
    if ((render2 & 2) != 0) PPC_STORE_U64(device + 0x2D30, 0xFFFFFFFFFF000000ull);
    PPC_STORE_U64(device + 0x18, 0);
  }
  if (render3 != 0) PPC_STORE_U64(device + 0x20, 0);
  PPC_STORE_U8(device + 0x2FE0, static_cast<std::uint8_t>(ctx.r25.u32));
  ctx.r3.u64 = 0;

  ctx.r1.u64 = ctx.r1.u32 + 176;
  sub_821E7FB0(ctx, base);
  ctx.r1.u64 = ctx.r1.u32 + 128;
  sub_821E7FC8(ctx, base);
}

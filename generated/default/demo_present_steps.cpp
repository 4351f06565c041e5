// The demo title's present path beyond its swap, at the guest addresses the
// real title uses: small routines that count the GPU work the console's
// routines do (ring space, swaps, packets, display calls) in the device,
// and do the rest (register words, scaler setup, gamma capture) as the
// host variants keep it.

#include "demo_present_steps.h"

#include "demo_guest_calls.h"
#include "guest_records_fences.h"
#include "guest_records_gpu_submission.h"
#include "guest_records_gpu_work.h"
#include "guest_records_present_steps.h"
#include "qelvane_pch.h"

using namespace qel::demo;

namespace {

void CountGpuStep(std::uint8_t* base, std::uint32_t device) { AddToU32(base, device + kDeviceGpuStepsOffset, 1); }

}  // namespace

// Ring reservation: r3 = device, r4 = bytes. Answers the ring space.
PPC_FUNC_IMPL(sub_8213D160) {
  CountGpuStep(base, ctx.r3.u32);
  ctx.r3.u64 = kDemoPresentRingAddress;
}

// Register setup: r3 = device, r4 = seven words. Writes the register words
// and the flag, then their packet; answers 0.
PPC_FUNC_IMPL(sub_82151050) {
  const std::uint32_t device = ctx.r3.u32;
  std::uint32_t in[kDemoPresentSetupWordCount];
  for (std::uint32_t i = 0; i < kDemoPresentSetupWordCount; ++i) in[i] = PPC_LOAD_U32(ctx.r4.u32 + 4 * i);
  std::uint32_t out[14];
  WritePresentSetupRegisters(in, out);
  for (std::uint32_t i = 0; i < 14; ++i) PPC_STORE_U32(device + kDeviceSetupRegistersOffset + 4 * i, out[i]);
  PPC_STORE_U8(device + kDeviceSetupFlagsOffset, PPC_LOAD_U8(device + kDeviceSetupFlagsOffset) | kDeviceSetupDoneFlag);
  CountGpuStep(base, device);
  ctx.r3.u64 = 0;
}

// Scaler setup: r3 = device. Counts the setup; answers 0.
PPC_FUNC_IMPL(sub_821507F8) {
  AddToU32(base, kDemoScalerSetupsAddress, 1);
  ctx.r3.u64 = 0;
}

// Scaler update: r3 = device. Sets the scaler up, then reserves ring space
// for its packets.
PPC_FUNC_IMPL(sub_82150D60) {
  EnterFrame(ctx, base, 0x70);
  const std::uint32_t device = ctx.r3.u32;
  PPC_CALL_GUEST(kGuestScalerSetup, 0x82150E70);
  ctx.r3.u64 = device;
  ctx.r4.u64 = 64;
  PPC_CALL_GUEST(kGuestRingReserve, 0x82150E8C);
  LeaveFrame(ctx, base, 0x70);
}

// EDRAM retraining: r3 = device.
PPC_FUNC_IMPL(sub_82151080) { CountGpuStep(base, ctx.r3.u32); }

// Present commands: r3 = device. Marks every state of the device's first
// 40 bytes for sending again, then writes its packets.
PPC_FUNC_IMPL(sub_821377E8) {
  const std::uint32_t device = ctx.r3.u32;
  for (std::uint32_t i = 0; i < kDevicePresentCommandBlockSize; ++i) PPC_STORE_U8(device + i, 0xFF);
  CountGpuStep(base, device);
}

// Front buffer: r3 = device. The other buffer becomes the front one.
PPC_FUNC_IMPL(sub_82147028) {
  PPC_STORE_U32(ctx.r3.u32 + kDeviceFrontBufferOffset, PPC_LOAD_U32(ctx.r3.u32 + kDeviceFrontBufferOffset) ^ 1);
}

// Frame allocations: r3 = device. The frame's transient allocations start
// over.
PPC_FUNC_IMPL(sub_821475C8) { PPC_STORE_U32(ctx.r3.u32 + kDeviceFrameAllocationsOffset, 0); }

// Present done: r3 = device. Counts the finished present.
PPC_FUNC_IMPL(sub_8214F1D8) { AddToU32(base, ctx.r3.u32 + kDevicePresentsDoneOffset, 1); }

// Register save and restore helpers of the present's frame: r12 (the
// caller's LR) at r1 - 8, r31 down to r25 below it.
PPC_FUNC_IMPL(sub_821E7F6C) {
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  const std::uint64_t saved[7] = {ctx.r31.u64, ctx.r30.u64, ctx.r29.u64, ctx.r28.u64,
                                  ctx.r27.u64, ctx.r26.u64, ctx.r25.u64};
  for (std::uint32_t i = 0; i < 7; ++i) PPC_STORE_U64(ctx.r1.u32 - 0x10 - 8 * i, saved[i]);
}
PPC_FUNC_IMPL(sub_821E7FBC) {
  PPCRegister* saved[7] = {&ctx.r31, &ctx.r30, &ctx.r29, &ctx.r28, &ctx.r27, &ctx.r26, &ctx.r25};
  for (std::uint32_t i = 0; i < 7; ++i) saved[i]->u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x10 - 8 * i);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

// Current gamma ramps: r3 = device, r4 = a 1536-byte buffer. Copy the
// demo's table.
PPC_FUNC_IMPL(sub_82142220) {
  for (std::uint32_t i = 0; i < kDemoGammaTableSize; ++i) PPC_STORE_U8(ctx.r4.u32 + i, PPC_LOAD_U8(kDemoGammaTableAddress + i));
}
PPC_FUNC_IMPL(sub_82142278) {
  for (std::uint32_t i = 0; i < kDemoGammaTableSize; ++i) PPC_STORE_U8(ctx.r4.u32 + i, PPC_LOAD_U8(kDemoGammaTableAddress + i));
}

// Gamma change: r3 = device, r4 = kind, r5 = ramp (0: the current one).
// Checks ring space, then loads the ramp as its kind asks.
PPC_FUNC_IMPL(sub_82151168) {
  ctx.r12.u64 = ctx.lr;
  PPC_CALL_GUEST(kGuestSaveRegisters, 0x82151170);
  PPC_STORE_U32(ctx.r1.u32 - kGammaRoutineFrameSize, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - kGammaRoutineFrameSize;
  ctx.r31.u64 = ctx.r3.u32;
  ctx.r30.u64 = ctx.r4.u32;
  ctx.r29.u64 = ctx.r5.u32;
  const bool piecewise = ctx.r30.u32 == kGammaKindPiecewise;
  ctx.r4.u64 = 24;
  PPC_CALL_GUEST(kGuestRingReserve, 0x82151198);
  if (ctx.r29.u32 == 0) {
    ctx.r29.u64 = ctx.r1.u32 + kGammaRoutineRampOffset;
    ctx.r3.u64 = ctx.r31.u64;
    ctx.r4.u64 = ctx.r29.u64;
    PPC_CALL_GUEST(piecewise ? kGuestReadPiecewiseGamma : kGuestReadGammaRamp, 0x821511D0);
  }
  ctx.r3.u64 = ctx.r31.u64;
  ctx.r4.u64 = ctx.r29.u64;
  PPC_CALL_GUEST(piecewise ? kGuestGammaPiecewise : kGuestGammaRamp, 0x82151200);
  ctx.r1.u64 = ctx.r1.u32 + kGammaRoutineFrameSize;
  PPC_CALL_GUEST(kGuestRestoreRegisters, static_cast<std::uint32_t>(ctx.lr));
}

void qel::demo::EnterPresentFrame(PPCContext& ctx, std::uint8_t* base) {
  ctx.r12.u64 = ctx.lr;
  PPC_CALL_GUEST(kGuestPresentSaveRegisters, 0x82151468);
  PPC_STORE_U32(ctx.r1.u32 - kPresentFrameSize, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - kPresentFrameSize;
}

void qel::demo::LeavePresentFrame(PPCContext& ctx, std::uint8_t* base) {
  ctx.r1.u64 = ctx.r1.u32 + kPresentFrameSize;
  PPC_CALL_GUEST(kGuestPresentRestoreRegisters, static_cast<std::uint32_t>(ctx.lr));
}

void qel::demo::RunDemoPresentSteps(PPCContext& ctx, std::uint8_t* base, std::uint32_t device) {
  const std::uint32_t sp = ctx.r1.u32;
  PPC_STORE_U32(sp + kPresentKeptWordOffset, PPC_LOAD_U32(device + kDevicePresentsOffset));
  if (PPC_LOAD_U32(device + kDeviceRingSwapOffOffset) == 0) {
    ctx.r3.u64 = sp + kPresentSwapBlockOffset;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = kPresentSwapBlockSize;
    PPC_CALL_GUEST(kGuestPresentFill, 0x82151590);
    PPC_STORE_U32(sp + kPresentSwapWordOffset, 0);
    CountGpuStep(base, device);  // the system command buffer
    ctx.r3.u64 = device;
    ctx.r4.u64 = 64;
    PPC_CALL_GUEST(kGuestRingReserve, 0x821515B4);
    CountGpuStep(base, device);  // the swap
    AddToU32(base, device + kDeviceRingCursorOffset, 64);
  }
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestFrontBufferFlip, 0x82151650);
  if (const std::uint32_t kind = PPC_LOAD_U32(device + kDeviceGammaRequestKindOffset); kind != 0) {
    PPC_STORE_U32(device + kDeviceGammaRequestKindOffset, 0);
    ctx.r3.u64 = device;
    ctx.r4.u64 = kind;
    ctx.r5.u64 = PPC_LOAD_U32(device + kDeviceGammaRequestRampOffset);
    PPC_CALL_GUEST(kGuestGammaRampRoutine, 0x82151668);
  }
  const std::uint32_t words = sp + kPresentSetupWordsOffset;
  ctx.r3.u64 = words;
  ctx.r4.u64 = 0;
  ctx.r5.u64 = 4 * kDemoPresentSetupWordCount;
  PPC_CALL_GUEST(kGuestPresentFill, 0x82151690);
  ctx.r3.u64 = words;
  ctx.r4.u64 = device + kDeviceSetupSourceWordsOffset;
  ctx.r5.u64 = 4 * kDemoPresentSetupWordCount;
  PPC_CALL_GUEST(kGuestPresentCopy, 0x821516A8);
  ctx.r3.u64 = device;
  ctx.r4.u64 = words;
  PPC_CALL_GUEST(kGuestPresentSetup, 0x821516C4);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestFrameAllocationsReset, 0x821516E0);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestScalerUpdate, 0x82151744);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestScalerUpdate, 0x82151824);
  CountGpuStep(base, device);  // the packets and their flushes
  AddToU32(base, device + kDeviceRingCursorOffset, 32);
  PPC_STORE_U32(device + kDevicePresentStackWordOffset, PPC_LOAD_U32(sp + kPresentKeptWordOffset));
  CountGpuStep(base, device);  // the register write
  // The frame's commands are submitted, and the previous present's fence
  // is waited for: one frame in flight.
  const std::uint32_t previous = PPC_LOAD_U32(device + kDevicePresentFenceOffset);
  const std::uint32_t fence = PPC_LOAD_U32(device + kDeviceIssuedSequenceOffset);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestSubmissionFlush, 0x82151960);
  PPC_STORE_U32(device + kDevicePresentFenceOffset, fence);
  ctx.r3.u64 = device;
  ctx.r4.u64 = previous;
  ctx.r5.u64 = 1;
  PPC_CALL_GUEST(kGuestFenceWait, 0x82151970);
  CountGpuStep(base, device);  // persisting the display
  CountGpuStep(base, device);  // freeing its memory
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestEdramRetrain, 0x821519CC);
  // With the ring idle the next frame starts at its start.
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestRingWrap, 0x821519E0);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestPresentCommands, 0x82151A14);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestPresentDone, 0x82151A1C);
}

// The demo title's present path beyond its swap, at the guest addresses the
// real title uses: small routines that count the GPU work the console's
// routines do (ring space, swaps, packets, display calls) in the device,
// and do the rest (register words, scaler setup, gamma capture) as the
// host variants keep it.

#include "demo_present_steps.h"

#include "demo_guest_calls.h"
#include "guest_records_fences.h"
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

// Present commands: r3 = 40 bytes of commands. Writes them.
PPC_FUNC_IMPL(sub_821377E8) {
  for (std::uint32_t i = 0; i < kDemoPresentPacketBlockSize; ++i) PPC_STORE_U8(ctx.r3.u32 + i, 0xFF);
  CountGpuStep(base, kDemoDeviceAddress);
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
  EnterFrame(ctx, base, kGammaRoutineFrameSize);
  const std::uint32_t device = ctx.r3.u32;
  const std::uint32_t kind = ctx.r4.u32;
  std::uint32_t ramp = ctx.r5.u32;
  ctx.r4.u64 = 24;
  PPC_CALL_GUEST(kGuestRingReserve, 0x82151198);
  if (ramp == 0) {
    ramp = ctx.r1.u32 + kGammaRoutineRampOffset;
    ctx.r3.u64 = device;
    ctx.r4.u64 = ramp;
    PPC_CALL_GUEST(kind == kGammaKindPiecewise ? kGuestReadPiecewiseGamma : kGuestReadGammaRamp, 0x821511D0);
  }
  ctx.r3.u64 = device;
  ctx.r4.u64 = ramp;
  PPC_CALL_GUEST(kind == kGammaKindPiecewise ? kGuestGammaPiecewise : kGuestGammaRamp, 0x82151200);
  LeaveFrame(ctx, base, kGammaRoutineFrameSize);
}

void qel::demo::RunDemoPresentSteps(PPCContext& ctx, std::uint8_t* base, std::uint32_t device) {
  const std::uint32_t sp = ctx.r1.u32;
  PPC_STORE_U32(sp + kPresentKeptWordOffset, PPC_LOAD_U32(device + kDevicePresentsOffset));
  if (PPC_LOAD_U32(device + kDeviceRingSwapOffOffset) == 0) {
    for (std::uint32_t i = 0; i < kPresentSwapBlockSize; ++i) PPC_STORE_U8(sp + kPresentSwapBlockOffset + i, 0);
    PPC_STORE_U32(sp + kPresentSwapWordOffset, 0);
    CountGpuStep(base, device);  // the system command buffer
    ctx.r3.u64 = device;
    ctx.r4.u64 = 64;
    PPC_CALL_GUEST(kGuestRingReserve, 0x821515B4);
    CountGpuStep(base, device);  // the swap
    AddToU32(base, device + kDeviceRingCursorOffset, 64);
  }
  if (const std::uint32_t kind = PPC_LOAD_U32(device + kDeviceGammaRequestKindOffset); kind != 0) {
    PPC_STORE_U32(device + kDeviceGammaRequestKindOffset, 0);
    ctx.r3.u64 = device;
    ctx.r4.u64 = kind;
    ctx.r5.u64 = PPC_LOAD_U32(device + kDeviceGammaRequestRampOffset);
    PPC_CALL_GUEST(kGuestGammaRampRoutine, 0x82151668);
  }
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoPresentSetupWordsAddress;
  PPC_CALL_GUEST(kGuestPresentSetup, 0x821516C4);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestScalerUpdate, 0x82151744);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestScalerUpdate, 0x82151824);
  CountGpuStep(base, device);  // the packets and their flushes
  AddToU32(base, device + kDeviceRingCursorOffset, 32);
  PPC_STORE_U32(device + kDevicePresentStackWordOffset, PPC_LOAD_U32(sp + kPresentKeptWordOffset));
  CountGpuStep(base, device);  // the register write
  CountGpuStep(base, device);  // persisting the display
  CountGpuStep(base, device);  // freeing its memory
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestEdramRetrain, 0x821519CC);
  ctx.r3.u64 = kDemoPresentPacketBlockAddress;
  PPC_CALL_GUEST(kGuestPresentCommands, 0x82151A14);
}

// The demo title's GPU bookkeeping routines at the guest addresses the real
// title uses: the two display gamma loads, which on the console write the
// table into GPU registers (here they count the load and leave r3 as the
// real routines do), and the device creation's gamma load.

#include <vector>

#include "demo_gpu_work.h"
#include "demo_guest_calls.h"
#include "guest_records_gpu_work.h"
#include "qelvane_pch.h"

using namespace qel::demo;

// Gamma ramp: r3 = device, r4 = table. Answers 0x1922 in r3.
PPC_FUNC_IMPL(sub_82142050) {
  AddToU32(base, kDemoGammaLoadsAddress, 1);
  ctx.r3.u64 = 0x1922;
}

// Piecewise gamma ramp: r3 = device, r4 = table. Leaves r3 all ones.
PPC_FUNC_IMPL(sub_82142130) {
  AddToU32(base, kDemoGammaLoadsAddress + 4, 1);
  ctx.r3.u64 = ~std::uint64_t{0};
}

// Gamma load: r3 = device. Writes the table, then loads it as a piecewise
// ramp and as a 256-entry ramp; the last one stays.
PPC_FUNC_IMPL(sub_821A8100) {
  const std::uint32_t device = ctx.r3.u32;
  const std::vector<std::uint8_t> table = DemoGammaTable();
  for (std::uint32_t i = 0; i < table.size(); ++i) PPC_STORE_U8(kDemoGammaTableAddress + i, table[i]);
  const std::uint32_t frame = ctx.r1.u32 - 0x60;
  PPC_STORE_U32(ctx.r1.u32 - 8, static_cast<std::uint32_t>(ctx.lr));
  PPC_STORE_U32(frame, ctx.r1.u32);
  ctx.r1.u64 = frame;
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoGammaTableAddress;
  PPC_CALL_GUEST(kGuestGammaPiecewise, 0x821A8120);
  ctx.r3.u64 = device;
  ctx.r4.u64 = kDemoGammaTableAddress;
  PPC_CALL_GUEST(kGuestGammaRamp, 0x821A8130);
  ctx.r1.u64 = frame + 0x60;
  ctx.lr = PPC_LOAD_U32(ctx.r1.u32 - 8);
}

void qel::demo::StartDemoGpuWork(PPCContext& ctx, std::uint8_t* base) {
  ctx.r3.u64 = kDemoDeviceAddress;
  PPC_CALL_GUEST(kGuestDemoGammaLoad, 0x8243A140);
}

// The demo title's worker start-up routines at the real title's addresses:
// the worker initialisation answers success without starting a worker and
// the device defaults write nothing; the host renderer's overrides carry the
// CPU-side work. Each worker thread marks its CPU's start word and ends.

#include "demo_worker_startup.h"

#include "demo_gpu_worker.h"
#include "demo_guest_calls.h"
#include "kuv/kernel/xboxkrnl_module.h"

namespace qel::demo {
namespace {

constexpr std::uint32_t kMemCommitReserve = 0x3000;
constexpr std::uint32_t kPageReadWrite = 0x04;
constexpr std::uint32_t kRingMask = 0x3FF;
constexpr std::uint32_t kDeviceRingMaskOffset = 0x34A8;
constexpr std::uint32_t kDeviceWorkerFlagsOffset = 0x4FC0;
constexpr std::uint32_t kSlotCpuOffset = 4;

}  // namespace

void StartDemoWorkers(PPCContext& ctx, std::uint8_t* base) {
  const std::uint32_t record = kDemoWorkerRecordAddress;
  PPC_STORE_U32(record + kWorkerAllocationOffset, 0);
  PPC_STORE_U32(record + kWorkerAllocationOffset + 4, kDemoWorkerDeviceSize);
  ctx.r3.u64 = record + kWorkerAllocationOffset;
  ctx.r4.u64 = record + kWorkerAllocationOffset + 4;
  ctx.r5.u64 = kMemCommitReserve;
  ctx.r6.u64 = kPageReadWrite;
  if (!CallExport(ctx, base, kuv::kernel::xboxkrnl::kModuleName, kuv::kernel::xboxkrnl::kOrdinalNtAllocateVirtualMemory,
                  0x821A8860) ||
      ctx.r3.u32 != 0) {
    return;
  }
  const std::uint32_t device = PPC_LOAD_U32(record + kWorkerAllocationOffset);
  PPC_STORE_U32(record + kWorkerDeviceOffset, device);
  PPC_STORE_U32(device + kDeviceRingMaskOffset, kRingMask);
  PPC_STORE_U32(device + kDeviceWorkerFlagsOffset, kDemoWorkerCpuFlags);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestWorkerInitialization, 0x821A8868);
  PPC_STORE_U32(record + kWorkerResultOffset, ctx.r3.u32);
  ctx.r3.u64 = device;
  PPC_CALL_GUEST(kGuestDeviceDefaults, 0x821A8870);
}

}  // namespace qel::demo

using namespace qel::demo;

// Register save helpers: r12 (the caller's LR) at r1 - 8, then the saved
// registers below it; 0x821E7F5C saves r25 to r31, 0x821E7F74 r27 to r31.
PPC_FUNC_IMPL(sub_821E7F5C) {
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U64(ctx.r1.u32 - 0x10, ctx.r31.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x18, ctx.r30.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x20, ctx.r29.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x28, ctx.r28.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x30, ctx.r27.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x38, ctx.r26.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x40, ctx.r25.u64);
  AddToU32(base, kDemoWorkerRecordAddress + kWorkerRegisterSavesOffset, 1);
}
PPC_FUNC_IMPL(sub_821E7F74) {
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U64(ctx.r1.u32 - 0x10, ctx.r31.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x18, ctx.r30.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x20, ctx.r29.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x28, ctx.r28.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x30, ctx.r27.u64);
  AddToU32(base, kDemoWorkerRecordAddress + kWorkerRegisterSavesOffset, 1);
}

// Register restore helpers: the saved registers and LR back.
PPC_FUNC_IMPL(sub_821E7FAC) {
  ctx.r31.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x10);
  ctx.r30.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x18);
  ctx.r29.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x20);
  ctx.r28.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x28);
  ctx.r27.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x30);
  ctx.r26.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x38);
  ctx.r25.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x40);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
  AddToU32(base, kDemoWorkerRecordAddress + kWorkerRegisterRestoresOffset, 1);
}
PPC_FUNC_IMPL(sub_821E7FC4) {
  ctx.r31.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x10);
  ctx.r30.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x18);
  ctx.r29.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x20);
  ctx.r28.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x28);
  ctx.r27.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x30);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
  AddToU32(base, kDemoWorkerRecordAddress + kWorkerRegisterRestoresOffset, 1);
}

namespace {

// The prologue and epilogue of a routine whose registers the save and
// restore routines keep; the restore is branched to, not called.
void OpenSavedFrame(PPCContext& ctx, std::uint8_t* base, std::uint32_t save, std::uint32_t save_return,
                    std::uint32_t size) {
  ctx.r12.u64 = ctx.lr;
  PPC_CALL_GUEST(save, save_return);
  PPC_STORE_U32(ctx.r1.u32 - size, ctx.r1.u32);
  ctx.r1.u64 = ctx.r1.u32 - size;
}
void CloseSavedFrame(PPCContext& ctx, std::uint8_t* base, PPCFunc* restore, std::uint32_t size) {
  ctx.r1.u64 = ctx.r1.u32 + size;
  restore(ctx, base);
}

}  // namespace

// Worker initialisation: r3 = device; answers 1.
PPC_FUNC_IMPL(sub_8214EE50) {
  OpenSavedFrame(ctx, base, 0x821E7F5C, 0x8214EE58, 176);
  CloseSavedFrame(ctx, base, &sub_821E7FAC, 176);
  ctx.r3.u64 = 1;
}

// Device defaults: r3 = device, kept.
PPC_FUNC_IMPL(sub_8214EFF8) {
  OpenSavedFrame(ctx, base, 0x821E7F74, 0x8214F000, 128);
  CloseSavedFrame(ctx, base, &sub_821E7FC4, 128);
}

// Worker thread: r3 = its CPU slot. Marks the CPU's start word, then
// serves the submission device's worker until the title ends.
PPC_FUNC_IMPL(sub_8214EAD0) {
  const std::uint32_t cpu = PPC_LOAD_U32(ctx.r3.u32 + kSlotCpuOffset);
  if (cpu < 6) PPC_STORE_U32(kDemoWorkerRecordAddress + kWorkerStartsOffset + 4 * cpu, 1);
  RunDemoGpuWorkerThread(ctx, base);
}

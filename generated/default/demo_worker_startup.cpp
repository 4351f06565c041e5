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

// Worker initialisation: r3 = device; answers 1.
PPC_FUNC_IMPL(sub_8214EE50) {
  (void)base;
  ctx.r3.u64 = 1;
}

// Device defaults: r3 = device, kept.
PPC_FUNC_IMPL(sub_8214EFF8) { (void)ctx, (void)base; }

// Worker thread: r3 = its CPU slot. Marks the CPU's start word, then
// serves the submission device's worker until the title ends.
PPC_FUNC_IMPL(sub_8214EAD0) {
  const std::uint32_t cpu = PPC_LOAD_U32(ctx.r3.u32 + kSlotCpuOffset);
  if (cpu < 6) PPC_STORE_U32(kDemoWorkerRecordAddress + kWorkerStartsOffset + 4 * cpu, 1);
  RunDemoGpuWorkerThread(ctx, base);
}

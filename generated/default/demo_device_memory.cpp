// The demo title's device memory: the allocator and free routine of the
// device reset on the guest's physical heap, and the register save and
// restore helpers of the reset's frame.

#include "demo_device_memory.h"

#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "qelvane_pch.h"

namespace {

constexpr std::uint32_t kPhysicalHeapBase = 0xA0000000;
constexpr std::uint32_t kBlockAlignment = 32;

kuv::memory::BaseHeap* PhysicalHeap() {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  return kernel && kernel->memory() ? kernel->memory()->LookupHeap(kPhysicalHeapBase) : nullptr;
}

}  // namespace

// r3 = bytes, r4 = attributes; answers the block, 0 when there is none.
PPC_FUNC_IMPL(sub_8212F420) {
  static_cast<void>(base);
  kuv::memory::BaseHeap* heap = PhysicalHeap();
  const auto block = heap && ctx.r3.u32 != 0
                         ? heap->Alloc(ctx.r3.u32, kBlockAlignment,
                                       kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
                                       kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite, false)
                         : std::nullopt;
  ctx.r3.u64 = block.value_or(0);
}

// r3 = block, r4 = attributes. Blocks outside the physical heap (the base
// file's records) are not the allocator's and stay.
PPC_FUNC_IMPL(sub_8212F4B8) {
  static_cast<void>(base);
  const std::uint32_t block = ctx.r3.u32;
  kuv::memory::BaseHeap* heap = PhysicalHeap();
  if (heap != nullptr && block >= kPhysicalHeapBase && heap == kuv::system::kernel_state()->memory()->LookupHeap(block)) {
    heap->Release(block);
  }
}

PPC_FUNC_IMPL(sub_821E7F68) {
  PPC_STORE_U32(ctx.r1.u32 - 8, ctx.r12.u32);
  PPC_STORE_U64(ctx.r1.u32 - 0x10, ctx.r31.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x18, ctx.r30.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x20, ctx.r29.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x28, ctx.r28.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x30, ctx.r27.u64);
  PPC_STORE_U64(ctx.r1.u32 - 0x38, ctx.r26.u64);
}

PPC_FUNC_IMPL(sub_821E7FB8) {
  ctx.r31.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x10);
  ctx.r30.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x18);
  ctx.r29.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x20);
  ctx.r28.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x28);
  ctx.r27.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x30);
  ctx.r26.u64 = PPC_LOAD_U64(ctx.r1.u32 - 0x38);
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 - 8);
  ctx.lr = ctx.r12.u64;
}

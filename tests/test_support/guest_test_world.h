#pragma once

// Guest memory for hook tests: the image range and a stack committed, a
// function table of the test's stand-ins, and the kernel state the bridge's
// guest reader checks against, with big-endian access and a call as
// translated code makes it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/runtime/image_info.h"
#include "kuv/system/kernel_state.h"
#include "test_support/guest_test_image.h"

namespace qel::test {

inline constexpr std::uint32_t kGuestStackBase = 0x70000000;
inline constexpr std::uint32_t kGuestStackSize = 0x10000;
inline constexpr std::uint32_t kGuestStackTop = kGuestStackBase + 0xF000;

class GuestTestWorld {
 public:
  // Commits the image and the stack and builds the table and the kernel
  // state; fails the test where it cannot.
  void Start(const kuv::PPCImageInfo& image) {
    Commit(kGuestImageBase, kGuestImageSize);
    Commit(kGuestStackBase, kGuestStackSize);
    ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(memory, image));
    kernel = std::make_unique<kuv::system::KernelState>(nullptr, memory, exports);
  }
  void Stop() {
    kernel.reset();
    kuv::runtime::ShutdownFunctionTable();
  }

  void Commit(std::uint32_t address, std::uint32_t size) {
    ASSERT_TRUE(memory.LookupHeap(address)->AllocFixed(
        address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
  }
  std::uint8_t* base() { return memory.virtual_membase(); }
  std::uint8_t* Host(std::uint32_t address) { return PPCHostAddress(base(), address); }
  std::uint32_t Word(std::uint32_t address) { return kuv::LoadBE32(Host(address)); }
  void SetWord(std::uint32_t address, std::uint32_t value) { kuv::StoreBE32(Host(address), value); }
  std::uint64_t U64(std::uint32_t address) { return kuv::LoadBE64(Host(address)); }
  void SetU64(std::uint32_t address, std::uint64_t value) { kuv::StoreBE64(Host(address), value); }

  // A call of the routine at `address` through the function table, on the
  // test stack unless the context names one.
  PPCContext Call(std::uint32_t address, PPCContext ctx) {
    if (ctx.r1.u64 == 0) ctx.r1.u64 = kGuestStackTop;
    kuv::runtime::ResolveIndirectFunction(address)(ctx, base());
    return ctx;
  }

  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  std::unique_ptr<kuv::system::KernelState> kernel;
};

}  // namespace qel::test

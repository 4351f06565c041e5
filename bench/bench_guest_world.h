#pragma once

// Guest memory for hook benchmarks: committed ranges, a function table of
// the benchmark's routines and the kernel state the bridge's guest reader
// checks against. A benchmark's space derives from it and starts it once.

#include <cstdint>
#include <memory>

#include "kuv/memory/memory.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/runtime/function_table.h"
#include "kuv/runtime/image_info.h"
#include "kuv/system/kernel_state.h"

namespace qel::bench {

inline constexpr std::uint32_t kBenchStackBase = 0x70000000;
inline constexpr std::uint32_t kBenchStackSize = 0x10000;

class GuestBenchWorld {
 public:
  // Commits the image range, then builds the table and the kernel state.
  void Start(const kuv::PPCImageInfo& image) {
    Commit(image.image_base, image.image_size);
    BuildTable(image);
  }
  // For a space that commits only the parts of the image it uses.
  void BuildTable(const kuv::PPCImageInfo& image) {
    kuv::runtime::InitializeFunctionTable(memory, image);
    kernel = std::make_unique<kuv::system::KernelState>(nullptr, memory, exports);
  }

  void Commit(std::uint32_t address, std::uint32_t size) {
    memory.LookupHeap(address)->AllocFixed(
        address, size, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
        kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite);
  }
  void CommitStack() { Commit(kBenchStackBase, kBenchStackSize); }

  kuv::memory::Memory memory;
  kuv::runtime::ExportResolver exports;
  std::unique_ptr<kuv::system::KernelState> kernel;
};

}  // namespace qel::bench

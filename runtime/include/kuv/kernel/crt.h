#pragma once

// The range the guest's run-time library (kuvcrt) uses as its heap.

#include <cstdint>
#include <optional>

namespace kuv::memory {
class Memory;
}

namespace kuv::kernel::crt {

struct HeapRange {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
};

// Reserves and commits `size_mb` MiB of guest memory for the heap. False
// for a size of 0, a second call for the same memory, or no room.
bool InitHeap(std::uint32_t size_mb, memory::Memory* memory);
// The range InitHeap took in this memory, if any.
std::optional<HeapRange> GetHeapRange(const memory::Memory* memory);

}  // namespace kuv::kernel::crt

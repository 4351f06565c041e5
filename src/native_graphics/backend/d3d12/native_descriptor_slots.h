#pragma once

// Index bookkeeping of a fixed-size CPU descriptor heap: a LIFO free list over
// never-growing capacity, in terms of raw CPU handle values.

#include <cstdint>
#include <vector>

namespace qel::native {

class NativeDescriptorSlots final {
 public:
  NativeDescriptorSlots(std::uint64_t start_handle, std::uint32_t increment, std::uint32_t capacity);

  // Throws std::runtime_error "CPU descriptor heap exhausted at <capacity>
  // descriptors".
  std::uint64_t Allocate();
  // Ignores handles that are not a live descriptor of this heap (0, another
  // heap's, misaligned, never handed out, already freed).
  void Free(std::uint64_t handle);

  std::uint64_t StartHandle() const { return start_; }
  std::uint32_t Increment() const { return increment_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t Live() const { return live_; }

 private:
  std::vector<std::uint32_t> free_list_;
  std::vector<bool> in_use_;
  std::uint64_t start_ = 0;
  std::uint32_t increment_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t next_ = 0;
  std::uint32_t live_ = 0;
};

}  // namespace qel::native

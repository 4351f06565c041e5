#include "native_graphics/backend/d3d12/native_descriptor_slots.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qel::native {

NativeDescriptorSlots::NativeDescriptorSlots(std::uint64_t start_handle, std::uint32_t increment,
                                             std::uint32_t capacity)
    : in_use_(capacity, false), start_(start_handle), increment_(increment), capacity_(capacity) {}

std::uint64_t NativeDescriptorSlots::Allocate() {
  std::uint32_t index = 0;
  if (!free_list_.empty()) {
    index = free_list_.back();
    free_list_.pop_back();
  } else if (next_ < capacity_) {
    index = next_++;
  } else {
    throw std::runtime_error(fmt::format("CPU descriptor heap exhausted at {} descriptors", capacity_));
  }
  in_use_[index] = true;
  ++live_;
  return start_ + static_cast<std::uint64_t>(index) * increment_;
}

void NativeDescriptorSlots::Free(std::uint64_t handle) {
  if (handle == 0 || handle < start_ || increment_ == 0) return;
  const std::uint64_t distance = handle - start_;
  if (distance % increment_ != 0) return;
  const std::uint64_t index = distance / increment_;
  // A double free or a stray handle would later hand one descriptor to two
  // resources, so only live descriptors go back on the free list.
  if (index >= capacity_ || !in_use_[index]) return;
  in_use_[index] = false;
  free_list_.push_back(static_cast<std::uint32_t>(index));
  --live_;
}

}  // namespace qel::native

#include "native_graphics/backend/d3d12/native_d3d12_shared_descriptor_heap.h"

namespace qel::native {

D3D12_CPU_DESCRIPTOR_HANDLE D3D12SharedDescriptorHeap::Allocate() {
  std::lock_guard lock(mutex_);
  return {static_cast<SIZE_T>(heap_.Allocate())};
}

void D3D12SharedDescriptorHeap::Free(D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  std::lock_guard lock(mutex_);
  heap_.Free(handle.ptr);
}

std::uint32_t D3D12SharedDescriptorHeap::Live() const {
  std::lock_guard lock(mutex_);
  return heap_.Live();
}

}  // namespace qel::native

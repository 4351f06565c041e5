/*
 * Puts one mutex in front of a CPU descriptor heap that Allocate, Free and Reserved create on
 * demand through HeapLocked, while Live and Created only look.
 */
#include "native_graphics/backend/d3d12/native_d3d12_shared_descriptor_heap.h"

namespace qel::native {

// The caller must hold mutex_, which is not recursive.
NativeD3D12CpuDescriptorHeap& D3D12SharedDescriptorHeap::HeapLocked() {
  if (heap_) return *heap_;
  NativeD3D12CpuDescriptorHeap& heap = heap_.emplace(device_.Get(), type_, capacity_);
  if (reserved_writer_) {
    // Runs before any caller gets a descriptor, so the reserved one is the first allocation.
    reserved_ = {static_cast<SIZE_T>(heap.Allocate())};
    reserved_writer_(device_.Get(), reserved_);
  }
  return heap;
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12SharedDescriptorHeap::Allocate() {
  std::lock_guard lock(mutex_);
  return {static_cast<SIZE_T>(HeapLocked().Allocate())};
}

void D3D12SharedDescriptorHeap::Free(D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  std::lock_guard lock(mutex_);
  HeapLocked().Free(handle.ptr);
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12SharedDescriptorHeap::Reserved() {
  std::lock_guard lock(mutex_);
  HeapLocked();
  return reserved_;
}

std::uint32_t D3D12SharedDescriptorHeap::Live() const {
  std::lock_guard lock(mutex_);
  return heap_ ? heap_->Live() : 0;
}

bool D3D12SharedDescriptorHeap::Created() const {
  std::lock_guard lock(mutex_);
  return heap_.has_value();
}

}  // namespace qel::native

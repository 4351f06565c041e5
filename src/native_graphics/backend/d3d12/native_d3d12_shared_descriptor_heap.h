#pragma once

#include <windows.h>
#include <d3d12.h>

#include <cstdint>
#include <mutex>

#include "native_graphics/backend/d3d12/native_d3d12_descriptors.h"

namespace qel::native {

// A CPU descriptor heap whose views are freed by objects dying on any
// thread: Allocate and Free take one lock.
class D3D12SharedDescriptorHeap final {
 public:
  D3D12SharedDescriptorHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, std::uint32_t capacity)
      : heap_(device, type, capacity) {}
  D3D12_CPU_DESCRIPTOR_HANDLE Allocate();
  void Free(D3D12_CPU_DESCRIPTOR_HANDLE handle);
  std::uint32_t Live() const;

 private:
  mutable std::mutex mutex_;
  NativeD3D12CpuDescriptorHeap heap_;
};

}  // namespace qel::native

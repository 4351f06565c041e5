#pragma once

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "native_graphics/backend/d3d12/native_d3d12_descriptors.h"

namespace qel::native {

// A CPU descriptor heap whose views are freed by objects dying on any
// thread: Allocate and Free take one lock. The Direct3D heap is made on the
// first Allocate or Reserved: under Wine every view heap, however small,
// costs some 1.4 GB of touched memory and 2 s, and many back ends never
// hold a view.
class D3D12SharedDescriptorHeap final {
 public:
  // Writes the heap's reserved descriptor once the heap exists.
  using ReservedWriter = std::function<void(ID3D12Device*, D3D12_CPU_DESCRIPTOR_HANDLE)>;

  D3D12SharedDescriptorHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, std::uint32_t capacity,
                            ReservedWriter reserved = {})
      : device_(device), type_(type), capacity_(capacity), reserved_writer_(std::move(reserved)) {}
  D3D12_CPU_DESCRIPTOR_HANDLE Allocate();
  void Free(D3D12_CPU_DESCRIPTOR_HANDLE handle);
  // The descriptor the writer filled, allocated first; zero without a
  // writer. Makes the heap.
  D3D12_CPU_DESCRIPTOR_HANDLE Reserved();
  // Counts the reserved descriptor; 0 before the heap exists.
  std::uint32_t Live() const;
  bool Created() const;

 private:
  NativeD3D12CpuDescriptorHeap& HeapLocked();

  Microsoft::WRL::ComPtr<ID3D12Device> device_;
  D3D12_DESCRIPTOR_HEAP_TYPE type_;
  std::uint32_t capacity_ = 0;
  ReservedWriter reserved_writer_;
  mutable std::mutex mutex_;
  std::optional<NativeD3D12CpuDescriptorHeap> heap_;
  D3D12_CPU_DESCRIPTOR_HANDLE reserved_{};
};

}  // namespace qel::native

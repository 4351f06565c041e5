#pragma once

// Descriptor heaps of the Direct3D 12 back end: CPU-only heaps whose views live
// as long as their resources, and one recorder's slice of the shader-visible
// view heap, reclaimed per frame.

#include "native_graphics/backend/d3d12/native_descriptor_slice_ring.h"
#include "native_graphics/backend/d3d12/native_descriptor_slots.h"

#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>

namespace qel::native {

// No lock: Allocate and Free must not run concurrently on one heap.
class NativeD3D12CpuDescriptorHeap final {
 public:
  // Not shader-visible, node mask 0. Throws "D3D12 CPU descriptor heap
  // creation failed: 0x...".
  NativeD3D12CpuDescriptorHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, std::uint32_t capacity);

  // Throws "CPU descriptor heap exhausted at <capacity> descriptors".
  std::uint64_t Allocate() { return slots_.Allocate(); }
  void Free(std::uint64_t cpu_handle) { slots_.Free(cpu_handle); }

  ID3D12DescriptorHeap* Heap() const { return heap_.Get(); }
  std::uint32_t Increment() const { return slots_.Increment(); }
  std::uint32_t Capacity() const { return slots_.Capacity(); }
  std::uint32_t Live() const { return slots_.Live(); }

 private:
  Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> heap_;
  NativeDescriptorSlots slots_;
};

// One recorder's slice [first_index, first_index + count) of a shader-visible
// heap. Waiting on Full and its messages belong to the device object.
class NativeD3D12DescriptorRing final {
 public:
  // Takes its own reference to the heap. A count of 0 throws "upload ring
  // capacity must be non-zero".
  NativeD3D12DescriptorRing(ID3D12Device* device, ID3D12DescriptorHeap* heap, D3D12_DESCRIPTOR_HEAP_TYPE type,
                            std::uint32_t first_index, std::uint32_t count);

  NativeDescriptorRingAllocation Allocate(std::uint32_t count) { return slice_.Allocate(count); }

  void OpenFrame(std::uint64_t fence_value) { slice_.OpenFrame(fence_value); }
  void CloseFrame() { slice_.CloseFrame(); }
  void Retire(std::uint64_t completed_fence_value) { slice_.Retire(completed_fence_value); }

  const NativeUploadRing& Ring() const { return slice_.Ring(); }
  std::uint64_t HighWater() const { return slice_.Ring().HighWater(); }
  std::uint32_t Count() const { return slice_.Count(); }
  std::uint32_t FirstIndex() const { return first_index_; }
  ID3D12DescriptorHeap* Heap() const { return heap_.Get(); }

 private:
  Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> heap_;
  NativeDescriptorSliceRing slice_;
  std::uint32_t first_index_ = 0;
};

}  // namespace qel::native

/*
 * Creates the CPU-only descriptor heaps and places one recorder's ring inside a shared
 * shader-visible heap. Both constructors turn heap start handles and the device's increment size
 * into the plain addresses that the slot and slice allocators work on.
 */
#include "native_graphics/backend/d3d12/native_d3d12_descriptors.h"

#include "native_graphics/backend/d3d12/native_d3d12_check.h"

namespace qel::native {

namespace {

// Throws through CheckD3D12Result, so a returned heap is never null and the constructor below can
// read its start handle.
Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> CreateCpuHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type,
                                                           std::uint32_t capacity) {
  D3D12_DESCRIPTOR_HEAP_DESC desc{};
  desc.Type = type;
  desc.NumDescriptors = capacity;
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  desc.NodeMask = 0;
  Microsoft::WRL::ComPtr<ID3D12DescriptorHeap> heap;
  CheckD3D12Result(device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap)), "CPU descriptor heap creation");
  return heap;
}

}  // namespace

// heap_ is declared before slots_ and so is built first; slots_ takes its base address from it.
NativeD3D12CpuDescriptorHeap::NativeD3D12CpuDescriptorHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type,
                                                           std::uint32_t capacity)
    : heap_(CreateCpuHeap(device, type, capacity)),
      slots_(heap_->GetCPUDescriptorHandleForHeapStart().ptr, device->GetDescriptorHandleIncrementSize(type),
             capacity) {}

// Both start addresses move by the same byte distance: first_index 2048 with an increment of 32
// starts 65536 bytes in.
NativeD3D12DescriptorRing::NativeD3D12DescriptorRing(ID3D12Device* device, ID3D12DescriptorHeap* heap,
                                                     D3D12_DESCRIPTOR_HEAP_TYPE type, std::uint32_t first_index,
                                                     std::uint32_t count)
    : heap_(heap),
      slice_(heap->GetCPUDescriptorHandleForHeapStart().ptr +
                 static_cast<std::uint64_t>(first_index) * device->GetDescriptorHandleIncrementSize(type),
             heap->GetGPUDescriptorHandleForHeapStart().ptr +
                 static_cast<std::uint64_t>(first_index) * device->GetDescriptorHandleIncrementSize(type),
             device->GetDescriptorHandleIncrementSize(type), count),
      first_index_(first_index) {}

}  // namespace qel::native

/*
 * Checks two ways of handing out descriptors: a CPU heap whose slots are freed singly, and a ring
 * over a slice of a shader-visible heap whose space returns frame by frame. The tests compare
 * handles with the heap start plus index times increment. For the ring the order is OpenFrame,
 * Allocate, CloseFrame, then Retire once that frame's descriptors are no longer in use.
 */
#include "native_graphics/backend/d3d12/native_d3d12_descriptors.h"

#include "d3d12/d3d12_heaps_test_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

TEST(NativeD3D12CpuDescriptorHeapTest, CapacityTwoReusesAndThenRefuses) {
  ComPtr<ID3D12Device> device = test::CreateHeapsTestDevice();
  ASSERT_NE(device, nullptr);
  NativeD3D12CpuDescriptorHeap heap(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2);
  NativeD3D12CpuDescriptorHeap other(device.Get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2);
  const std::uint64_t start = heap.Heap()->GetCPUDescriptorHandleForHeapStart().ptr;
  EXPECT_EQ(heap.Heap()->GetDesc().Flags, D3D12_DESCRIPTOR_HEAP_FLAG_NONE);
  EXPECT_EQ(heap.Increment(), device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV));

  const std::uint64_t first = heap.Allocate();
  const std::uint64_t second = heap.Allocate();
  EXPECT_EQ(first, start);
  EXPECT_EQ(second, start + heap.Increment());
  heap.Free(first);
  // With both slots taken and the first one freed, that slot is the one place left, so its handle
  // must come back.
  EXPECT_EQ(heap.Allocate(), first);
  try {
    heap.Allocate();
    FAIL() << "a full heap must refuse";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "CPU descriptor heap exhausted at 2 descriptors");
  }
  // The handle belongs to the other heap. Freeing it here must change nothing: two slots stay live
  // and the next allocation still fails. Accepting it would later hand out a handle outside this
  // heap.
  heap.Free(other.Allocate());
  EXPECT_EQ(heap.Live(), 2u);
  EXPECT_THROW(heap.Allocate(), std::runtime_error);
}

TEST(NativeD3D12DescriptorRingTest, SliceHandlesStartAtItsFirstIndex) {
  ComPtr<ID3D12Device> device = test::CreateHeapsTestDevice();
  ASSERT_NE(device, nullptr);
  D3D12_DESCRIPTOR_HEAP_DESC desc{};
  desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  desc.NumDescriptors = 300;
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  ComPtr<ID3D12DescriptorHeap> heap;
  ASSERT_HRESULT_SUCCEEDED(device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap)));
  const std::uint64_t cpu = heap->GetCPUDescriptorHandleForHeapStart().ptr;
  const std::uint64_t gpu = heap->GetGPUDescriptorHandleForHeapStart().ptr;
  const std::uint32_t increment = device->GetDescriptorHandleIncrementSize(desc.Type);

  // The slice covers indices 100 to 199 of the 300 in the heap, so handles must start at index
  // 100, not at the heap start.
  NativeD3D12DescriptorRing ring(device.Get(), heap.Get(), desc.Type, 100, 100);
  heap.Reset();  // the ring holds a reference of its own
  EXPECT_EQ(ring.Heap()->GetDesc().NumDescriptors, 300u);
  ring.OpenFrame(1);
  const NativeDescriptorRingAllocation run = ring.Allocate(95);
  ASSERT_EQ(run.status, NativeRingStatus::Ok);
  EXPECT_EQ(run.cpu_handle, cpu + 100u * increment);
  EXPECT_EQ(run.gpu_handle, gpu + 100u * increment);
  ring.CloseFrame();
  ring.OpenFrame(2);
  // Two refusals mean different things: 101 exceeds the slice of 100 and cannot fit after a wait
  // either, while 10 fails just because frame 1 holds 95 and leaves 5.
  EXPECT_EQ(ring.Allocate(101).status, NativeRingStatus::TooLarge);
  EXPECT_EQ(ring.Allocate(10).status, NativeRingStatus::Full);
  // Retiring frame 1 gives back its 95 descriptors. The next run of 10 starts at the slice's first
  // index again, since 5 places at the end would not hold it in one piece.
  ring.Retire(1);
  const NativeDescriptorRingAllocation wrapped = ring.Allocate(10);
  ASSERT_EQ(wrapped.status, NativeRingStatus::Ok);
  EXPECT_EQ(wrapped.gpu_handle, gpu + 100u * increment);
  // The high-water mark keeps the peak of frame 1 even after its space was given back.
  EXPECT_EQ(ring.HighWater(), 95u);

  try {
    NativeD3D12DescriptorRing empty(device.Get(), ring.Heap(), desc.Type, 0, 0);
    FAIL() << "an empty slice must refuse";
  } catch (const std::runtime_error& error) {
    // The ring refuses a zero capacity with the upload ring's wording, so a caller sees that text
    // for descriptors too.
    EXPECT_STREQ(error.what(), "upload ring capacity must be non-zero");
  }
}

}  // namespace
}  // namespace qel::native

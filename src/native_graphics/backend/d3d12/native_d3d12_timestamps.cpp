/*
 * Holds a timestamp query heap and its read-back buffer, with one resolve stamp per query.
 */
#include "native_graphics/backend/d3d12/native_d3d12_timestamps.h"

#include <utility>

namespace qel::native {

using Microsoft::WRL::ComPtr;

D3D12Timestamps::D3D12Timestamps(NativeD3D12Device& device, ComPtr<ID3D12QueryHeap> heap,
                                 ComPtr<ID3D12Resource> readback, std::uint32_t count)
    : device_(device),
      heap_(std::move(heap)),
      readback_(std::move(readback)),
      count_(count),
      resolve_stamps_(count, 0) {}

D3D12Timestamps::~D3D12Timestamps() {
  // Recorded GPU work may still use both objects, so the device takes over their release.
  device_.DeferRelease(std::move(heap_));
  device_.DeferRelease(std::move(readback_));
}

}  // namespace qel::native

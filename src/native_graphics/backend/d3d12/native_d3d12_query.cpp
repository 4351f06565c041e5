/*
 * Takes over a query's heap and read-back buffer, and on destruction hands both to the device's
 * deferred release, so the device must outlive the query.
 */
#include "native_graphics/backend/d3d12/native_d3d12_query.h"

#include <utility>

namespace qel::native {

using Microsoft::WRL::ComPtr;

D3D12Query::D3D12Query(NativeD3D12Device& device, ComPtr<ID3D12QueryHeap> heap, ComPtr<ID3D12Resource> readback,
                       NativeBackendQueryKind kind)
    : device_(device), heap_(std::move(heap)), readback_(std::move(readback)), kind_(kind) {}

D3D12Query::~D3D12Query() {
  device_.DeferRelease(std::move(heap_));
  device_.DeferRelease(std::move(readback_));
}

}  // namespace qel::native

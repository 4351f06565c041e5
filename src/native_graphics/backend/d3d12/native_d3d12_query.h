#pragma once

// A query of the Direct3D 12 back end: its heap and read-back buffer, released
// through the device.

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>

#include "native_graphics/backend/d3d12/native_d3d12_device.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D12Query final : public NativeBackendQuery {
 public:
  D3D12Query(NativeD3D12Device& device, Microsoft::WRL::ComPtr<ID3D12QueryHeap> heap,
             Microsoft::WRL::ComPtr<ID3D12Resource> readback, NativeBackendQueryKind kind);
  ~D3D12Query() override;

  ID3D12QueryHeap* Heap() const { return heap_.Get(); }
  ID3D12Resource* Readback() const { return readback_.Get(); }
  NativeBackendQueryKind Kind() const { return kind_; }
  // Fence value of the frame that last resolved the result; 0 before.
  std::uint64_t ResolveStamp() const { return resolve_stamp_; }
  void SetResolveStamp(std::uint64_t stamp) { resolve_stamp_ = stamp; }

 private:
  NativeD3D12Device& device_;
  Microsoft::WRL::ComPtr<ID3D12QueryHeap> heap_;
  Microsoft::WRL::ComPtr<ID3D12Resource> readback_;
  NativeBackendQueryKind kind_ = NativeBackendQueryKind::Occlusion;
  std::uint64_t resolve_stamp_ = 0;
};

}  // namespace qel::native

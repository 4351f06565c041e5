#pragma once

// A set of GPU timestamps of the Direct3D 12 back end: its heap, read-back
// buffer and the frame that last resolved each stamp.

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <vector>

#include "native_graphics/backend/d3d12/native_d3d12_device.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D12Timestamps final : public NativeBackendTimestamps {
 public:
  D3D12Timestamps(NativeD3D12Device& device, Microsoft::WRL::ComPtr<ID3D12QueryHeap> heap,
                  Microsoft::WRL::ComPtr<ID3D12Resource> readback, std::uint32_t count);
  ~D3D12Timestamps() override;
  std::uint32_t Count() const override { return count_; }

  ID3D12QueryHeap* Heap() const { return heap_.Get(); }
  ID3D12Resource* Readback() const { return readback_.Get(); }
  std::uint64_t ResolveStamp(std::uint32_t index) const { return resolve_stamps_.at(index); }
  void SetResolveStamp(std::uint32_t index, std::uint64_t stamp) { resolve_stamps_.at(index) = stamp; }

 private:
  NativeD3D12Device& device_;
  Microsoft::WRL::ComPtr<ID3D12QueryHeap> heap_;
  Microsoft::WRL::ComPtr<ID3D12Resource> readback_;
  std::uint32_t count_ = 0;
  std::vector<std::uint64_t> resolve_stamps_;
};

}  // namespace qel::native

#pragma once

// A completion of the Direct3D 12 back end: a fence and the value it must reach.

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <utility>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D12Completion final : public NativeBackendCompletion {
 public:
  D3D12Completion(Microsoft::WRL::ComPtr<ID3D12Fence> fence, std::uint64_t value)
      : fence_(std::move(fence)), value_(value) {}
  // "D3D12 completion fence device removed" when the fence reads all ones.
  bool IsComplete() override;
  std::uint64_t Value() const { return value_; }
  // A pooled completion taken again for a later signal of the same fence.
  void Reuse(std::uint64_t value) { value_ = value; }

 private:
  Microsoft::WRL::ComPtr<ID3D12Fence> fence_;
  std::uint64_t value_ = 0;
};

}  // namespace qel::native

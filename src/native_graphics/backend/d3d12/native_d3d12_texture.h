#pragma once

// A sampled texture of the Direct3D 12 back end: a tracked resource and its shader view.

#include <windows.h>
#include <d3d12.h>

#include <cstdint>
#include <memory>

#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/d3d12/native_d3d12_liveness_token.h"
#include "native_graphics/backend/d3d12/native_d3d12_shared_descriptor_heap.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D12Texture final : public NativeBackendTexture {
 public:
  // `view_heap` may be null (a view the texture does not return).
  D3D12Texture(std::shared_ptr<TrackedResource> tracked, std::uint32_t width, std::uint32_t height,
               D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12SharedDescriptorHeap* view_heap);
  ~D3D12Texture() override;
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }

  const TrackedResource& Tracked() const { return *tracked_; }
  ID3D12Resource* Resource() const { return tracked_->resource.Get(); }
  D3D12_CPU_DESCRIPTOR_HANDLE View() const { return view_; }
  const NativeLivenessToken& Liveness() const { return liveness_; }

 private:
  std::shared_ptr<TrackedResource> tracked_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE view_{};
  D3D12SharedDescriptorHeap* view_heap_ = nullptr;
  NativeLivenessToken liveness_ = std::make_shared<char>(0);
};

}  // namespace qel::native

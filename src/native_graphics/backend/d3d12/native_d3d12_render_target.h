#pragma once

// A render target of the Direct3D 12 back end: a tracked resource, its target or
// depth view and the sampled view of the same resource.

#include <windows.h>
#include <d3d12.h>

#include <cstdint>
#include <memory>

#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/d3d12/native_d3d12_shared_descriptor_heap.h"
#include "native_graphics/backend/d3d12/native_d3d12_texture.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D12RenderTarget final : public NativeBackendRenderTarget {
 public:
  D3D12RenderTarget(std::shared_ptr<TrackedResource> tracked, std::unique_ptr<D3D12Texture> sampled_view,
                    std::uint32_t width, std::uint32_t height, bool depth, D3D12_CPU_DESCRIPTOR_HANDLE view,
                    D3D12SharedDescriptorHeap* view_heap);
  ~D3D12RenderTarget() override;
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  NativeBackendTexture* Texture() override { return sampled_view_.get(); }

  const TrackedResource& Tracked() const { return *tracked_; }
  // Expires when the target goes, for bindings that may outlive it.
  std::weak_ptr<TrackedResource> Liveness() const { return tracked_; }
  ID3D12Resource* Resource() const { return tracked_->resource.Get(); }
  bool Depth() const { return depth_ != 0; }
  // Render-target view (colour) or depth-stencil view (depth).
  D3D12_CPU_DESCRIPTOR_HANDLE View() const { return view_; }
  D3D12Texture* SampledView() const { return sampled_view_.get(); }

 private:
  std::shared_ptr<TrackedResource> tracked_;
  std::unique_ptr<D3D12Texture> sampled_view_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t depth_ = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE view_{};
  D3D12SharedDescriptorHeap* view_heap_ = nullptr;
};

}  // namespace qel::native

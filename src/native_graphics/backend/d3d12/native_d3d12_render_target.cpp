/*
 * Builds and tears down a render target that shares one tracked resource with its optional sampled
 * view and hands its view slot back to the heap.
 */
#include "native_graphics/backend/d3d12/native_d3d12_render_target.h"

#include <utility>

namespace qel::native {

D3D12RenderTarget::D3D12RenderTarget(std::shared_ptr<TrackedResource> tracked,
                                     std::unique_ptr<D3D12Texture> sampled_view, std::uint32_t width,
                                     std::uint32_t height, bool depth, D3D12_CPU_DESCRIPTOR_HANDLE view,
                                     D3D12SharedDescriptorHeap* view_heap)
    : tracked_(std::move(tracked)),
      sampled_view_(std::move(sampled_view)),
      width_(width),
      height_(height),
      depth_(depth ? 1 : 0),
      view_(view),
      view_heap_(view_heap) {}

// Requires a non-null tracked_. The device hears of the destruction first, while the members are
// still intact.
D3D12RenderTarget::~D3D12RenderTarget() {
  if (tracked_->device != nullptr) tracked_->device->NotifyResourceDestroyed(this);
  if (view_heap_ != nullptr) view_heap_->Free(view_);
  sampled_view_.reset();
}

}  // namespace qel::native

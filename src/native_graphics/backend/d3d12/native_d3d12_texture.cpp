/*
 * Ties a texture's shader view to its lifetime, returning the descriptor on destruction.
 */
#include "native_graphics/backend/d3d12/native_d3d12_texture.h"

#include <utility>

namespace qel::native {

D3D12Texture::D3D12Texture(std::shared_ptr<TrackedResource> tracked, std::uint32_t width, std::uint32_t height,
                           D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12SharedDescriptorHeap* view_heap)
    : tracked_(std::move(tracked)), width_(width), height_(height), view_(view), view_heap_(view_heap) {}

D3D12Texture::~D3D12Texture() {
  // The device is told while this address still belongs to the texture, before its descriptor can
  // be reused.
  if (tracked_->device != nullptr) tracked_->device->NotifyResourceDestroyed(this);
  if (view_heap_ != nullptr) view_heap_->Free(view_);
  liveness_.reset();
}

}  // namespace qel::native

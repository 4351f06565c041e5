/*
 * Saves part of the Direct3D 11 pipeline state on construction and puts it back on destruction, so
 * code in between can rebind it freely. The immediate context is found through the target's
 * texture and kept in `context_`, which also tells the destructor whether anything was saved. Only
 * vertex buffer slot 0 is covered, and shaders, input layout and blend state are not.
 */
#include "native_graphics/resources/native_d3d11_binding_scope.h"

#include "native_graphics/backend/d3d11/native_d3d11_resources.h"

namespace qel::native {

NativeD3D11BindingScope::NativeD3D11BindingScope(NativeBackendRenderTarget* target) {
  ID3D11Texture2D* resource = NativeD3D11TargetTexture(target);
  // Leaves `context_` null, which turns the destructor into a no-op.
  if (resource == nullptr) return;
  D3D11Ref<ID3D11Device> device;
  resource->GetDevice(&device);
  device->GetImmediateContext(&context_);
  std::array<ID3D11RenderTargetView*, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> views{};
  ID3D11DepthStencilView* depth = nullptr;
  context_->OMGetRenderTargets(static_cast<UINT>(views.size()), views.data(), &depth);
  // The getter hands out each view with a reference already added, so it is adopted here instead
  // of being counted again.
  for (std::size_t slot = 0; slot < views.size(); ++slot) targets_[slot] = AdoptD3D11Ref(views[slot]);
  depth_ = AdoptD3D11Ref(depth);
  // The count goes in as the array's capacity and comes back as the number actually bound.
  viewport_count_ = static_cast<UINT>(viewports_.size());
  context_->RSGetViewports(&viewport_count_, viewports_.data());
  scissor_count_ = static_cast<UINT>(scissors_.size());
  context_->RSGetScissorRects(&scissor_count_, scissors_.data());
  context_->IAGetVertexBuffers(0, 1, &vertices_, &stride_, &offset_);
  context_->IAGetPrimitiveTopology(&topology_);
}

NativeD3D11BindingScope::~NativeD3D11BindingScope() {
  if (!context_) return;
  std::array<ID3D11RenderTargetView*, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> views{};
  UINT count = 0;
  // The count runs to the highest bound slot, so gaps survive as nulls: views in slots 0 and 2
  // give a count of 3.
  for (std::size_t slot = 0; slot < views.size(); ++slot) {
    views[slot] = targets_[slot].Get();
    if (views[slot] != nullptr) count = static_cast<UINT>(slot + 1);
  }
  context_->OMSetRenderTargets(count, count > 0 ? views.data() : nullptr, depth_.Get());
  context_->RSSetViewports(viewport_count_, viewport_count_ > 0 ? viewports_.data() : nullptr);
  context_->RSSetScissorRects(scissor_count_, scissor_count_ > 0 ? scissors_.data() : nullptr);
  ID3D11Buffer* buffer = vertices_.Get();
  context_->IASetVertexBuffers(0, 1, &buffer, &stride_, &offset_);
  context_->IASetPrimitiveTopology(topology_);
}

}  // namespace qel::native

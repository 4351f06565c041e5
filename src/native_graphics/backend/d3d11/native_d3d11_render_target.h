#pragma once

// A render target of the Direct3D 11 back end and the sampled view of its resource.

#include <d3d11.h>

#include <cstdint>
#include <memory>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/d3d11/native_d3d11_texture.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D11RenderTarget final : public NativeBackendRenderTarget {
 public:
  std::uint32_t Width() const override { return width; }
  std::uint32_t Height() const override { return height; }
  NativeBackendTexture* Texture() override { return texture.get(); }

  D3D11Ref<ID3D11Texture2D> resource;  // null when adopted
  D3D11Ref<ID3D11RenderTargetView> render_target_view;
  D3D11Ref<ID3D11DepthStencilView> depth_stencil_view;
  std::unique_ptr<D3D11Texture> texture;  // the sampled view of the same resource
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace qel::native

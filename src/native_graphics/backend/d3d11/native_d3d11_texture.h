/*
 * Pairs a shader resource view with its optional texture and a stored size, and holds a reference
 * on each while it lives.
 */
#pragma once

// A sampled texture of the Direct3D 11 back end.

#include <d3d11.h>

#include <cstdint>
#include <utility>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D11Texture final : public NativeBackendTexture {
 public:
  // The references come by value and are moved in, so a caller that moves its own adds no count.
  // The size is taken as given, not read from the resource.
  D3D11Texture(D3D11Ref<ID3D11Texture2D> resource, D3D11Ref<ID3D11ShaderResourceView> view, std::uint32_t width,
               std::uint32_t height)
      : resource(std::move(resource)), view(std::move(view)), width(width), height(height) {}
  std::uint32_t Width() const override { return width; }
  std::uint32_t Height() const override { return height; }

  D3D11Ref<ID3D11Texture2D> resource;  // null when adopted
  D3D11Ref<ID3D11ShaderResourceView> view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace qel::native

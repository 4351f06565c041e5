#pragma once

// A sampled image and its description: the value type of the texture
// bridge and what shaders sample of a resolved surface.

#include <cstdint>
#include <memory>

#include "native_graphics/backend/native_render_backend.h"

#if defined(_WIN32)
#include <d3d11.h>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#endif

namespace qel::native {

struct NativeBridgeTexture {
  std::shared_ptr<NativeBackendTexture> texture;
#if defined(_WIN32)
  // Null on back ends other than Direct3D 11.
  D3D11Ref<ID3D11Texture2D> d3d11_texture;
  D3D11Ref<ID3D11ShaderResourceView> d3d11_view;
#endif
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 0;
  std::uint32_t format = 0;
  bool cube = false;
  bool valid = false;
};

// Takes the Direct3D 11 objects of the texture (null elsewhere).
void AttachD3D11Views(NativeBridgeTexture& texture);

}  // namespace qel::native

#pragma once

// A surface of the Direct3D 11 back end shared with other devices: its texture, its fence and their handles.

#include <d3d11_3.h>
#include <windows.h>

#include <cstdint>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D11SharedSurface final : public NativeBackendSharedSurface {
 public:
  ~D3D11SharedSurface() override;
  NativeSharedHandle TextureHandle() const override { return texture_handle; }
  NativeSharedHandle FenceHandle() const override { return fence_handle; }
  std::uint32_t Width() const override { return width; }
  std::uint32_t Height() const override { return height; }
  std::uint32_t Format() const override { return format; }
  std::uint64_t FenceValue() const override { return fence_value; }

  D3D11Ref<ID3D11Texture2D> texture;
  D3D11Ref<ID3D11Fence> fence;
  HANDLE texture_handle = nullptr;  // owned; closed with the surface
  HANDLE fence_handle = nullptr;    // owned; closed with the surface
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::uint64_t fence_value = 0;
};

}  // namespace qel::native

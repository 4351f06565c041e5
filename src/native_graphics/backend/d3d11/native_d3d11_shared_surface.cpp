/*
 * Closes whichever handles the surface holds; the ComPtr members release their objects themselves.
 */
#include "native_graphics/backend/d3d11/native_d3d11_shared_surface.h"

namespace qel::native {

D3D11SharedSurface::~D3D11SharedSurface() {
  if (fence_handle != nullptr) CloseHandle(fence_handle);
  if (texture_handle != nullptr) CloseHandle(texture_handle);
}

}  // namespace qel::native

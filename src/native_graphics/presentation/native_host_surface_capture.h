#pragma once

// A D3D11 texture read back as a diagnostic BMP file.

#include <d3d11.h>

#include <cstdint>
#include <vector>

namespace qel::native {

// A whole 24-bit BMP file (54-byte header, top-down rows padded to 4 bytes)
// of a single-level, single-slice R8G8B8A8_UNORM or R16G16B16A16_FLOAT
// texture of at most 16384 by 16384, multisampled ones resolved first.
// Throws "unsupported native diagnostic surface", "native capture staging
// failed" or "native capture mapping failed".
std::vector<std::uint8_t> CaptureNativeSurface(ID3D11DeviceContext& context, ID3D11Texture2D* texture);

}  // namespace qel::native

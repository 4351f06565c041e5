#pragma once

// Diagnostic read-backs of Direct3D 11 textures through the immediate
// context: staging copies mapped for reading, multisampled colour resolved
// first. Each call waits for the GPU; the caller's thread owns the context.

#include <d3d11.h>

#include <array>
#include <cstdint>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_ref.h"
#include "native_graphics/resources/native_diagnostic_texels.h"

namespace qel::native {

// Null for a single-sample texture; otherwise a one-sample resolve of a 2-
// or 4-sample RGBA8 or RGBA16F texture.
D3D11Ref<ID3D11Texture2D> ResolveMultisampleDiagnostic(ID3D11DeviceContext& context, ID3D11Texture2D& texture);

NativeHdrRange MeasureHdrRange(ID3D11DeviceContext& context, ID3D11Texture2D& texture);
std::array<float, 4> ReadDiagnosticPixel(ID3D11DeviceContext& context, ID3D11Texture2D& texture, std::uint32_t x,
                                         std::uint32_t y);
bool ReadDiagnosticColorRegion(ID3D11DeviceContext& context, ID3D11Texture2D& texture, std::uint32_t x,
                               std::uint32_t y, std::uint32_t width, std::uint32_t height, std::uint32_t& found_x,
                               std::uint32_t& found_y, bool strict);
// The whole texture as a diagnostic BMP.
std::vector<std::uint8_t> CaptureNativeSurface(ID3D11DeviceContext& context, ID3D11Texture2D& texture);
NativeDepthStats CaptureNativeDepth(ID3D11DeviceContext& context, ID3D11Texture2D& texture, float reference_depth);

}  // namespace qel::native

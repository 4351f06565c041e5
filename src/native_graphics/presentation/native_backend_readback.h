#pragma once

// A render target read back as a BMP file, for one-time diagnostic captures.

#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// A whole 24-bit BMP file of the target: 54-byte header, top-down rows
// padded to 4 bytes, blue-green-red. Formats R8G8B8A8_UNORM (28) and
// R16G16B16A16_FLOAT (10); "unsupported native diagnostic format" for any
// other, or a width or height of 0 or above 16384; "short native diagnostic
// readback" when the back end returns fewer bytes than the target holds.
std::vector<std::uint8_t> ReadBackRenderTargetPixels(NativeRenderBackend& backend,
                                                     const NativeBackendRenderTarget& target, std::uint32_t format);

// The encoding alone, from tightly packed texels of that format. Half
// floats are clamped to [0, 1] linearly; a pixel with a non-finite channel
// is magenta.
std::vector<std::uint8_t> EncodeNativeDiagnosticBmp(std::span<const std::uint8_t> texels, std::uint32_t width,
                                                    std::uint32_t height, std::uint32_t format);

}  // namespace qel::native

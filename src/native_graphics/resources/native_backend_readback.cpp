/*
 * Reads a texture back through the back end and turns it into diagnostics: one pixel decoded to
 * four floats, or the whole image encoded as a BMP. Both paths fetch the full texture, so even a
 * single pixel costs a complete read-back.
 */
#include "native_graphics/resources/native_backend_readback.h"

#include <stdexcept>

#include "native_graphics/resources/native_diagnostic_texels.h"

namespace qel::native {

std::array<float, 4> ReadBackendDiagnosticPixel(NativeRenderBackend& backend, const NativeBackendTexture& texture,
                                                std::uint32_t format, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t texel_bytes = DiagnosticTexelBytes(format);
  if (texel_bytes == 0 || x >= texture.Width() || y >= texture.Height()) {
    throw std::runtime_error("unsupported backend diagnostic pixel format/coordinates");
  }
  const std::vector<std::uint8_t> pixels = backend.ReadTexture(texture);
  // The pixels are addressed as tightly packed rows. At width 640 with 4-byte texels, x 3 and y 2
  // give (2 * 640 + 3) * 4 = 5132.
  const std::uint64_t at = (std::uint64_t{y} * texture.Width() + x) * texel_bytes;
  if (pixels.size() < at + texel_bytes) throw std::runtime_error("backend diagnostic pixel readback is incomplete");
  return DecodeDiagnosticTexel(format, pixels.data() + at);
}

std::vector<std::uint8_t> ReadBackTexturePixels(NativeRenderBackend& backend, const NativeBackendTexture& texture,
                                                std::uint32_t format) {
  const std::vector<std::uint8_t> pixels = backend.ReadTexture(texture);
  return EncodeNativeDiagnosticBmp(pixels, texture.Width(), texture.Height(), format);
}

}  // namespace qel::native

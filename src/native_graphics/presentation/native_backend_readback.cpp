/*
 * Turns the raw texels of a render target into a complete BMP held in memory. The read-back
 * function checks format and size, fetches the texels from the back end and hands them to the
 * encoder, which checks again because it can also be called alone. No state outlives a call, and
 * rejected input ends in a std::runtime_error.
 */
#include "native_graphics/presentation/native_backend_readback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qel::native {
namespace {

constexpr std::uint32_t kFormatRgba8 = 28;
constexpr std::uint32_t kFormatRgba16Float = 10;
constexpr std::uint32_t kMaxDiagnosticSize = 16384;
constexpr std::uint32_t kBmpHeaderBytes = 54;

// Doubles as the format check, so a call that drops the result still matters for its throw.
std::uint32_t TexelBytes(std::uint32_t format) {
  if (format == kFormatRgba8) return 4;
  if (format == kFormatRgba16Float) return 8;
  throw std::runtime_error("unsupported native diagnostic format");
}

void CheckSize(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxDiagnosticSize || height > kMaxDiagnosticSize) {
    throw std::runtime_error("unsupported native diagnostic format");
  }
}

float HalfToFloat(std::uint16_t half) {
  const std::uint32_t sign = (half >> 15) & 1u;
  const std::int32_t exponent = (half >> 10) & 0x1F;
  const std::uint32_t mantissa = half & 0x3FFu;
  float value = 0.0f;
  if (exponent == 0) {
    // Zero and subnormals have no implied leading bit, so the mantissa counts steps of 2^-24
    // directly.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    // Puts back the implied leading bit: 0x3C00 has exponent 15 and mantissa 0, giving 1024 *
    // 2^(15 - 25) = 1.0.
    value = std::ldexp(static_cast<float>(mantissa | 0x400u), exponent - 25);
  }
  return sign ? -value : value;
}

// Linear and clamped, not tone mapped; the caller has set non-finite
// pixels apart.
std::uint8_t UnitToByte(float value) {
  if (value > 1.0f) return 255;
  // Adding 0.5 turns truncation into rounding, so 0.5 gives 128. NaN must not get here, as its
  // conversion to an integer is undefined.
  return static_cast<std::uint8_t>(0.5f + 255.0f * std::max(value, 0.0f));
}

void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutU16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::vector<std::uint8_t> EncodeNativeDiagnosticBmp(std::span<const std::uint8_t> texels, std::uint32_t width,
                                                    std::uint32_t height, std::uint32_t format) {
  const std::uint32_t texel_bytes = TexelBytes(format);
  CheckSize(width, height);
  // At most 16384 x 16384 x 8, so 64-bit sizes cannot overflow.
  const std::uint64_t needed = std::uint64_t{width} * height * texel_bytes;
  if (texels.size() < needed) throw std::runtime_error("short native diagnostic readback");

  // Rounds up to a multiple of 4: a width of 5 needs 15 bytes and takes 16.
  const std::uint64_t row_bytes = (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3};
  const std::uint64_t image_bytes = row_bytes * height;
  // The zero fill supplies the row padding and the header fields not written below, among them
  // compression 0 for plain pixels.
  std::vector<std::uint8_t> bmp(kBmpHeaderBytes + image_bytes, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  // At the largest size this is 49152 * 16384 + 54 bytes, which still fits in 32 bits.
  PutU32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
  PutU32(bmp, 10, kBmpHeaderBytes);
  PutU32(bmp, 14, 40);
  PutU32(bmp, 18, width);
  // A negative height marks top-down rows.
  PutU32(bmp, 22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)));
  PutU16(bmp, 26, 1);
  PutU16(bmp, 28, 24);
  PutU32(bmp, 34, static_cast<std::uint32_t>(image_bytes));

  for (std::uint64_t y = 0; y < height; ++y) {
    std::uint8_t* out = bmp.data() + kBmpHeaderBytes + y * row_bytes;
    const std::uint8_t* in = texels.data() + y * width * texel_bytes;
    for (std::uint64_t x = 0; x < width; ++x, in += texel_bytes, out += 3) {
      std::uint8_t rgb[3];
      if (format == kFormatRgba8) {
        std::memcpy(rgb, in, 3);
      } else {
        float values[3];
        for (int c = 0; c < 3; ++c) {
          std::uint16_t half = 0;
          // Copied because a byte pointer gives no promise of alignment for a 16-bit read.
          std::memcpy(&half, in + 2 * c, 2);
          values[c] = HalfToFloat(half);
        }
        const bool finite = std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]);
        for (int c = 0; c < 3; ++c) rgb[c] = finite ? UnitToByte(values[c]) : (c == 1 ? 0 : 255);
      }
      out[0] = rgb[2];
      out[1] = rgb[1];
      out[2] = rgb[0];
    }
  }
  return bmp;
}

std::vector<std::uint8_t> ReadBackRenderTargetPixels(NativeRenderBackend& backend,
                                                     const NativeBackendRenderTarget& target, std::uint32_t format) {
  // Called for its throw alone, so an unsupported format fails before the back end is asked for
  // pixels.
  TexelBytes(format);
  CheckSize(target.Width(), target.Height());
  return EncodeNativeDiagnosticBmp(backend.ReadRenderTarget(target), target.Width(), target.Height(), format);
}

}  // namespace qel::native

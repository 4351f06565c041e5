/*
 * Turns packed RGBA8 or RGBA16F rows into a complete BMP file in memory. The size and format are
 * checked first, then the header is written into a zero-filled buffer, and finally each texel
 * becomes three bytes in blue, green, red order. Alpha is dropped.
 */
#include "native_graphics/resources/native_diagnostic_bmp.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "native_graphics/resources/native_diagnostic_texels.h"

namespace qel::native {
namespace {

// A 14-byte file header followed by a 40-byte info header.
constexpr std::uint32_t kHeaderBytes = 54;
constexpr std::uint32_t kMaxSide = 16384;

// BMP fields are little-endian; writing byte by byte gives that order on any host.
void PutU16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (std::size_t byte = 0; byte < 4; ++byte) out[at + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
}

// Linear and clamped, not tone mapped.
std::uint8_t UnitByte(float value) {
  // Must not be given NaN, whose conversion to an integer is undefined; the encoder filters
  // non-finite texels first. Adding 0.5 rounds to nearest: 0.5 becomes 0.5 + 127.5 = 128.
  if (value > 1.0f) return 255;
  return static_cast<std::uint8_t>(0.5f + 255.0f * std::max(value, 0.0f));
}

}  // namespace

std::vector<std::uint8_t> EncodeNativeDiagnosticBmp(std::span<const std::uint8_t> rows, std::uint32_t width,
                                                    std::uint32_t height, std::uint32_t format) {
  const std::uint32_t texel_bytes = DiagnosticTexelBytes(format);
  if (width == 0 || width > kMaxSide || height == 0 || height > kMaxSide || texel_bytes == 0) {
    throw std::runtime_error("unsupported native diagnostic format");
  }
  // 16384 x 16384 x 8 fits 64 bits comfortably; the sides are bounded above.
  const std::uint64_t source_pitch = std::uint64_t{width} * texel_bytes;
  if (rows.size() < source_pitch * height) throw std::runtime_error("short native diagnostic readback");
  // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and gets (15 + 3) / 4 * 4
  // = 16.
  const std::uint64_t stride = (std::uint64_t{width} * 3 + 3) / 4 * 4;
  const std::uint64_t image_bytes = stride * height;

  // The zero fill supplies the row padding and the header fields not set below, including
  // compression, where 0 means uncompressed. The largest image is 16384 * 49152 + 54 bytes, so the
  // 32-bit casts lose nothing.
  std::vector<std::uint8_t> out(kHeaderBytes + image_bytes, 0);
  out[0] = 'B';
  out[1] = 'M';
  PutU32(out, 2, static_cast<std::uint32_t>(kHeaderBytes + image_bytes));
  PutU32(out, 10, kHeaderBytes);
  PutU32(out, 14, 40);
  PutU32(out, 18, width);
  // A negative height marks the rows as top-down, so they are copied without flipping. Height 2 is
  // stored as 0xFFFFFFFE.
  PutU32(out, 22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)));
  PutU16(out, 26, 1);
  PutU16(out, 28, 24);
  PutU32(out, 34, static_cast<std::uint32_t>(image_bytes));

  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* source = rows.data() + y * source_pitch;
    std::uint8_t* target = out.data() + kHeaderBytes + y * stride;
    // Both pointers advance in the loop header, so the `continue` paths below still move on to the
    // next texel.
    for (std::uint32_t x = 0; x < width; ++x, source += texel_bytes, target += 3) {
      if (format == kDiagnosticFormatRgba8Unorm) {
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
        continue;
      }
      const std::array<float, 4> texel = DecodeDiagnosticTexel(format, source);
      if (!std::isfinite(texel[0]) || !std::isfinite(texel[1]) || !std::isfinite(texel[2])) {
        target[0] = 255;
        target[1] = 0;
        target[2] = 255;
        continue;
      }
      target[0] = UnitByte(texel[2]);
      target[1] = UnitByte(texel[1]);
      target[2] = UnitByte(texel[0]);
    }
  }
  return out;
}

}  // namespace qel::native

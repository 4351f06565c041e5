#pragma once

// Decoding of the two colour formats the diagnostics read back: 8-bit RGBA
// (DXGI 28) and half-float RGBA (DXGI 10), and the statistics over rows of
// them. Portable: the device paths read rows back and hand them here.

#include <array>
#include <cstdint>
#include <span>

namespace qel::native {

inline constexpr std::uint32_t kDiagnosticFormatRgba16Float = 10;
inline constexpr std::uint32_t kDiagnosticFormatRgba8Unorm = 28;

// IEEE half to single precision (subnormals, infinities and NaN kept).
float DiagnosticHalfToFloat(std::uint16_t half);

// Bytes of one texel: 8 for format 10, 4 for format 28, 0 for any other.
std::uint32_t DiagnosticTexelBytes(std::uint32_t format);

// Red, green, blue, alpha of the texel at `texel` (DiagnosticTexelBytes
// bytes, little-endian).
std::array<float, 4> DecodeDiagnosticTexel(std::uint32_t format, const std::uint8_t* texel);

// A multisampled colour texture the diagnostics can resolve: 2 or 4
// samples, one mip, one layer, format 10 or 28. Throws "unsupported
// multisample diagnostic color" otherwise.
void RequireMultisampleDiagnosticColor(std::uint32_t samples, std::uint32_t mip_levels, std::uint32_t array_layers,
                                       std::uint32_t format);

struct NativeHdrRange {
  std::uint64_t pixels = 0;
  std::uint64_t nonfinite = 0;
  std::array<float, 3> min{};
  std::array<float, 3> max{};
  std::array<double, 3> mean{};
  std::uint64_t above_1 = 0;
  std::uint64_t above_2 = 0;
  std::uint64_t above_4 = 0;
  std::uint64_t above_8 = 0;
  std::uint64_t negative = 0;
  std::uint32_t worst_x = 0;
  std::uint32_t worst_y = 0;
};

// The range over `height` rows of `width` texels, each row starting
// `row_pitch` bytes after the one before. The caller has checked the sizes.
NativeHdrRange MeasureHdrRangeRows(std::span<const std::uint8_t> rows, std::uint64_t row_pitch,
                                   std::uint32_t width, std::uint32_t height, std::uint32_t format);

// The first texel of half-float rows whose red, green or blue is infinite
// or NaN or, with `strict`, negative of magnitude 1 or more; false for
// none. Column and row are relative to the rows given.
bool FindInvalidHalfTexel(std::span<const std::uint8_t> rows, std::uint64_t row_pitch, std::uint32_t width,
                          std::uint32_t height, bool strict, std::uint32_t& column, std::uint32_t& row);

struct NativeDepthStats {
  std::uint64_t changed = 0;
  std::uint64_t nonfinite = 0;
  float min = 1.0f;
  float max = 0.0f;
  std::uint64_t top = 0;
  std::uint64_t middle = 0;
  std::uint64_t bottom = 0;
};

// Statistics of depth rows whose texels (4 or 8 bytes) start with a float.
NativeDepthStats MeasureDepthRows(std::span<const std::uint8_t> rows, std::uint64_t row_pitch, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t texel_bytes, float reference);

}  // namespace qel::native

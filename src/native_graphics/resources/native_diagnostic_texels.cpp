/*
 * Decodes diagnostic texels on the CPU and gathers statistics from rows of them: colour range,
 * first invalid half float, and depth changes against a reference. The scans take a row pitch and
 * trust the caller for the buffer size and format, so those must be checked beforehand. Colour
 * scans judge red, green and blue and ignore alpha.
 */
#include "native_graphics/resources/native_diagnostic_texels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qel::native {
namespace {

// Assembles the value low byte first, whatever the host's byte order.
std::uint16_t LoadU16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

float LoadF32(const std::uint8_t* bytes) {
  float value = 0.0f;
  // memcpy avoids an unaligned or aliasing read; the bytes are taken in the host's order.
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

bool AllFinite(const std::array<float, 4>& texel) {
  return std::isfinite(texel[0]) && std::isfinite(texel[1]) && std::isfinite(texel[2]);
}

}  // namespace

float DiagnosticHalfToFloat(std::uint16_t half) {
  const float sign = (half & 0x8000) ? -1.0f : 1.0f;
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  // Zeros and subnormals have no implicit leading bit: 0x0001 is 1 * 2^-24, and 0x8000 keeps its
  // sign as -0.
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31) {
    return mantissa == 0 ? sign * std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  }
  // The implicit bit is 0x400 and the bias of 15 plus 10 mantissa bits gives 25. For 0x3C00 the
  // exponent is 15, so 1024 * 2^(15 - 25) = 1.0.
  return sign * std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
}

std::uint32_t DiagnosticTexelBytes(std::uint32_t format) {
  if (format == kDiagnosticFormatRgba16Float) return 8;
  if (format == kDiagnosticFormatRgba8Unorm) return 4;
  // Zero marks an unsupported format, and callers use it as their format test.
  return 0;
}

std::array<float, 4> DecodeDiagnosticTexel(std::uint32_t format, const std::uint8_t* texel) {
  std::array<float, 4> channels{};
  for (std::size_t channel = 0; channel < 4; ++channel) {
    // Any format other than RGBA16F is decoded as four 8-bit channels, so it must have been
    // checked before.
    channels[channel] = format == kDiagnosticFormatRgba16Float
                            ? DiagnosticHalfToFloat(LoadU16(texel + channel * 2))
                            : static_cast<float>(texel[channel]) / 255.0f;
  }
  return channels;
}

void RequireMultisampleDiagnosticColor(std::uint32_t samples, std::uint32_t mip_levels, std::uint32_t array_layers,
                                       std::uint32_t format) {
  if ((samples != 2 && samples != 4) || mip_levels != 1 || array_layers != 1 || DiagnosticTexelBytes(format) == 0) {
    throw std::runtime_error("unsupported multisample diagnostic color");
  }
}

NativeHdrRange MeasureHdrRangeRows(std::span<const std::uint8_t> rows, std::uint64_t row_pitch,
                                   std::uint32_t width, std::uint32_t height, std::uint32_t format) {
  NativeHdrRange range;
  const std::uint32_t texel_bytes = DiagnosticTexelBytes(format);
  // Summed in double because a float total over millions of texels would lose the small
  // contributions.
  std::array<double, 3> sums{};
  float most_negative = 0.0f;
  range.min = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
               std::numeric_limits<float>::max()};
  // lowest() is needed here: min() is the smallest positive float and would hide an all-negative
  // maximum.
  range.max = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
               std::numeric_limits<float>::lowest()};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.data() + y * row_pitch;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<float, 4> texel = DecodeDiagnosticTexel(format, row + std::uint64_t{x} * texel_bytes);
      // A texel with any non-finite colour channel is left out of all other figures, so `pixels`
      // and `nonfinite` together make up the whole image.
      if (!AllFinite(texel)) {
        ++range.nonfinite;
        continue;
      }
      ++range.pixels;
      for (std::size_t channel = 0; channel < 3; ++channel) {
        range.min[channel] = std::min(range.min[channel], texel[channel]);
        range.max[channel] = std::max(range.max[channel], texel[channel]);
        sums[channel] += texel[channel];
      }
      const float largest = std::max({texel[0], texel[1], texel[2]});
      const float smallest = std::min({texel[0], texel[1], texel[2]});
      // The counters are cumulative: a texel whose largest channel is 5.0 adds one to above 1, 2
      // and 4, but not 8.
      range.above_1 += largest > 1.0f;
      range.above_2 += largest > 2.0f;
      range.above_4 += largest > 4.0f;
      range.above_8 += largest > 8.0f;
      if (smallest < 0.0f) {
        ++range.negative;
        // With `<=`, equal minima move the position to the last one in scan order. The position is
        // not written when no channel is negative.
        if (smallest <= most_negative) {
          most_negative = smallest;
          range.worst_x = x;
          range.worst_y = y;
        }
      }
    }
  }
  // Without a finite texel the starting limits would leak out as results and the mean would divide
  // by zero.
  if (range.pixels == 0) {
    range.min = {};
    range.max = {};
    return range;
  }
  for (std::size_t channel = 0; channel < 3; ++channel) {
    range.mean[channel] = sums[channel] / static_cast<double>(range.pixels);
  }
  return range;
}

bool FindInvalidHalfTexel(std::span<const std::uint8_t> rows, std::uint64_t row_pitch, std::uint32_t width,
                          std::uint32_t height, bool strict, std::uint32_t& column, std::uint32_t& row) {
  // Scans row by row from the top and stops at the first hit; the outputs are written only then.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* line = rows.data() + y * row_pitch;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t channel = 0; channel < 3; ++channel) {
        // Works on the raw bits, without decoding. In strict mode -1.0 (0xBC00) is reported, while
        // -0.5 (0xB800) passes.
        const std::uint16_t half = LoadU16(line + std::uint64_t{x} * 8 + channel * 2);
        // Exponent 31 is infinity or NaN; above 0xBBFF are the negative
        // values of magnitude 1.0 or more.
        if (((half >> 10) & 0x1F) == 31 || (strict && half > 0xBBFF)) {
          column = x;
          row = y;
          return true;
        }
      }
    }
  }
  return false;
}

NativeDepthStats MeasureDepthRows(std::span<const std::uint8_t> rows, std::uint64_t row_pitch, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t texel_bytes, float reference) {
  NativeDepthStats stats;
  bool any = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* line = rows.data() + y * row_pitch;
    // Splits the rows into thirds by integer division. With height 10, rows 0 to 3 give 0, rows 4
    // to 6 give 1 and rows 7 to 9 give 2.
    const std::uint64_t band = std::uint64_t{y} * 3 / height;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Depth is read from the first 4 bytes of each texel, whatever the texel size.
      const float depth = LoadF32(line + std::uint64_t{x} * texel_bytes);
      if (!std::isfinite(depth)) {
        ++stats.nonfinite;
        continue;
      }
      // The first finite depth seeds both limits, so no sentinel is needed and an image without
      // one keeps the defaults.
      stats.min = any ? std::min(stats.min, depth) : depth;
      stats.max = any ? std::max(stats.max, depth) : depth;
      any = true;
      // An exact comparison: any difference counts as changed. Each changed texel also lands in
      // one band, so the three bands add up to `changed`.
      if (depth != reference) {
        ++stats.changed;
        (band == 0 ? stats.top : band == 1 ? stats.middle : stats.bottom) += 1;
      }
    }
  }
  return stats;
}

}  // namespace qel::native

#pragma once

// Where a frame lands in a window and how it is filtered there, and the
// guest's display gamma ramp: shared by the window compositors.

#include <array>
#include <cstdint>

namespace qel::native {

// The guest's display gamma ramp, one row per channel (red, green, blue).
// Mode 0: 256 entries of 10-bit values. Any other mode: 128 pairs
// (base, delta) of 16-bit values with the low 6 bits clear.
struct NativeDisplayGamma {
  std::uint32_t mode = 0;
  std::uint16_t ramp[3][256] = {};

  // The ramp's output for an 8-bit input (mode 0) or a 10-bit input
  // (other modes); std::out_of_range for a channel above 2 or a larger input.
  std::uint32_t Lookup(std::uint32_t channel, std::uint32_t input) const;
};

// Filters of a layout, also the compositor shader's filter codes.
inline constexpr std::uint8_t kNativeDisplayFilterBilinear = 0;
inline constexpr std::uint8_t kNativeDisplayFilterNearest = 1;
inline constexpr std::uint8_t kNativeDisplayFilterArea = 2;

struct NativeDisplayLayout {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::uint8_t filter = kNativeDisplayFilterBilinear;
  std::uint32_t taps = 1;  // area taps per axis
};

// With snap the image lands on whole pixels and the filter follows the
// scale: nearest at whole factors of 2 and more, area when shrinking.
NativeDisplayLayout ComputeNativeDisplayLayout(std::uint32_t source_width, std::uint32_t source_height,
                                               std::uint32_t target_width, std::uint32_t target_height,
                                               bool letterbox, bool snap);

// The compositor's pixel-stage constant buffer `DisplayGamma` (b0).
struct NativeCompositorConstants {
  std::array<std::uint32_t, 4> gamma_mode{};  // gamma mode, filter, area taps, 0
  std::array<std::array<float, 4>, 1024> gamma_values{};
  // x, y: one window pixel in placed texture coordinates; z, w: the source
  // size in pixels (the shader cannot query it under every compiler).
  std::array<float, 4> fit_filter{};
};
static_assert(sizeof(NativeCompositorConstants) == 16416, "DisplayGamma is 16,416 bytes");

// Everything a composition records besides the objects: the viewport
// rectangle and the constant block.
struct NativeCompositorPlacement {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  NativeCompositorConstants constants;
};

// `automatic` is the host's filter choice; without it the image is one
// bilinear sample, stretched or letterboxed without rounding. Sizes must
// be non-zero.
void ComputeNativeCompositorPlacement(std::uint32_t source_width, std::uint32_t source_height,
                                      std::uint32_t target_width, std::uint32_t target_height, bool letterbox,
                                      const NativeDisplayGamma* gamma, bool automatic,
                                      NativeCompositorPlacement& placement);

}  // namespace qel::native

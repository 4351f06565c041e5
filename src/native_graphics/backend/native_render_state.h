#pragma once

// Translation of the guest's six render-state words (blend, depth, raster,
// alpha, colour write mask, scissor enable) into a value description whose
// numbers are the Direct3D 11 enumeration values. Portable: the back ends
// turn it into their own state objects.

#include <cstdint>
#include <span>

namespace qel::native {

struct NativeBlendRasterDesc {
  bool blend_enable = false;
  std::uint32_t src_color = 2;
  std::uint32_t dst_color = 1;
  std::uint32_t color_op = 1;
  std::uint32_t src_alpha = 2;
  std::uint32_t dst_alpha = 1;
  std::uint32_t alpha_op = 1;
  std::uint8_t write_mask = 15;
  std::uint8_t depth_enable = 0;
  std::uint8_t depth_write = 0;
  std::uint32_t depth_func = 1;
  std::uint32_t fill_mode = 3;
  std::uint32_t cull_mode = 1;
  std::uint8_t front_counter_clockwise = 1;
  std::uint8_t depth_clip = 1;
  std::uint8_t scissor_enable = 0;
  std::uint8_t uses_blend_factor = 0;
  std::uint8_t replicate_blend_alpha = 0;

  bool operator==(const NativeBlendRasterDesc&) const = default;
};

// The words in pipeline-description order: blend control, depth control,
// raster control, alpha control, colour write mask, scissor enable. Throws
// std::runtime_error with a fixed message for any state the native paths
// cannot express.
NativeBlendRasterDesc TranslateGuestBlendRasterState(std::span<const std::uint32_t, 6> words);

}  // namespace qel::native

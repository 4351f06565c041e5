#pragma once

// A canvas rectangle of the target (pixels) as a quad of two triangles, its
// corners in device coordinates scaled by the font draw's "Scale" constant
// and moved by its "Offset" constant through BuildNativeCanvasConstant, and
// the check of a read-back picture against the mapped rectangle.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "guest_records_ui_draws.h"
#include "kuv/byte_order.h"
#include "native_graphics/materials/native_ui_canvas_math.h"

namespace qel::native::test {

struct CanvasQuad {
  // Scaled corners, float2 each; with `offset` added unless a shader adds it.
  std::vector<std::uint8_t> scaled;
  std::vector<std::uint8_t> placed;
  std::array<float, 4> offset{};
};

inline CanvasQuad BuildCanvasQuad(const NativeGuestRect& rect, const NativeUiCanvasTransform& t, std::uint32_t width,
                                  std::uint32_t height) {
  const demo::GuestFontConstants font = demo::FontConstants(1.0f, 1.0f, 0.0f, 0.0f);
  const auto scale = BuildNativeCanvasConstant(font.scale, 1.0f, 1.0f, t, false);
  const auto offset = BuildNativeCanvasConstant(font.offset, 1.0f, 1.0f, t, true);
  const float sx = kuv::LoadBEFloat(scale.data()), sy = kuv::LoadBEFloat(scale.data() + 4);
  CanvasQuad quad;
  quad.offset = {kuv::LoadBEFloat(offset.data()), kuv::LoadBEFloat(offset.data() + 4), 0.0f, 0.0f};
  const auto x = [&](std::int32_t px) { return (2.0f * px / width - 1.0f) * sx; };
  const auto y = [&](std::int32_t py) { return (1.0f - 2.0f * py / height) * sy; };
  const std::array<float, 12> corners = {x(rect.left),  y(rect.top),    x(rect.right), y(rect.top),
                                         x(rect.right), y(rect.bottom), x(rect.left),  y(rect.top),
                                         x(rect.right), y(rect.bottom), x(rect.left),  y(rect.bottom)};
  std::array<float, 12> placed = corners;
  for (std::size_t i = 0; i < placed.size(); i += 2) {
    placed[i] += quad.offset[0];
    placed[i + 1] += quad.offset[1];
  }
  quad.scaled.resize(sizeof(corners));
  std::memcpy(quad.scaled.data(), corners.data(), sizeof(corners));
  quad.placed.resize(sizeof(placed));
  std::memcpy(quad.placed.data(), placed.data(), sizeof(placed));
  return quad;
}

// RGBA8 pixels whose red channel is full exactly inside `expected`; the
// count of pixels that disagree.
inline std::uint64_t PixelsOutsideTheRectangle(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                               std::uint32_t height, const NativeGuestRect& expected) {
  std::uint64_t wrong = 0;
  for (std::uint32_t py = 0; py < height; ++py) {
    for (std::uint32_t px = 0; px < width; ++px) {
      const bool inside = static_cast<std::int32_t>(px) >= expected.left &&
                          static_cast<std::int32_t>(px) < expected.right &&
                          static_cast<std::int32_t>(py) >= expected.top &&
                          static_cast<std::int32_t>(py) < expected.bottom;
      if ((pixels[(std::size_t{py} * width + px) * 4] == 0xFF) != inside) ++wrong;
    }
  }
  return wrong;
}

}  // namespace qel::native::test

/*
 * Scales a rectangle's edges from the guest size to the target size, left and top rounding down,
 * right and bottom up. At a scale of 1.5, an edge at 101 gives 151.5, so 151 as left but 152 as
 * right.
 */
#include "native_graphics/materials/native_guest_rect_scale.h"

#include <algorithm>
#include <cmath>

namespace qel::native {
namespace {

std::int32_t ScaleEdge(std::int32_t value, double scale, bool round_up, std::uint32_t limit) {
  const double scaled = static_cast<double>(value) * scale;
  const double nearest = std::round(scaled);
  // Without the snap, floating-point noise could push a right edge of 300.0000000001 up to 301.
  double edge = std::abs(scaled - nearest) < 1e-6 ? nearest : (round_up ? std::ceil(scaled) : std::floor(scaled));
  edge = std::clamp(edge, 0.0, static_cast<double>(limit));
  return static_cast<std::int32_t>(edge);
}

}  // namespace

NativeGuestRect ScaleGuestRectToNative(const NativeGuestRect& rect, const std::array<std::uint32_t, 4>& sizes) {
  const auto [tw, th, gw, gh] = sizes;
  if (tw == 0 || th == 0 || gw == 0 || gh == 0 || (tw == gw && th == gh)) return rect;
  const double sx = static_cast<double>(tw) / gw;
  const double sy = static_cast<double>(th) / gh;
  NativeGuestRect out{ScaleEdge(rect.left, sx, false, tw), ScaleEdge(rect.top, sy, false, th),
                      ScaleEdge(rect.right, sx, true, tw), ScaleEdge(rect.bottom, sy, true, th)};
  // An inverted input is still inverted after scaling; raising right to left gives it zero width.
  out.right = std::max(out.right, out.left);
  out.bottom = std::max(out.bottom, out.top);
  return out;
}

}  // namespace qel::native

/*
 * Builds a viewport and its scissor from an integer rectangle and a depth range, and can later
 * scale that scissor. Both makers go through one builder and differ only over a reversed depth
 * range: one swaps the ends and records it, the other throws. Scaling works on the finished
 * record, changing the scissor and leaving the viewport rectangle as it was.
 */
#include "native_graphics/backend/native_viewport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qel::native {
namespace {

// Exclusive: a right or bottom edge of 0x7FFF passes and 0x8000 is refused.
constexpr std::uint64_t kViewportCoordinateLimit = 0x8000;

[[noreturn]] void RefuseBounds() { throw std::runtime_error("unsupported native viewport bounds/depth range"); }

// Does not compare the two values with each other. Callers put them in order first, and then a
// floor on the smaller and a ceiling on the larger bound both.
bool DepthRangeValid(float min_depth, float max_depth) {
  return std::isfinite(min_depth) && std::isfinite(max_depth) && min_depth >= 0.0f && max_depth <= 1.0f;
}

NativeViewport BuildViewport(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                             float min_depth, float max_depth, bool clip, const NativeBackendScissor& clip_rect) {
  // Added in 64 bits because a 32-bit sum could wrap past the check: x 0xFFFFFFFF with width 2
  // would come out as 1.
  const std::uint64_t right = std::uint64_t{x} + width;
  const std::uint64_t bottom = std::uint64_t{y} + height;
  if (right >= kViewportCoordinateLimit || bottom >= kViewportCoordinateLimit) {
    RefuseBounds();
  }
  if (!DepthRangeValid(min_depth, max_depth)) {
    RefuseBounds();
  }
  NativeViewport result;
  result.viewport.x = static_cast<float>(x);
  result.viewport.y = static_cast<float>(y);
  result.viewport.width = static_cast<float>(width);
  result.viewport.height = static_cast<float>(height);
  result.viewport.min_depth = min_depth;
  result.viewport.max_depth = max_depth;
  // All four values are below 0x8000 after the bounds check.
  result.scissor.left = static_cast<std::int32_t>(x);
  result.scissor.top = static_cast<std::int32_t>(y);
  result.scissor.right = static_cast<std::int32_t>(right);
  result.scissor.bottom = static_cast<std::int32_t>(bottom);
  if (clip) {
    NativeBackendScissor& s = result.scissor;
    s.left = std::max(s.left, clip_rect.left);
    s.top = std::max(s.top, clip_rect.top);
    s.right = std::min(s.right, clip_rect.right);
    s.bottom = std::min(s.bottom, clip_rect.bottom);
    // A clip that misses the rectangle leaves crossed edges, such as left 200 and right 100, so
    // every empty result is reduced to one all-zero form.
    if (s.left >= s.right || s.top >= s.bottom) {
      s = NativeBackendScissor{0, 0, 0, 0};
    }
  }
  return result;
}

// Zero and negative scales are refused too, so scaling cannot collapse or swap the edges by
// itself.
bool ScaleValid(float scale) { return std::isfinite(scale) && scale > 0.0f; }

// Saturates instead of converting out of range: the viewport is a plain
// record and need not come from MakeNativeViewport.
std::int32_t ToScissorCoordinate(double value) {
  // A NaN would pass through the min and max below unchanged, and converting it to an integer is
  // undefined.
  if (std::isnan(value)) {
    return 0;
  }
  constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::min(std::max(value, kLowest), kHighest));
}

struct ScaledSpan {
  std::int32_t low = 0;
  std::int32_t high = 0;
};

// One direction of the scissor: scale about origin, clamp to the viewport's
// extent, round outwards; an empty span stays empty.
ScaledSpan ScaleSpan(std::int32_t low, std::int32_t high, double start, double extent, double origin, double scale) {
  // With start 0, extent 100, origin 50 and scale 0.5, the span 10 to 21 lands on 30 and 35.5 and
  // becomes 30 to 36. With scale 2 both edges fall below 0 and clamp to an empty span at 0.
  const double limit_low = start;
  const double limit_high = start + extent;
  const auto place = [&](std::int32_t edge) {
    const double scaled = origin + (static_cast<double>(edge) - origin) * scale;
    return std::min(std::max(scaled, limit_low), limit_high);
  };
  ScaledSpan result;
  result.low = ToScissorCoordinate(std::floor(place(low)));
  result.high = ToScissorCoordinate(std::ceil(place(high)));
  // Rounding outwards would otherwise give an empty span a pixel: both edges at 5.5 would become 5
  // and 6.
  if (high <= low) {
    result.high = result.low;
  }
  return result;
}

}  // namespace

NativeViewport MakeNativeViewport(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                  float depth_a, float depth_b, bool clip, const NativeBackendScissor& clip_rect) {
  // Depths 1 and 0 are built as 0 to 1 with the flag set; equal depths do not count as inverted. A
  // NaN compares false here and is refused by the builder's range check.
  const bool inverted = depth_b < depth_a;
  NativeViewport result =
      BuildViewport(x, y, width, height, inverted ? depth_b : depth_a, inverted ? depth_a : depth_b, clip, clip_rect);
  result.depth_inverted = inverted;
  return result;
}

NativeViewport MakeNativeViewportStrict(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                        float depth_a, float depth_b, bool clip,
                                        const NativeBackendScissor& clip_rect) {
  if (depth_a > depth_b) {
    RefuseBounds();
  }
  return BuildViewport(x, y, width, height, depth_a, depth_b, clip, clip_rect);
}

// Changes the caller's record and also returns a copy of it, so a second call scales the already
// scaled scissor. Invalid scales throw before anything is changed.
NativeViewport ScaleCanvasScissor(NativeViewport& viewport, float scale_x, float scale_y, bool about_centre) {
  if (!ScaleValid(scale_x) || !ScaleValid(scale_y)) {
    throw std::runtime_error("invalid native canvas scissor scale");
  }
  // At exactly 1 the scissor is returned untouched, without being clamped to the viewport.
  if (scale_x == 1.0f && scale_y == 1.0f) {
    return viewport;
  }
  const double x = viewport.viewport.x;
  const double y = viewport.viewport.y;
  const double width = viewport.viewport.width;
  const double height = viewport.viewport.height;
  // For x 100 and width 200 the centre is 200, so a scissor of 100 to 300 at scale 0.5 becomes 150
  // to 250; about the left edge it becomes 100 to 200.
  const double origin_x = about_centre ? x + width * 0.5 : x;
  const double origin_y = about_centre ? y + height * 0.5 : y;

  NativeBackendScissor& s = viewport.scissor;
  const ScaledSpan horizontal = ScaleSpan(s.left, s.right, x, width, origin_x, scale_x);
  const ScaledSpan vertical = ScaleSpan(s.top, s.bottom, y, height, origin_y, scale_y);
  s = NativeBackendScissor{horizontal.low, vertical.low, horizontal.high, vertical.high};
  return viewport;
}

}  // namespace qel::native

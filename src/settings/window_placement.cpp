/*
 * Clamps each axis of a window's origin on its own, so a correction along x leaves y alone.
 */
#include "settings/window_placement.h"

#include <algorithm>

namespace qel {
namespace {

std::int32_t KeepInside(std::int32_t at, std::int32_t size, std::int32_t low, std::int32_t high) {
  // 64-bit: a huge size must not wrap.
  const std::int64_t last = std::max<std::int64_t>(low, std::int64_t{high} - size);
  // With low 0, high 1920 and size 800, last is 1120, so 1500 becomes 1120.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(at, low, last));
}

}  // namespace

ScreenPoint KeepWindowOnDisplay(ScreenPoint origin, std::int32_t width, std::int32_t height, const ScreenRect& work) {
  return {KeepInside(origin.x, width, work.left, work.right), KeepInside(origin.y, height, work.top, work.bottom)};
}

}  // namespace qel

#pragma once

// Where a resized window goes so that it stays on its display. Portable.

#include <cstdint>

namespace qel {

struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The origin for a window of `width` x `height` (frame included) that was
// at `origin`: moved only as far as needed to lie inside `work` (the
// display's area without its task bar); one larger than the area starts at
// its top left.
ScreenPoint KeepWindowOnDisplay(ScreenPoint origin, std::int32_t width, std::int32_t height, const ScreenRect& work);

}  // namespace qel

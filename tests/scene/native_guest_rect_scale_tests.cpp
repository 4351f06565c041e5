/*
 * Runs ScaleGuestRectToNative over a table of rectangles and sizes and compares whole results, so
 * each row fixes the scaling, the rounding direction and the clamping of all four edges together.
 */
#include "native_graphics/materials/native_guest_rect_scale.h"

#include <gtest/gtest.h>

namespace qel::native {
namespace {

TEST(NativeGuestRectScaleTest, ScalesSnapsGrowsOutwardsAndClamps) {
  struct Case {
    const char* name;
    NativeGuestRect rect;
    // Target width and height, then source width and height. {1280, 720, 640, 360} scales by 1280
    // / 640 = 2, so left 10 becomes 20 and bottom 70 becomes 140. A zero target width or equal
    // sizes give the rectangle back untouched, without clamping.
    std::array<std::uint32_t, 4> sizes;
    NativeGuestRect expected;
  };
  const Case cases[] = {
      {"double", {10, 20, 110, 70}, {1280, 720, 640, 360}, {20, 40, 220, 140}},
      {"same size", {10, 20, 110, 70}, {640, 360, 640, 360}, {10, 20, 110, 70}},
      {"a zero size", {10, 20, 110, 70}, {0, 720, 640, 360}, {10, 20, 110, 70}},
      // 1280 / 960: 1 -> 1.333 (down), 2 -> 2.667 (up).
      {"grows outwards", {1, 1, 2, 2}, {1280, 720, 960, 540}, {1, 1, 3, 3}},
      {"clamped", {-5, -5, 700, 400}, {1280, 720, 640, 360}, {0, 0, 1280, 720}},
      {"inverted collapses", {100, 100, 50, 50}, {1280, 720, 640, 360}, {200, 200, 200, 200}},
      {"720p to 1080p, whole target", {0, 0, 1280, 720}, {1920, 1080, 1280, 720}, {0, 0, 1920, 1080}},
      // 1.5 rounds down on the left and top, 4.5 up on the right and bottom.
      {"720p to 1080p, halves", {1, 1, 3, 3}, {1920, 1080, 1280, 720}, {1, 1, 5, 5}},
      {"720p to 1080p, zero width", {10, 20, 10, 30}, {1920, 1080, 1280, 720}, {15, 30, 15, 45}},
      {"equal sizes, outside the target", {-50, -40, 5000, 3000}, {1280, 720, 1280, 720}, {-50, -40, 5000, 3000}},
      {"720p to 1080p, clamped", {-1, -1, 1281, 721}, {1920, 1080, 1280, 720}, {0, 0, 1920, 1080}},
  };
  // The row name is streamed because a failure in the loop would not otherwise tell which row it
  // came from.
  for (const Case& c : cases) EXPECT_EQ(ScaleGuestRectToNative(c.rect, c.sizes), c.expected) << c.name;
}

}  // namespace
}  // namespace qel::native

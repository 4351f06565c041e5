#include "native_graphics/materials/native_guest_rect_scale.h"

#include <gtest/gtest.h>

namespace qel::native {
namespace {

TEST(NativeGuestRectScaleTest, ScalesSnapsGrowsOutwardsAndClamps) {
  struct Case {
    const char* name;
    NativeGuestRect rect;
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
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleGuestRectToNative(c.rect, c.sizes), c.expected) << c.name;
}

}  // namespace
}  // namespace qel::native

#include "settings/window_placement.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// A 1600 x 1000 display with a 40-pixel task bar at the bottom.
constexpr ScreenRect kWork{0, 0, 1600, 960};

TEST(KeepWindowOnDisplay, MovesOnlyAsFarAsTheWindowRunsOff) {
  const struct {
    ScreenPoint origin;
    std::int32_t width;
    std::int32_t height;
    ScreenPoint placed;
  } cases[] = {
      {{100, 50}, 1296, 759, {100, 50}},     // fits where it is
      {{400, 300}, 1296, 759, {304, 201}},   // grown past the right and bottom edges
      {{-30, -10}, 800, 600, {0, 0}},        // partly above and left of the display
      {{200, 100}, 2576, 1479, {0, 0}},      // larger than the display: its top left
      {{1700, 500}, 800, 600, {800, 360}},   // on no display at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeepWindowOnDisplay(c.origin, c.width, c.height, kWork), c.placed) << c.origin.x << "," << c.origin.y;
  }
  const ScreenRect second{1600, 0, 3520, 1040};
  EXPECT_EQ(KeepWindowOnDisplay({3000, 500}, 1296, 759, second), (ScreenPoint{2224, 281}));
}

}  // namespace
}  // namespace qel

/*
 * Checks how a window's pixel height, the display height and the menu size option become an
 * interface scale and a pixel ratio, including zero, NaN and unreadable input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui_style/ui_scale.h"

namespace qel {
namespace {

TEST(UiScale, OneRuleForEveryWindow) {
  struct Case {
    float pixels;
    float display;
    double menu;
    float scale;
    float ratio;
  };
  // At 720 the height gives 720 / 1080 = 0.67, raised to 0.75; 5000 / 1080 = 4.63 is lowered to 4.
  // With 2160 pixels on a 1080 display the ratio is 2 and the scale stays 1.
  const Case cases[] = {
      {1080, 1080, 1.0, 1.0f, 1.0f},   {2160, 2160, 3.0, 4.0f, 1.0f},  {600, 600, 1.0, 0.75f, 1.0f},
      {720, 720, 1.0, 0.75f, 1.0f},    {5000, 5000, 1.0, 4.0f, 1.0f},  {1080, 1080, 0.1, 0.5f, 1.0f},
      {2160, 1080, 1.0, 1.0f, 2.0f},   {0, 1080, 1.0, 1.0f, 1.0f},     {0, 0, 1.0, 1.0f, 1.0f},
      {1080, 1080, std::numeric_limits<double>::quiet_NaN(), 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    const UiScalePair pair = ComputeUiScale(c.pixels, c.display, c.menu);
    EXPECT_FLOAT_EQ(pair.ui_scale, c.scale) << c.pixels << " " << c.display << " " << c.menu;
    EXPECT_FLOAT_EQ(pair.pixel_ratio, c.ratio) << c.pixels << " " << c.display;
  }
}

TEST(UiScale, TheMenuSizeOptionAsText) {
  struct Case {
    const char* text;
    double menu;
  };
  // Trailing text as in "2x" rejects the whole value. Numbers pass unlimited; ComputeUiScale
  // applies the limits.
  const Case cases[] = {{"", 1.0}, {"1.5", 1.5}, {"3", 3.0}, {"0.1", 0.1}, {"abc", 1.0}, {"2x", 1.0}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(MenuScaleFromText(c.text), c.menu) << c.text;
  }
  // Out-of-range sizes act as the nearest limit.
  EXPECT_FLOAT_EQ(ComputeUiScale(1080, 1080, MenuScaleFromText("3")).ui_scale, 2.0f);
  EXPECT_FLOAT_EQ(ComputeUiScale(1080, 1080, MenuScaleFromText("0.1")).ui_scale, 0.5f);
}

}  // namespace
}  // namespace qel

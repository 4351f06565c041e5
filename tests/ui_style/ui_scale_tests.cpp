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

}  // namespace
}  // namespace qel

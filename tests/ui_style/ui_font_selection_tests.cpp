#include "ui_style/ui_font_selection.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(UiFontSelection, PicksTheSmallestFontThatCoversThePixelSize) {
  struct Case {
    UiTextRole role;
    UiScalePair scale;
    UiFontChoice expected;
  };
  const Case cases[] = {
      // 17.46 pixels: the 18 body font.
      {UiTextRole::Body, {1.0f, 1.0f}, {false, 1, 18.0f}},
      {UiTextRole::Heading, {1.0f, 1.0f}, {true, 1, 22.0f}},
      {UiTextRole::Title, {1.0f, 1.0f}, {true, 2, 30.0f}},
      // 14.55 pixels is over 14.
      {UiTextRole::Small, {1.0f, 1.0f}, {false, 1, 15.0f}},
      // Beyond the largest font: it is scaled up.
      {UiTextRole::Title, {4.0f, 1.0f}, {true, 4, 120.0f}},
      {UiTextRole::Body, {4.0f, 1.0f}, {false, 3, 72.0f}},
      // The pixel ratio counts for the font but not for the size in units.
      {UiTextRole::Small, {1.0f, 0.9f}, {false, 0, 15.0f}},
      {UiTextRole::Heading, {1.0f, 1.5f}, {true, 3, 22.0f}},
      {UiTextRole::Body, {1.0f, 2.0f}, {false, 3, 18.0f}},
      // An unknown role: title size from the body set.
      {static_cast<UiTextRole>(7), {1.0f, 1.0f}, {false, 3, 30.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "role " << static_cast<int>(c.role) << " scale " << c.scale.ui_scale << " ratio "
                                    << c.scale.pixel_ratio);
    const UiFontChoice choice = SelectUiFont(c.role, c.scale);
    EXPECT_EQ(choice.heading, c.expected.heading);
    EXPECT_EQ(choice.index, c.expected.index);
    EXPECT_FLOAT_EQ(choice.size, c.expected.size);
  }
}

}  // namespace
}  // namespace qel

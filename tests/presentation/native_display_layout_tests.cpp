/*
 * Checks the arithmetic that places a source image in a target and applies a display gamma ramp.
 * ComputeNativeDisplayLayout chooses rectangle, filter and taps; NativeDisplayGamma::Lookup turns
 * a channel and an input into a ramp value; ComputeNativeCompositorPlacement delivers both kinds
 * of result as a rectangle plus constants. The tests are mostly tables of inputs with results
 * worked out by hand, and 1280 x 720 into 1000 x 1000 appears in both placement tests so that
 * their results can be compared.
 */
#include "native_graphics/presentation/native_display_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace qel::native {
namespace {

// Letterboxing takes the smaller of the two ratios. For 1280 x 720 into 1000 x 1000 these are
// 0.78125 and about 1.39, which gives 1000 x 562.5 and y = (1000 - 562.5) / 2 = 218.75. Snapping
// rounds the height to 563 first, so y starts from 218.5 and becomes 218.
TEST(NativeDisplayLayoutTest, PlacesAndFiltersLikeTheScaleSays) {
  // The expected layout lists x, y, width, height, filter and taps. Shrinking 3840 to 1280 is a
  // ratio of 3 and gives 3 taps; 3840 to 800 is 4.8 and is held at 4; 1280 to 1000 is 1.28 and
  // gives 2.
  struct Case {
    std::uint32_t sw, sh, tw, th;
    bool letterbox, snap;
    NativeDisplayLayout expected;
  };
  const Case cases[] = {
      // Scale 2 exactly: whole pixels replicated.
      {1280, 720, 2560, 1440, true, true, {0.0f, 0.0f, 2560.0f, 1440.0f, kNativeDisplayFilterNearest, 1}},
      // Scale 1.5 letterboxed vertically, bilinear.
      {1280, 720, 1920, 1200, true, true, {0.0f, 60.0f, 1920.0f, 1080.0f, kNativeDisplayFilterBilinear, 1}},
      // Shrinking: the area filter with taps for the ratio, 2 to 4.
      {3840, 2160, 1920, 1080, true, true, {0.0f, 0.0f, 1920.0f, 1080.0f, kNativeDisplayFilterArea, 2}},
      {3840, 2160, 1280, 720, true, true, {0.0f, 0.0f, 1280.0f, 720.0f, kNativeDisplayFilterArea, 3}},
      {3840, 2160, 800, 450, true, true, {0.0f, 0.0f, 800.0f, 450.0f, kNativeDisplayFilterArea, 4}},
      {3840, 2160, 1280, 720, false, true, {0.0f, 0.0f, 1280.0f, 720.0f, kNativeDisplayFilterArea, 3}},
      // Snapped: height rounded to 563, y floored from 218.5.
      {1280, 720, 1000, 1000, true, true, {0.0f, 218.0f, 1000.0f, 563.0f, kNativeDisplayFilterArea, 2}},
      // Not snapped: exact rectangle, default filter.
      {1280, 720, 1000, 1000, true, false, {0.0f, 218.75f, 1000.0f, 562.5f, kNativeDisplayFilterBilinear, 1}},
      // Not letterboxed: the whole target.
      {1280, 720, 1000, 1000, false, false, {0.0f, 0.0f, 1000.0f, 1000.0f, kNativeDisplayFilterBilinear, 1}},
      // Scale 1: bilinear; any zero size: the default layout.
      {1280, 720, 1280, 720, true, true, {0.0f, 0.0f, 1280.0f, 720.0f, kNativeDisplayFilterBilinear, 1}},
      {0, 720, 1280, 720, true, true, {}},
      {1280, 720, 1280, 0, true, true, {}},
  };
  for (const Case& c : cases) {
    const NativeDisplayLayout layout = ComputeNativeDisplayLayout(c.sw, c.sh, c.tw, c.th, c.letterbox, c.snap);
    const std::string name = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " into " + std::to_string(c.tw) +
                             "x" + std::to_string(c.th) + (c.letterbox ? " letterbox" : "") +
                             (c.snap ? " snap" : "");
    EXPECT_FLOAT_EQ(layout.x, c.expected.x) << name;
    EXPECT_FLOAT_EQ(layout.y, c.expected.y) << name;
    EXPECT_FLOAT_EQ(layout.width, c.expected.width) << name;
    EXPECT_FLOAT_EQ(layout.height, c.expected.height) << name;
    EXPECT_EQ(layout.filter, c.expected.filter) << name;
    EXPECT_EQ(layout.taps, c.expected.taps) << name;
  }
}

// Mode 1 stores 128 pairs of base and delta side by side in the 256 entries. Bases rise by 512 up
// to 65024, which still fits 16 bits. The deltas are 64, 128 and 192, so a lookup in the wrong
// channel shows wherever the low three input bits are not 0.
NativeDisplayGamma PiecewiseRamp() {
  NativeDisplayGamma gamma;
  gamma.mode = 1;
  for (std::uint32_t channel = 0; channel < 3; ++channel) {
    for (std::uint32_t pair = 0; pair < 128; ++pair) {
      gamma.ramp[channel][2 * pair] = static_cast<std::uint16_t>(pair * 512);
      gamma.ramp[channel][2 * pair + 1] = static_cast<std::uint16_t>(64 * (channel + 1));
    }
  }
  return gamma;
}

TEST(NativeDisplayGammaTest, LooksUpTableAndPiecewiseRamps) {
  // The default mode indexes the 256 entries directly. One channel rises, one falls and one is
  // constant, so mixed-up channels give different values.
  NativeDisplayGamma table;
  for (std::uint32_t i = 0; i < 256; ++i) {
    table.ramp[0][i] = static_cast<std::uint16_t>(i * 4);
    table.ramp[1][i] = static_cast<std::uint16_t>(1023 - i * 4);
    table.ramp[2][i] = 7;
  }
  const NativeDisplayGamma piecewise = PiecewiseRamp();
  struct Case {
    const NativeDisplayGamma* gamma;
    std::uint32_t channel, input, expected;
  };
  // Piecewise input 13 is pair 13 >> 3 = 1 with remainder 5, so 512 + (64 x 5 >> 3) = 552. The
  // last input, 1023, uses pair 127 with remainder 7: 65024 + 168 = 65192.
  const Case cases[] = {
      {&table, 0, 0, 0},
      {&table, 0, 255, 1020},
      {&table, 1, 1, 1019},
      {&table, 2, 128, 7},
      // base + (delta x (input & 7)) >> 3
      {&piecewise, 0, 0, 0},
      {&piecewise, 0, 8, 512},
      {&piecewise, 0, 13, 512 + ((64 * 5) >> 3)},
      {&piecewise, 2, 1023, 127 * 512 + ((192 * 7) >> 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.gamma->Lookup(c.channel, c.input), c.expected) << "mode " << c.gamma->mode << " input " << c.input;
  }

  struct Refusal {
    const NativeDisplayGamma* gamma;
    std::uint32_t channel, input;
    const char* text;
  };
  // Each row has one bad argument, the first value past its range, so the message tells which
  // check refused it. The input limit depends on the mode: 255 for the table, 1023 for the
  // piecewise ramp.
  const Refusal refusals[] = {
      {&table, 3, 0, "display gamma channel"},
      {&table, 0, 256, "8-bit display gamma input"},
      {&piecewise, 3, 0, "display gamma channel"},
      {&piecewise, 1, 1024, "10-bit display gamma input"},
  };
  for (const Refusal& r : refusals) {
    try {
      r.gamma->Lookup(r.channel, r.input);
      ADD_FAILURE() << r.text << ": no error";
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), r.text);
    }
  }
}

TEST(NativeCompositorPlacementTest, FillsTheGammaTableForTheRampsMode) {
  // Kept on the heap because the constants hold at least 1024 gamma entries of four floats, 16 KB.
  auto placement = std::make_unique<NativeCompositorPlacement>();
  NativeDisplayGamma table;
  for (std::uint32_t i = 0; i < 256; ++i) {
    table.ramp[0][i] = static_cast<std::uint16_t>(i * 4);
    table.ramp[1][i] = 1023;
    table.ramp[2][i] = 0;
  }
  // Source and target are both 4 x 4, so placement plays no part and the gamma table is what is
  // tested.
  ComputeNativeCompositorPlacement(4, 4, 4, 4, false, &table, false, *placement);
  const NativeCompositorConstants& constants = placement->constants;
  // The constant is the ramp's mode plus one, which leaves 0 to mean that there is no ramp.
  EXPECT_EQ(constants.gamma_mode[0], 1u);
  // Table entries are scaled by 1023, so 255 x 4 = 1020 stays just below 1.
  EXPECT_FLOAT_EQ(constants.gamma_values[255][0], 1020.0f / 1023.0f);
  EXPECT_FLOAT_EQ(constants.gamma_values[10][1], 1.0f);
  EXPECT_FLOAT_EQ(constants.gamma_values[10][2], 0.0f);
  // Only 256 entries in mode 0; w stays 0.
  EXPECT_FLOAT_EQ(constants.gamma_values[256][0], 0.0f);
  EXPECT_FLOAT_EQ(constants.gamma_values[255][3], 0.0f);

  // A piecewise ramp past 65472 is clamped to 1.
  NativeDisplayGamma piecewise = PiecewiseRamp();
  // Input 1023 reads this last pair with remainder 7: 65472 + (65472 x 7 >> 3) = 122760, far above
  // the divisor 65472.
  piecewise.ramp[0][254] = 65472;
  piecewise.ramp[0][255] = 65472;
  ComputeNativeCompositorPlacement(4, 4, 4, 4, false, &piecewise, false, *placement);
  EXPECT_EQ(placement->constants.gamma_mode[0], 2u);
  EXPECT_FLOAT_EQ(placement->constants.gamma_values[1023][0], 1.0f);
  // Input 8 is pair 1 with remainder 0, so the value is the base, 512, and the delta adds nothing.
  EXPECT_FLOAT_EQ(placement->constants.gamma_values[8][2], 512.0f / 65472.0f);

  // The same object is used again on purpose: entry 8 held a value after the call before, and a
  // call without a ramp has to clear it.
  ComputeNativeCompositorPlacement(4, 4, 4, 4, false, nullptr, false, *placement);
  EXPECT_EQ(placement->constants.gamma_mode[0], 0u);
  EXPECT_FLOAT_EQ(placement->constants.gamma_values[8][2], 0.0f);
}

// Without the automatic choice the rectangle stays exact and filter, taps and fit sizes are 0.
// With it, the rectangle and taps equal those of the snapped layout above, and the first two fit
// values are one divided by the width and height of the placed image.
TEST(NativeCompositorPlacementTest, PlacesByTheHostsFilterChoice) {
  struct Case {
    bool letterbox, automatic;
    float x, y, width, height;
    std::uint32_t filter, taps;
    float fit_x, fit_y;
  };
  const Case cases[] = {
      {true, false, 0.0f, 218.75f, 1000.0f, 562.5f, 0, 0, 0.0f, 0.0f},
      {false, false, 0.0f, 0.0f, 1000.0f, 1000.0f, 0, 0, 0.0f, 0.0f},
      {true, true, 0.0f, 218.0f, 1000.0f, 563.0f, 2, 2, 1.0f / 1000.0f, 1.0f / 563.0f},
  };
  auto placement = std::make_unique<NativeCompositorPlacement>();
  for (const Case& c : cases) {
    ComputeNativeCompositorPlacement(1280, 720, 1000, 1000, c.letterbox, nullptr, c.automatic, *placement);
    EXPECT_FLOAT_EQ(placement->x, c.x);
    EXPECT_FLOAT_EQ(placement->y, c.y);
    EXPECT_FLOAT_EQ(placement->width, c.width);
    EXPECT_FLOAT_EQ(placement->height, c.height);
    EXPECT_EQ(placement->constants.gamma_mode[1], c.filter);
    EXPECT_EQ(placement->constants.gamma_mode[2], c.taps);
    EXPECT_FLOAT_EQ(placement->constants.fit_filter[0], c.fit_x);
    EXPECT_FLOAT_EQ(placement->constants.fit_filter[1], c.fit_y);
    EXPECT_EQ(placement->constants.gamma_mode[3], 0u);
    // The source size is passed on in every row, whichever filter is chosen.
    EXPECT_FLOAT_EQ(placement->constants.fit_filter[2], 1280.0f);
    EXPECT_FLOAT_EQ(placement->constants.fit_filter[3], 720.0f);
  }
}

}  // namespace
}  // namespace qel::native

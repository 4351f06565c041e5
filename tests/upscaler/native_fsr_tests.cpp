/*
 * Checks the calculations behind FSR, mostly as tables of input and expected output with no
 * graphics device involved. They build on each other: a mode gives the render size, its ratio to
 * the display size gives the mip bias and the number of jitter phases, and the jitter shifts the
 * projection matrix. Camera planes are read back from such a matrix and become part of the key
 * that decides when the history must be reset. The history update also stores the key it is given,
 * so its result depends on the calls before it.
 */
#include "native_graphics/upscaler/native_fsr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace qel::native {
namespace {

TEST(NativeFsrModes, ParseIsExactAndCaseSensitive) {
  // Empty text means off, while an unknown text gives no value, so a caller can tell a typing
  // error from a wish to turn FSR off. Case and a trailing space both matter.
  const struct {
    const char* text;
    std::optional<NativeFsrMode> mode;
  } cases[] = {
      {"", NativeFsrMode::Off},
      {"off", NativeFsrMode::Off},
      {"native_aa", NativeFsrMode::NativeAa},
      {"quality", NativeFsrMode::Quality},
      {"balanced", NativeFsrMode::Balanced},
      {"performance", NativeFsrMode::Performance},
      {"ultra_performance", NativeFsrMode::UltraPerformance},
      {"Quality", std::nullopt},
      {"quality ", std::nullopt},
      {"ultra", std::nullopt},
  };
  for (const auto& row : cases) EXPECT_EQ(ParseNativeFsrMode(row.text), row.mode) << '"' << row.text << '"';
}

TEST(NativeFsrModes, NamesScalesAndQualityModes) {
  const struct {
    // A plain number, so that values outside the enum can be tested. For 6 and 0xFFFFFFFF the name
    // is "unknown" and the scale stays 1, which leaves the size unchanged.
    std::uint32_t mode;
    const char* name;
    float scale;
    std::uint32_t quality;
  } cases[] = {
      {0, "off", 1.0f, 0},         {1, "native_aa", 1.0f, 0},   {2, "quality", 1.5f, 1},
      {3, "balanced", 1.7f, 2},    {4, "performance", 2.0f, 3}, {5, "ultra_performance", 3.0f, 4},
      {6, "unknown", 1.0f, 0},     {0xFFFFFFFFu, "unknown", 1.0f, 0},
  };
  for (const auto& row : cases) {
    const auto mode = static_cast<NativeFsrMode>(row.mode);
    EXPECT_EQ(NativeFsrModeName(mode), row.name) << row.mode;
    EXPECT_EQ(NativeFsrScaleFactor(mode), row.scale) << row.mode;
    EXPECT_EQ(NativeFsrQualityMode(mode), row.quality) << row.mode;
  }
}

TEST(NativeFsrModes, RenderSizes) {
  using M = NativeFsrMode;
  // Sizes are divided by the scale and cut: 1920 / 1.7 is 1129.4, giving 1129. A side that would
  // fall to 0 is raised to 1, as 1 / 3 shows, but a side that is 0 already stays 0.
  const struct {
    M mode;
    std::uint32_t width, height, render_width, render_height;
  } cases[] = {
      {M::Off, 1920, 1080, 1920, 1080},        {M::NativeAa, 1920, 1080, 1920, 1080},
      {M::Quality, 1920, 1080, 1280, 720},     {M::Balanced, 1920, 1080, 1129, 635},
      {M::Performance, 1920, 1080, 960, 540},  {M::UltraPerformance, 1920, 1080, 640, 360},
      {M::Quality, 0, 1080, 0, 720},           {M::UltraPerformance, 1, 1, 1, 1},
  };
  for (const auto& row : cases) {
    const auto [width, height] = NativeFsrRenderSize(row.mode, row.width, row.height);
    EXPECT_EQ(width, row.render_width) << NativeFsrModeName(row.mode) << ' ' << row.width;
    EXPECT_EQ(height, row.render_height) << NativeFsrModeName(row.mode) << ' ' << row.height;
  }
}

TEST(NativeFsrModes, MipBiasAndPhaseCounts) {
  // The bias is log2(render / display) - 1 in steps of 1/32: 960 / 1920 gives -2, stored as -64,
  // and 1280 / 1920 gives -1.585, rounded to -51. The phase count is 8 times the squared ratio, so
  // a ratio of 2 gives 32. Equal sizes or a zero size give bias 0 and 8 phases.
  const struct {
    std::uint32_t render, display;
    std::int32_t bias, phases;
  } cases[] = {
      {1280, 1920, -51, 18}, {960, 1920, -64, 32}, {640, 1920, -83, 72},
      {1920, 1920, 0, 8},    {0, 1920, 0, 8},      {1920, 0, 0, 8},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(NativeFsrMipBiasFixed(row.render, row.display), row.bias) << row.render << '/' << row.display;
    EXPECT_EQ(NativeFsrJitterPhaseCount(row.render, row.display), row.phases) << row.render << '/' << row.display;
  }
  // log2(1 / 65536) - 1 is -17, or -544 in steps of 1/32, which lies below the lowest value the
  // field can hold.
  EXPECT_EQ(NativeFsrMipBiasFixed(1, 65536), -512) << "clamped to a signed 10-bit value";
  EXPECT_FLOAT_EQ(NativeFsrMipBias(960, 1920), -2.0f);
  // A render size above the display size needs no sharper mips, so the bias is 0 and not positive.
  EXPECT_EQ(NativeFsrMipBias(2000, 1920), 0.0f);
}

// The order of the arguments is the order of precedence: with several flags set the first is
// named, and null means that nothing blocks FSR.
TEST(NativeFsrModes, BlockingAlternateNamesTheFirstSetFlag) {
  EXPECT_STREQ(NativeFsrBlockingAlternate(true, true, true), "qel_native_ab_alternate");
  EXPECT_STREQ(NativeFsrBlockingAlternate(false, true, true), "qel_native_reuse_off_alternate");
  EXPECT_STREQ(NativeFsrBlockingAlternate(false, false, true), "qel_native_shadow_render");
  EXPECT_EQ(NativeFsrBlockingAlternate(false, false, false), nullptr);
}

TEST(NativeFsrJitter, HaltonSequenceAndPhases) {
  EXPECT_EQ(NativeFsrHalton(0, 2), 0.0f);
  EXPECT_EQ(NativeFsrHalton(-3, 2), 0.0f);
  // 3 is 11 in binary; mirrored behind the point this is 1/2 + 1/4.
  EXPECT_FLOAT_EQ(NativeFsrHalton(3, 2), 0.75f);
  const struct {
    std::int32_t index;
    // Phase i takes Halton number i + 1 in base 2 for x and base 3 for y, each less 0.5 to centre
    // it on the pixel. Phase 0 thus gives 1/2 - 0.5 = 0 and 1/3 - 0.5 = -0.16667.
    float x, y;
  } phases[] = {{0, 0.0f, -0.16667f}, {1, -0.25f, 0.16667f}, {2, 0.25f, -0.38889f}, {3, -0.375f, -0.05556f}};
  for (const auto& row : phases) {
    const NativeFsrPixelJitter jitter = NativeFsrJitter(row.index, 8);
    EXPECT_NEAR(jitter.x, row.x, 1e-5f) << row.index;
    EXPECT_NEAR(jitter.y, row.y, 1e-5f) << row.index;
  }
  // A negative index has to wrap to the end of the sequence. The plain C++ remainder of -1 by 8
  // would be -1.
  const NativeFsrPixelJitter wrapped = NativeFsrJitter(-1, 8);
  const NativeFsrPixelJitter seventh = NativeFsrJitter(7, 8);
  EXPECT_EQ(wrapped.x, seventh.x);
  EXPECT_EQ(wrapped.y, seventh.y);
  // Without phases there is nothing to take a remainder by, so the jitter is zero.
  for (std::int32_t phases_count : {0, -4}) {
    const NativeFsrPixelJitter none = NativeFsrJitter(5, phases_count);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(none.y, 0.0f);
  }
  // 72 is the phase count at a ratio of 3. A jitter of half a pixel or more would move the sample
  // out of its own pixel.
  for (std::int32_t i = 0; i < 72; ++i) {
    const NativeFsrPixelJitter jitter = NativeFsrJitter(i, 72);
    EXPECT_TRUE(jitter.x > -0.5f && jitter.x < 0.5f && jitter.y > -0.5f && jitter.y < 0.5f) << i;
  }
}

TEST(NativeFsrJitter, OffsetsAndProjection) {
  // The dispatch gets the jitter negated on both axes. Clip space is two units wide, so x becomes
  // -2 * 0.25 / 1280 and y becomes 2 * -0.5 / 720; just x changes sign.
  const NativeFsrFrameJitter offsets = NativeFsrJitterOffsets({0.25f, -0.5f}, 1280, 720);
  EXPECT_EQ(offsets.dispatch_x, -0.25f);
  EXPECT_EQ(offsets.dispatch_y, 0.5f);
  EXPECT_FLOAT_EQ(offsets.clip_x, -0.5f / 1280.0f);
  EXPECT_FLOAT_EQ(offsets.clip_y, -1.0f / 720.0f);
  // One zero side clears all four offsets, the dispatch pair included, so the two pairs stay in
  // agreement.
  for (const auto& [width, height] : {std::pair{0u, 720u}, std::pair{1280u, 0u}}) {
    const NativeFsrFrameJitter zero = NativeFsrJitterOffsets({0.25f, -0.5f}, width, height);
    EXPECT_EQ(zero.dispatch_x, 0.0f);
    EXPECT_EQ(zero.dispatch_y, 0.0f);
    EXPECT_EQ(zero.clip_x, 0.0f);
    EXPECT_EQ(zero.clip_y, 0.0f);
  }

  NativeFsrMatrix projection{};
  // Sixteen different values, so that mixing up rows and columns cannot pass unnoticed.
  for (int i = 0; i < 16; ++i) projection[i] = static_cast<float>(i + 1);
  // The offset is multiplied by the w column, so after the divide by w the image shifts equally at
  // all depths. In row 0, with w = 4, x goes from 1 to 1 + 0.5 * 4 = 3 and y from 2 to 2 - 0.25 *
  // 4 = 1.
  const NativeFsrMatrix jittered = JitterNativeProjection(projection, 0.5f, -0.25f);
  for (int row = 0; row < 4; ++row) {
    const float w = projection[row * 4 + 3];
    EXPECT_EQ(jittered[row * 4 + 0], projection[row * 4 + 0] + 0.5f * w) << row;
    EXPECT_EQ(jittered[row * 4 + 1], projection[row * 4 + 1] - 0.25f * w) << row;
    EXPECT_EQ(jittered[row * 4 + 2], projection[row * 4 + 2]) << row;
    EXPECT_EQ(jittered[row * 4 + 3], w) << row;
  }
}

// A perspective projection for row vectors: m23 is +1 (left-handed) or -1.
NativeFsrMatrix Perspective(float near_plane, float far_plane, float fov, bool right_handed, bool reversed) {
  NativeFsrMatrix m{};
  const float y = 1.0f / std::tan(fov / 2.0f);
  m[0] = y;
  m[5] = y;
  // Swapping the planes reverses depth: the near plane then maps to 1 and the far plane to 0.
  const float n = reversed ? far_plane : near_plane;
  const float f = reversed ? near_plane : far_plane;
  // The sign enters the z scale and the w term but not m[14], because just the direction of view z
  // changes.
  const float sign = right_handed ? -1.0f : 1.0f;
  m[10] = sign * f / (f - n);
  m[11] = sign;
  m[14] = -n * f / (f - n);
  return m;
}

TEST(NativeFsrCamera, FromProjection) {
  const struct {
    const char* name;
    bool right_handed, reversed;
  } cases[] = {{"left-handed", false, false},
               {"right-handed", true, false},
               {"reversed depth", false, true},
               {"right-handed reversed", true, true}};
  for (const auto& row : cases) {
    // The four conventions must give back the same planes, with the smaller distance as near even
    // when depth is reversed.
    const NativeFsrCamera camera =
        NativeFsrCameraFromProjection(Perspective(0.5f, 2000.0f, 1.2f, row.right_handed, row.reversed));
    EXPECT_TRUE(camera.valid) << row.name;
    EXPECT_NEAR(camera.near_plane, 0.5f, 1e-3f) << row.name;
    EXPECT_NEAR(camera.far_plane, 2000.0f, 2.0f) << row.name;
    EXPECT_NEAR(camera.vertical_fov, 1.2f, 1e-5f) << row.name;
  }

  NativeFsrMatrix infinite = Perspective(0.5f, 2000.0f, 1.2f, false, false);
  // The limit for a far plane at infinity: f / (f - n) goes to 1 and -n * f / (f - n) goes to -n.
  // The camera is still valid, with a large finite number as its far plane.
  infinite[10] = 1.0f;
  infinite[14] = -0.5f;
  const NativeFsrCamera endless = NativeFsrCameraFromProjection(infinite);
  EXPECT_TRUE(endless.valid);
  EXPECT_FLOAT_EQ(endless.near_plane, 0.5f);
  EXPECT_EQ(endless.far_plane, 1.0e30f);

  NativeFsrMatrix orthographic{};
  orthographic[0] = orthographic[5] = orthographic[10] = orthographic[15] = 1.0f;
  NativeFsrMatrix not_a_number = Perspective(0.5f, 2000.0f, 1.2f, false, false);
  not_a_number[10] = std::numeric_limits<float>::quiet_NaN();
  NativeFsrMatrix infinite_term = Perspective(0.5f, 2000.0f, 1.2f, false, false);
  infinite_term[14] = std::numeric_limits<float>::infinity();
  NativeFsrMatrix flat = Perspective(0.5f, 2000.0f, 1.2f, false, false);
  flat[5] = 0.0f;
  // No perspective can be read from these: a zero w term, a NaN, an infinity, a zero vertical
  // scale and an all-zero matrix. The result is marked invalid but still holds usable default
  // planes and field of view.
  for (const NativeFsrMatrix& bad : {orthographic, not_a_number, infinite_term, flat, NativeFsrMatrix{}}) {
    const NativeFsrCamera camera = NativeFsrCameraFromProjection(bad);
    EXPECT_FALSE(camera.valid);
    EXPECT_EQ(camera.near_plane, 0.1f);
    EXPECT_EQ(camera.far_plane, 10000.0f);
    EXPECT_EQ(camera.vertical_fov, 1.0f);
  }
}

TEST(NativeFsrCamera, InputsFromTheMotionState) {
  NativeFsrMotionState state;
  const NativeFsrCamera fallback{1.0f, 100.0f, 0.9f, true};
  NativeFsrViewInputs inputs = NativeFsrCameraInputs(state, fallback);
  EXPECT_TRUE(inputs.reset) << "no motion vectors";
  EXPECT_EQ(inputs.camera.far_plane, 100.0f);

  auto* texture = reinterpret_cast<NativeBackendTexture*>(0x10);
  state.motion_vectors = texture;
  // The planes are given in the wrong order on purpose; the smaller one has to come out as near.
  state.near_plane = 500.0f;
  state.far_plane = 2.0f;
  state.vertical_fov = 1.1f;
  inputs = NativeFsrCameraInputs(state, fallback);
  EXPECT_FALSE(inputs.reset);
  EXPECT_EQ(inputs.motion_vectors, texture);
  EXPECT_EQ(inputs.camera.near_plane, 2.0f);
  EXPECT_EQ(inputs.camera.far_plane, 500.0f);
  EXPECT_EQ(inputs.camera.vertical_fov, 1.1f);
  EXPECT_TRUE(inputs.camera.valid);

  // A reset request counts even though motion vectors are present.
  state.reset_request = true;
  // Without a field of view the motion state's camera is dropped as a whole, its planes included,
  // so values from two cameras are not mixed.
  state.vertical_fov = 0.0f;
  inputs = NativeFsrCameraInputs(state, fallback);
  EXPECT_TRUE(inputs.reset);
  EXPECT_EQ(inputs.camera.near_plane, 1.0f) << "no field of view: the fallback camera";
}

TEST(NativeFsrHistory, ResetReasons) {
  NativeFsrHistoryKey key;
  key.sequence = 10;
  key.render_width = 1280;
  key.render_height = 720;
  key.format = 10;
  key.mode = 2;
  key.camera = {1.0f, 1000.0f, 1.0f, true};

  NativeFsrHistory history;
  // An empty history reports just "first", since there is no earlier key to compare with. A reset
  // request is added on top: 0x1 + 0x40 is 0x41.
  EXPECT_EQ(UpdateNativeFsrHistory(history, key), 0x1u);
  NativeFsrHistory with_reset;
  NativeFsrHistoryKey reset_key = key;
  reset_key.reset_request = true;
  EXPECT_EQ(UpdateNativeFsrHistory(with_reset, reset_key), 0x41u);

  // Builds the key of the following frame and applies one change. The sequence must rise by
  // exactly one for the history to carry on; the "route" row makes it 12 after 10 and is reported
  // as a gap.
  const auto next = [&key](auto change) {
    NativeFsrHistoryKey changed = key;
    changed.sequence = key.sequence + 1;
    change(changed);
    return changed;
  };
  // One change per row shows which bit it sets. A near plane that doubles is still the same shot,
  // while 2.5 times counts as a cut.
  const struct {
    const char* name;
    NativeFsrHistoryKey key;
    std::uint32_t mask;
  } cases[] = {
      {"same", next([](auto&) {}), 0x0},
      {"resize", next([](auto& k) { k.render_height = 719; }), 0x2},
      {"format", next([](auto& k) { k.format = 2; }), 0x4},
      {"route", next([](auto& k) { k.sequence += 1; }), 0x8},
      {"side", next([](auto& k) { k.side = 1; }), 0x10},
      {"near 1 to 2.5", next([](auto& k) { k.camera.near_plane = 2.5f; }), 0x20},
      {"near 1 to 2", next([](auto& k) { k.camera.near_plane = 2.0f; }), 0x0},
      {"far", next([](auto& k) { k.camera.far_plane = 3000.0f; }), 0x20},
      {"fov", next([](auto& k) { k.camera.vertical_fov = 1.3f; }), 0x20},
      {"valid", next([](auto& k) { k.camera.valid = false; }), 0x20},
      {"motion", next([](auto& k) { k.reset_request = true; }), 0x40},
      {"mode", next([](auto& k) { k.mode = 3; }), 0x80},
  };
  for (const auto& row : cases) {
    NativeFsrHistory carried;
    // Seeds the history; the "first" it returns is of no interest here.
    UpdateNativeFsrHistory(carried, key);
    EXPECT_EQ(UpdateNativeFsrHistory(carried, row.key), row.mask) << row.name;
    // The key is stored after a reset too, so the next frame is compared with this one and the
    // same change is not reported twice.
    EXPECT_EQ(carried.previous.sequence, row.key.sequence) << "the new key is stored: " << row.name;
  }
}

TEST(NativeFsrHistory, ReasonNames) {
  // Names follow the bits from lowest to highest: 0x83 is 0x1 + 0x2 + 0x80.
  EXPECT_EQ(NativeFsrResetReasonNames(0x83), "first+resize+mode");
  EXPECT_EQ(NativeFsrResetReasonNames(0x41), "first+motion");
  EXPECT_EQ(NativeFsrResetReasonNames(0xFF), "first+resize+format+route+ab_side+cut+motion+mode");
  EXPECT_EQ(NativeFsrResetReasonNames(0), "none");
}

}  // namespace
}  // namespace qel::native

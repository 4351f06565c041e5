// The UI canvas arithmetic, with guest register blocks from the shared
// big-endian builders.

#include "native_graphics/materials/native_ui_canvas_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "guest_records_ui_draws.h"
#include "kuv/byte_order.h"

namespace qel::native {
namespace {

using namespace qel::demo;

// Gives an empty string when nothing is thrown; the random test uses it just to absorb the errors
// that bad scales cause.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Scale and offset for x, then scale and offset for y. At 2560x1080 a 16:9 canvas is 1920 wide,
// and 1920 / 2560 = 0.75.
constexpr NativeUiCanvasTransform kWide{0.75f, 0.0f, 1.0f, 0.0f};

// A wide target shrinks x and a tall one y: 1280x1024 leaves 720 of 1024 rows, 0.703125. With
// letterboxing off, or with a width of 0, the identity comes back.
TEST(NativeUiCanvasMathTest, TheTransformKeepsTheCanvasAt16By9) {
  struct Case {
    std::uint32_t width, height;
    bool letterbox;
    NativeUiCanvasTransform expected;
  };
  const Case cases[] = {
      {1920, 1080, true, {}},
      {2560, 1080, true, kWide},
      {1280, 1024, true, {1.0f, 0.0f, 0.703125f, 0.0f}},
      {2560, 1080, false, {}},
      {0, 1080, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeNativeUiCanvasTransform(c.width, c.height, c.letterbox), c.expected) << c.width << "x" << c.height;
  }
}

// For kWide on 2560 pixels, x becomes 320 + 0.75 * x, which centres the area: 100 gives 395 and
// 200 gives 470. An inverted rectangle has right and bottom raised to left and top, so it stays
// empty instead of turning over. The identity returns the input as it is, even beyond the target.
// NaN compares unequal to the identity, so the mapping still runs and both x edges come out as 0.
TEST(NativeUiCanvasMathTest, RectanglesMapIntoTheCanvasArea) {
  struct Case {
    const char* name;
    NativeGuestRect rect;
    NativeUiCanvasTransform transform;
    NativeGuestRect expected;
  };
  const Case cases[] = {
      {"whole target", {0, 0, 2560, 1080}, kWide, {320, 0, 2240, 1080}},
      {"left = right stays empty", {100, 10, 100, 50}, kWide, {395, 10, 395, 50}},
      {"inverted stays empty", {200, 50, 100, 10}, kWide, {470, 50, 470, 50}},
      {"identity unchanged", {-5, -5, 3000, 2000}, {}, {-5, -5, 3000, 2000}},
      {"NaN counts as a transform", {0, 0, 2560, 1080}, {std::nanf(""), 0, 1, 0}, {0, 0, 0, 1080}},
  };
  for (const Case& c : cases) EXPECT_EQ(MapNativeUiRectToCanvas(c.rect, c.transform, 2560, 1080), c.expected) << c.name;
}

TEST(NativeUiCanvasMathTest, ProjectionAndConstantsRefuseBadScales) {
  const std::vector<std::uint8_t> block = XuiRegisterBlock();
  // The projection rows are the 64 bytes from c4 on, four registers of 16 bytes; the 48 bytes
  // tried below are one row short.
  const std::span<const std::uint8_t> rows(block.data() + 64, 64);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ErrorOf([&] { BuildNativeXuiCanvasProjection(rows, 1.0f, 0.0f, {}); }), "invalid XUI canvas projection");
  EXPECT_EQ(ErrorOf([&] { BuildNativeXuiCanvasProjection(rows, nan, 1.0f, {}); }), "invalid XUI canvas projection");
  EXPECT_EQ(ErrorOf([&] { BuildNativeXuiCanvasProjection(rows.first(48), 1.0f, 1.0f, {}); }),
            "invalid XUI canvas projection");

  // The canvas projection then the transform: x of the canvas's right edge
  // lands at the transform's right edge.
  const std::array<float, 16> p = BuildNativeXuiCanvasProjection(rows, 1.0f, 1.0f, kWide);
  // Entry 3 is the x translation of the first row, so this is the clip x of canvas x 1280: 1
  // without the transform, 0.75 with it. The y scale is 1, so the bottom edge stays at -1.
  EXPECT_FLOAT_EQ(p[0] * 1280.0f + p[3], 0.75f);
  EXPECT_FLOAT_EQ(p[5] * 720.0f + p[7], -1.0f);

  const GuestFontConstants font = FontConstants(2.0f, 3.0f, 0.5f, -0.5f);
  EXPECT_EQ(ErrorOf([&] { BuildNativeCanvasConstant(font.scale, 0.0f, 1.0f, {}, false); }),
            "invalid native canvas constant");
  EXPECT_EQ(ErrorOf([&] { BuildNativeCanvasConstant(std::span(font.scale).first(12), 1.0f, 1.0f, {}, false); }),
            "invalid native canvas constant");
  // A zero scale in the transform is reported as a layout error, apart from the bad arguments
  // above.
  EXPECT_EQ(ErrorOf([&] { BuildNativeCanvasConstant(font.scale, 1.0f, 1.0f, {0.0f, 0.0f, 1.0f, 0.0f}, false); }),
            "invalid native canvas layout");
  const auto same = BuildNativeCanvasConstant(font.scale, 1.0f, 1.0f, {}, false);
  EXPECT_TRUE(std::equal(same.begin(), same.end(), font.scale.begin()));

  const auto scale = BuildNativeCanvasConstant(font.scale, 1.0f, 1.0f, kWide, false);
  EXPECT_FLOAT_EQ(kuv::LoadBEFloat(scale.data()), 1.5f);
  EXPECT_FLOAT_EQ(kuv::LoadBEFloat(scale.data() + 4), 3.0f);
  // With true as the last argument the transform's offset is added too. x: 0.5 * 2 = 1, times
  // 0.75, plus 0.1; y: -0.5 + 0.2.
  const auto offset = BuildNativeCanvasConstant(font.offset, 2.0f, 1.0f, {0.75f, 0.1f, 1.0f, 0.2f}, true);
  EXPECT_FLOAT_EQ(kuv::LoadBEFloat(offset.data()), 0.1f + 0.75f * 1.0f);
  EXPECT_FLOAT_EQ(kuv::LoadBEFloat(offset.data() + 4), 0.2f - 0.5f);
  // The last two components pass through in guest byte order.
  EXPECT_TRUE(std::equal(offset.begin() + 8, offset.end(), font.offset.begin() + 8));
}

TEST(NativeUiCanvasMathTest, ScreenBoundsOfXuiAndMovieVertices) {
  const std::vector<std::uint8_t> xui = XuiRegisterBlock();
  const std::vector<std::uint8_t> bias = XuiBiasRegister(0.0f);
  const std::array<float, 16> projection =
      BuildNativeXuiCanvasProjection(std::span(xui).subspan(64, 64), 1.0f, 1.0f, {});
  const std::vector<std::uint8_t> quad = GuestPoints({{0, 0}, {640, 0}, {640, 360}, {0, 360}}, false);
  // The quad is the top left quarter of the 1280x720 canvas: x runs from -1 to 0, and since clip y
  // points up, y runs from 0 to 1.
  NativeUiScreenBounds b = ComputeNativeXuiScreenBounds(xui, bias, projection, quad);
  ASSERT_TRUE(b.valid);
  EXPECT_NEAR(b.min_x, -1.0f, 1e-6);
  EXPECT_NEAR(b.max_x, 0.0f, 1e-6);
  EXPECT_NEAR(b.min_y, 0.0f, 1e-6);
  EXPECT_NEAR(b.max_y, 1.0f, 1e-6);
  // An XUI block of 192 bytes (c0..c11) is accepted; fewer than 160 not.
  EXPECT_EQ(xui.size(), 192u);
  EXPECT_FALSE(ComputeNativeXuiScreenBounds(std::span(xui).first(144), bias, projection, quad).valid);
  EXPECT_FALSE(ComputeNativeXuiScreenBounds(xui, std::span(bias).first(3), projection, quad).valid);
  // Every w = 0.
  std::array<float, 16> flat = projection;
  // The fourth row gives w. With w at 0 no vertex can be divided, so there are no bounds to
  // report.
  flat[12] = flat[13] = flat[14] = flat[15] = 0.0f;
  EXPECT_FALSE(ComputeNativeXuiScreenBounds(xui, bias, flat, quad).valid);

  const std::vector<std::uint8_t> movie = MovieRegisterBlock();
  ASSERT_EQ(movie.size(), 160u);
  const std::vector<std::uint8_t> movie_quad = GuestPoints({{0, 0}, {1280, 720}}, true);
  b = ComputeNativeMovieScreenBounds(movie, movie_quad);
  ASSERT_TRUE(b.valid);
  EXPECT_NEAR(b.min_x, -1.0f, 1e-6);
  EXPECT_NEAR(b.max_x, 1.0f, 1e-6);
  EXPECT_NEAR(b.min_y, -1.0f, 1e-6);
  EXPECT_NEAR(b.max_y, 1.0f, 1e-6);
  std::vector<std::uint8_t> longer = movie;
  // Unlike the XUI block, a movie block longer than 160 bytes is refused.
  longer.resize(176);
  EXPECT_FALSE(ComputeNativeMovieScreenBounds(longer, movie_quad).valid);
}

// A fixed seed makes the rounds repeatable. Sizes include empty and short buffers, and the floats
// are raw bits, so NaN and infinity can appear.
TEST(NativeUiCanvasMathTest, RandomRegisterWordsNeverCrash) {
  std::uint64_t state = 0x243F6A8885A308D3ull;
  const auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
  for (int round = 0; round < 500; ++round) {
    std::vector<std::uint8_t> registers(next() % 220), vertices(next() % 70), bias(next() % 8);
    for (auto& byte : registers) byte = static_cast<std::uint8_t>(next() >> 56);
    for (auto& byte : vertices) byte = static_cast<std::uint8_t>(next() >> 56);
    for (auto& byte : bias) byte = static_cast<std::uint8_t>(next() >> 56);
    std::array<float, 16> projection;
    for (float& f : projection) f = std::bit_cast<float>(static_cast<std::uint32_t>(next() >> 32));
    const NativeUiScreenBounds x = ComputeNativeXuiScreenBounds(registers, bias, projection, vertices);
    const NativeUiScreenBounds m = ComputeNativeMovieScreenBounds(registers, vertices);
    if (x.valid) {
      // Also fails for NaN, so a valid result must hold ordered numbers.
      EXPECT_LE(x.min_x, x.max_x);
    }
    if (m.valid) {
      EXPECT_LE(m.min_y, m.max_y);
    }
    const NativeUiCanvasTransform t{projection[0], projection[1], projection[2], projection[3]};
    // Taking 16 bytes from a shorter span would be undefined, so the length is capped at what is
    // there.
    ErrorOf([&] { BuildNativeCanvasConstant(std::span(registers).first(std::min<std::size_t>(16, registers.size())),
                                            projection[4], projection[5], t, true); });
    // The target sides are 1 to 4096, never 0, while the rectangle edges span the full 32-bit
    // range and may be inverted.
    const NativeGuestRect r = MapNativeUiRectToCanvas(
        {static_cast<std::int32_t>(next()), static_cast<std::int32_t>(next()), static_cast<std::int32_t>(next()),
         static_cast<std::int32_t>(next())},
        t, 1 + next() % 4096, 1 + next() % 4096);
    (void)r;
  }
}

}  // namespace
}  // namespace qel::native

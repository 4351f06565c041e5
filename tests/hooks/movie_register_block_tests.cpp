/*
 * Feeds big-endian movie register blocks and vertex quads to the block builder and checks how it
 * refits the picture to a render size. A result has mode 0 when the block is kept as written, 1
 * when the projection is letterboxed, and 2 when a smaller canvas is stretched over the target,
 * with or without letterboxing. Unchanged results are compared byte by byte; changed ones are
 * measured by running the quad bounds computation on the adapted block. Further tests cover wrong
 * sizes, unusable vertices, NaNs, random bytes and products that overflow 32 bits.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/hooks/draw/native_movie_register_block.h"

namespace qel::native {
namespace {

// Appends the value in guest byte order; memcpy takes the bits without breaking aliasing rules.
// 0.75f is 0x3F400000 and becomes 3F 40 00 00.
void PutFloat(std::vector<std::uint8_t>& bytes, float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, 4);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
}

// Reads a big-endian float, the reverse of PutFloat. The widening to 32 unsigned bits comes before
// the shift because the top byte of a negative float, such as BF in -0.75f, would not fit a signed
// int when moved up by 24.
float FloatAt(const std::uint8_t* bytes) {
  const std::uint32_t word =
      std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
  float value;
  std::memcpy(&value, &word, 4);
  return value;
}

// c0-c9 as a title writes them for a movie in pixels: identity transform,
// a projection from a `guest_w` x `guest_h` pixel canvas to device
// coordinates (y down), depth offset 0, no shadow.
std::vector<std::uint8_t> MovieBlock(float guest_w, float guest_h) {
  std::vector<std::uint8_t> block;
  // Ten rows of 16 bytes: the transform at 0, the projection at 64, then c8 at 128 and c9 at 144.
  // On a 1280 x 720 canvas, x = 1280 gives 2 / 1280 * 1280 - 1 = 1 and y = 720 gives -2 + 1 = -1,
  // the bottom right corner.
  const float rows[10][4] = {
      {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {2 / guest_w, 0, 0, -1}, {0, -2 / guest_h, 0, 1},
      {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  for (const auto& row : rows) {
    for (const float value : row) PutFloat(block, value);
  }
  return block;
}

// Four 16-byte vertices (x, y, u, v) around the pixel rectangle.
std::vector<std::uint8_t> Quad(float left, float top, float right, float bottom) {
  std::vector<std::uint8_t> quad;
  // Clockwise from the top left. The order matters to the truncation test, which keeps the first
  // two corners and expects the top edge.
  const float corners[4][4] = {{left, top, 0, 0}, {right, top, 1, 0}, {right, bottom, 1, 1}, {left, bottom, 0, 1}};
  for (const auto& corner : corners) {
    for (const float value : corner) PutFloat(quad, value);
  }
  return quad;
}

// For an unchanged case only the mode is compared, so those cases write {0} and leave the box at
// zero.
struct Expected {
  std::uint32_t mode;
  // The adapted quad's device-coordinate box.
  float min_x, max_x, min_y, max_y;
};

struct FramingCase {
  // Ends up as the test's name suffix, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  const char* name;
  std::uint32_t width, height;
  float guest_w, guest_h;          // the projection's canvas
  float left, top, right, bottom;  // the quad, in canvas pixels
  // In render target pixels, right and down. 0.5 at a width of 2560 moves x by 2 * 0.5 / 2560 = 1
  // / 2560 in device coordinates, which span two units.
  double pixel_offset;
  Expected expected;
  // Expects the guest's block byte for byte, even with a pixel offset given.
  bool unchanged;
};

class MovieRegisterBlockTest : public testing::TestWithParam<FramingCase> {};

TEST_P(MovieRegisterBlockTest, FramesTheQuadForTheRenderSize) {
  const FramingCase& c = GetParam();
  const std::vector<std::uint8_t> block = MovieBlock(c.guest_w, c.guest_h);
  const std::vector<std::uint8_t> quad = Quad(c.left, c.top, c.right, c.bottom);
  const NativeMovieRegisterBlock result = BuildNativeMovieRegisterBlock(block, quad, c.width, c.height, c.pixel_offset);
  EXPECT_EQ(result.mode, c.expected.mode);
  if (c.unchanged) {
    EXPECT_EQ(std::vector<std::uint8_t>(result.block.begin(), result.block.end()), block);
    return;
  }
  // Only projection rows 0 and 1 change.
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 64, result.block.begin()));
  // Bytes 64 to 95 are the two rows allowed to differ; everything before and after must match the
  // input.
  EXPECT_TRUE(std::equal(block.begin() + 96, block.end(), result.block.begin() + 96));
  // The original quad goes through the adapted rows, so the check is on where the picture lands
  // and not on how the rows were combined.
  const NativeMovieQuadBounds bounds = ComputeNativeMovieQuadBounds(result.block, quad);
  ASSERT_TRUE(bounds.valid);
  // At a width of 2560 this tolerance is about a hundredth of a pixel.
  EXPECT_NEAR(bounds.min_x, c.expected.min_x, 1e-5);
  EXPECT_NEAR(bounds.max_x, c.expected.max_x, 1e-5);
  EXPECT_NEAR(bounds.min_y, c.expected.min_y, 1e-5);
  EXPECT_NEAR(bounds.max_y, c.expected.max_y, 1e-5);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Framing, MovieRegisterBlockTest,
    testing::Values(
        FramingCase{"GuestSize", 1280, 720, 1280, 720, 0, 0, 1280, 720, 0.5, {0}, true},
        FramingCase{"FullScreen16By9", 1920, 1080, 1280, 720, 0, 0, 1280, 720, 0, {0}, true},
        FramingCase{"FullScreen16By9WithPixelOffset", 1920, 1080, 1280, 720, 0, 0, 1280, 720, 0.5, {0}, true},
        FramingCase{"NoRenderSize", 0, 1080, 1280, 720, 0, 0, 1280, 720, 0, {0}, true},
        // Box 1920 x 1080 at 320: h = (0.75, 1), g = (0, 0).
        FramingCase{
            "Letterboxed2560By1080", 2560, 1080, 1280, 720, 0, 0, 1280, 720, 0, {1, -0.75f, 0.75f, -1, 1}, false},
        // Box 1024 x 576 at (0, 96).
        FramingCase{"Letterboxed4By3", 1024, 768, 1280, 720, 0, 0, 1280, 720, 0, {1, -1, 1, -0.75f, 0.75f}, false},
        // Box 1920 x 1080 at 320 of 2561: h = 1920 / 2561, g = -1 / 2561.
        FramingCase{
            "OddWidth", 2561, 1080, 1280, 720, 0, 0, 1280, 720, 0, {1, -1921.0f / 2561, 1919.0f / 2561, -1, 1}, false},
        // Half a pixel right and down: d / width = 1 / 2560 before the box.
        FramingCase{"LetterboxedWithPixelOffset",
                    2560,
                    1080,
                    1280,
                    720,
                    0,
                    0,
                    1280,
                    720,
                    0.5,
                    {1, 0.75f * (-1 + 1.0f / 2560), 0.75f * (1 + 1.0f / 2560), -1 - 1.0f / 1080, 1 - 1.0f / 1080},
                    false},
        FramingCase{
            "NaNPixelOffsetIsNone", 2560, 1080, 1280, 720, 0, 0, 1280, 720, kNaN, {1, -0.75f, 0.75f, -1, 1}, false},
        // The guest's 1280 x 720 canvas in the top left of a 1920 x 1080 target.
        FramingCase{"CanvasStretched", 1920, 1080, 1920, 1080, 0, 0, 1280, 720, 0, {2, -1, 1, -1, 1}, false},
        FramingCase{"CanvasStretchedAndLetterboxed",
                    2560,
                    1080,
                    2560,
                    1080,
                    0,
                    0,
                    1280,
                    720,
                    0,
                    {2, -0.75f, 0.75f, -1, 1},
                    false},
        FramingCase{"CanvasWithinTwoPixels",
                    1920,
                    1080,
                    1920,
                    1080,
                    1,
                    1,
                    1281,
                    719,
                    0,
                    {2, -1 + 1.0f / 640, 1 + 2.0f / 1280, -1 + 2.0f / 720, 1 - 1.0f / 360},
                    false},
        FramingCase{"ThreePixelsOff", 1920, 1080, 1920, 1080, 3, 0, 1283, 720, 0, {0}, true},
        FramingCase{"CentredQuad", 1920, 1080, 1280, 720, 320, 180, 960, 540, 0, {0}, true},
        FramingCase{"LeftHalf", 2560, 1080, 1280, 720, 0, 0, 640, 720, 0, {0}, true}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(MovieRegisterBlockFailureTest, ABlockOfAnotherSizeIsRefused) {
  const std::vector<std::uint8_t> quad = Quad(0, 0, 1280, 720);
  // 159 and 161 sit on either side of the valid 160 bytes; 144 and 176 are one whole register
  // short and one over.
  for (const std::size_t size : {0u, 144u, 159u, 161u, 176u}) {
    const std::vector<std::uint8_t> block(size, 0);
    try {
      BuildNativeMovieRegisterBlock(block, quad, 2560, 1080, 0);
      // Without this, a call that returned normally would pass unnoticed.
      ADD_FAILURE() << size;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "invalid native movie register block");
    }
    // The bounds computation reports the same bad sizes through its valid flag, where the builder
    // throws.
    EXPECT_FALSE(ComputeNativeMovieQuadBounds(block, quad).valid);
  }
}

TEST(MovieQuadBoundsTest, VerticesWithoutAUsableWAreSkipped) {
  std::vector<std::uint8_t> block = MovieBlock(1280, 720);
  // TransformRows[3] = 0 gives w = 0 for every vertex.
  std::fill(block.begin() + 48, block.begin() + 64, 0);
  // The last projection row is (0, 0, 0, 1), so a transformed w of 0 stays 0 and no vertex can be
  // divided by it. Without a box the builder falls back to mode 0.
  EXPECT_FALSE(ComputeNativeMovieQuadBounds(block, Quad(0, 0, 1280, 720)).valid);
  const NativeMovieRegisterBlock result = BuildNativeMovieRegisterBlock(block, Quad(0, 0, 1280, 720), 2560, 1080, 0);
  EXPECT_EQ(result.mode, 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(result.block.begin(), result.block.end()), block);
}

TEST(MovieQuadBoundsTest, OnlyWholeVerticesCount) {
  const std::vector<std::uint8_t> block = MovieBlock(1280, 720);
  std::vector<std::uint8_t> quad = Quad(0, 0, 1280, 720);
  quad.resize(47);  // two whole vertices: the top edge
  const NativeMovieQuadBounds bounds = ComputeNativeMovieQuadBounds(block, quad);
  ASSERT_TRUE(bounds.valid);
  // The third vertex has 15 of its 16 bytes and lacks only the end of v, yet it must not count:
  // its y of 720 would pull min_y down to -1.
  EXPECT_FLOAT_EQ(bounds.min_y, 1);
  EXPECT_FLOAT_EQ(bounds.max_y, 1);
  EXPECT_FALSE(ComputeNativeMovieQuadBounds(block, {}).valid);
}

// A NaN position has a NaN w, so the vertex is skipped and the others
// decide; a NaN in the transform leaves no box at all.
TEST(MovieQuadBoundsTest, NaNsAreSkippedOrLeaveTheBlockAsWritten) {
  std::vector<std::uint8_t> nan;
  PutFloat(nan, std::numeric_limits<float>::quiet_NaN());
  const std::vector<std::uint8_t> block = MovieBlock(1280, 720);
  for (std::size_t vertex = 0; vertex < 4; ++vertex) {
    std::vector<std::uint8_t> quad = Quad(0, 0, 1280, 720);
    // Overwrites the x of one corner per round, at byte 0, 16, 32 or 48.
    std::copy(nan.begin(), nan.end(), quad.begin() + 16 * vertex);
    // Three corners of the full-target quad still span it.
    EXPECT_TRUE(ComputeNativeMovieQuadBounds(block, quad).valid) << vertex;
    EXPECT_EQ(BuildNativeMovieRegisterBlock(block, quad, 2560, 1080, 0).mode, 1u) << vertex;
  }
  // Byte offsets: 0, 4 and 12 lie in the first transform row, 64 and 76 in the first projection
  // row, and 128 opens c8. The vertices share these registers, so one NaN here spoils the result
  // for the whole quad.
  for (const std::size_t at : {0u, 4u, 12u, 64u, 76u, 128u}) {
    std::vector<std::uint8_t> poisoned = block;
    std::copy(nan.begin(), nan.end(), poisoned.begin() + at);
    const NativeMovieRegisterBlock result =
        BuildNativeMovieRegisterBlock(poisoned, Quad(0, 0, 1280, 720), 2560, 1080, 0);
    EXPECT_EQ(result.mode, 0u) << at;
    // Compared as bytes because a NaN is unequal to itself as a float.
    EXPECT_EQ(std::vector<std::uint8_t>(result.block.begin(), result.block.end()), poisoned) << at;
  }
}

// Random blocks, quads and sizes: a mode from 0 to 2 and a block that
// differs from the guest's only in projection rows 0 and 1.
TEST(MovieRegisterBlockRandomTest, RandomRegistersNeverBreakTheBlock) {
  // The fixed seed makes a failing round repeat. Adding or removing a draw below changes the cases
  // that follow it.
  std::mt19937 random(114);
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::uint8_t> block = MovieBlock(1280, 720);
    std::vector<std::uint8_t> quad = Quad(0, 0, 1280, 720);
    // 0 to 79 bytes: from no vertex to four, often with a partial one at the end. Past 64 the
    // added bytes are zero.
    quad.resize(random() % 80);
    for (int flips = random() % 6; flips > 0; --flips)
      block[random() % block.size()] = static_cast<std::uint8_t>(random());
    // An empty quad gets no flips, since the index would be a remainder by zero.
    for (int flips = quad.empty() ? 0 : random() % 6; flips > 0; --flips) {
      quad[random() % quad.size()] = static_cast<std::uint8_t>(random());
    }
    // About a quarter of the draws use the full 32-bit range; the rest stay below 4096 and can be
    // 0.
    const std::uint32_t width = random() % 4 == 0 ? random() : random() % 4096;
    const std::uint32_t height = random() % 4 == 0 ? random() : random() % 4096;
    const NativeMovieRegisterBlock result = BuildNativeMovieRegisterBlock(block, quad, width, height, 0.5);
    ASSERT_LE(result.mode, 2u);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 64, result.block.begin()));
    EXPECT_TRUE(std::equal(block.begin() + 96, block.end(), result.block.begin() + 96));
    // Mode 0 also promises that rows 0 and 1, left out of the checks above, are untouched.
    if (result.mode == 0) {
      EXPECT_TRUE(std::equal(block.begin(), block.end(), result.block.begin()));
    }
  }
}

// 2386092944 x 9 and 1 x 16 agree modulo 2^32: only the whole products
// tell that such a target is not 16:9, so the full-target quad is boxed.
TEST(MovieRegisterBlockFailureTest, SizesWhoseProductsWrap32BitsAreNotTakenFor16By9) {
  constexpr std::uint32_t kWidth = 2386092944u;
  // The full product is 21474836496, which is 5 * 2^32 + 16, so 32-bit arithmetic would see 16 on
  // both sides.
  static_assert(static_cast<std::uint32_t>(kWidth * 9u) == 16u);
  // A canvas of exactly two device units, so the box's edges are exact.
  const std::vector<std::uint8_t> block = MovieBlock(2, 2);
  const std::vector<std::uint8_t> quad = Quad(0, 0, 2, 2);
  const NativeMovieRegisterBlock result = BuildNativeMovieRegisterBlock(block, quad, kWidth, 1, 0);
  EXPECT_EQ(result.mode, 1u);
  EXPECT_NE(std::vector<std::uint8_t>(result.block.begin(), result.block.end()), block);
}

TEST(MovieRegisterBlockRowsTest, TheLetterboxScalesTheProjectionsFirstRow) {
  const std::vector<std::uint8_t> block = MovieBlock(1280, 720);
  // The 16:9 box at a height of 1080 is 1920 wide, and 1920 / 2560 = 0.75. Row 0 goes from (2 /
  // 1280, 0, 0, -1) to 0.75 times that; the margins are equal, so nothing is added to its last
  // element.
  const NativeMovieRegisterBlock result = BuildNativeMovieRegisterBlock(block, Quad(0, 0, 1280, 720), 2560, 1080, 0);
  ASSERT_EQ(result.mode, 1u);
  const std::array<float, 4> row0 = {FloatAt(&result.block[64]), FloatAt(&result.block[68]), FloatAt(&result.block[72]),
                                     FloatAt(&result.block[76])};
  EXPECT_FLOAT_EQ(row0[0], 0.75f * 2 / 1280);
  EXPECT_FLOAT_EQ(row0[1], 0);
  EXPECT_FLOAT_EQ(row0[2], 0);
  EXPECT_FLOAT_EQ(row0[3], -0.75f);
  // The box fills the height, so row 1 must keep its exact bytes.
  EXPECT_TRUE(std::equal(block.begin() + 80, block.begin() + 96, result.block.begin() + 80));
}

}  // namespace
}  // namespace qel::native

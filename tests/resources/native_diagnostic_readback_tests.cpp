/*
 * Checks the diagnostic readers that turn raw texel rows into a BMP file, colour or depth
 * statistics, or the position of a bad texel. The rows are built by hand from exact bit patterns,
 * so the expected numbers can be derived on paper. Format 28 is read as four 8-bit channels and
 * format 10 as four half floats of 8 bytes together, while 41 serves as a format to refuse. The
 * last test goes through a fake back end whose read_back bytes act as the texture contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "native_graphics/resources/native_backend_readback.h"
#include "native_graphics/presentation/native_backend_readback.h"
#include "native_graphics/resources/native_diagnostic_texels.h"
#include "surface_recording_backend.h"

namespace qel::native {
namespace {

using testing::ErrorOf;

// Little-endian half-float texel of red, green, blue, alpha.
std::vector<std::uint8_t> HalfTexel(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t a = 0x3C00) {
  // Writes the low byte first, so the default alpha 0x3C00, which is 1.0, becomes the bytes 00 3C.
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(g),
          static_cast<std::uint8_t>(g >> 8), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8),
          static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8)};
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(NativeDiagnosticBmp, OneRgba8PixelIsA58ByteFile) {
  const std::vector<std::uint8_t> pixel = {0x10, 0x20, 0x30, 0x40};
  const std::vector<std::uint8_t> bmp = EncodeNativeDiagnosticBmp(pixel, 1, 1, 28);
  // The height is stored as -1, which in a BMP means rows from top to bottom. The pixel changes
  // from red, green, blue to blue, green, red, loses its alpha 0x40 and is padded from 3 bytes to
  // 4, so the file has 54 + 4 = 58 bytes.
  const std::vector<std::uint8_t> expected = {
      'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                      // file header
      40, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0,        // size, width, height, planes, bits
      0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // compression, image size, rest
      0x30, 0x20, 0x10, 0x00};
  EXPECT_EQ(bmp, expected);
}

TEST(NativeDiagnosticBmp, HalfFloatsAreClampedLinearlyAndNonFiniteIsMagenta) {
  // (2.0, 0.5, -0.25), a NaN green, and (0.25, 1.0, 0.0): rows of 3 pixels
  // take 9 bytes padded to 12.
  const std::vector<std::uint8_t> rows =
      Join({HalfTexel(0x4000, 0x3800, 0xB400), HalfTexel(0x3C00, 0x7E00, 0x3C00), HalfTexel(0x3400, 0x3C00, 0x0000)});
  const std::vector<std::uint8_t> bmp = EncodeNativeDiagnosticBmp(rows, 3, 1, 10);
  ASSERT_EQ(bmp.size(), 54u + 12u);
  const std::vector<std::uint8_t> pixels(bmp.begin() + 54, bmp.end());
  // Each pixel is blue, green, red. The first clamps -0.25 to 0 and 2.0 to 255, and 0.5 becomes
  // 128. The NaN turns its whole pixel into 255, 0, 255. In the third, 0.25 * 255 = 63.75 rounds
  // to 64, which no gamma curve has changed. The last three zeros are padding.
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 128, 255, 255, 0, 255, 0, 255, 64, 0, 0, 0}));
}

TEST(NativeDiagnosticBmp, RefusesSizesFormatsAndShortRows) {
  const std::vector<std::uint8_t> rows(16, 0);
  struct Case {
    std::uint32_t width, height, format;
    std::size_t bytes;
    const char* error;
  };
  // The refused sides are 0 and one past 16384. Both short cases need 16 bytes, 2 * 2 * 4 and 1 *
  // 2 * 8, and get 15.
  const Case cases[] = {
      {0, 1, 28, 16, "unsupported native diagnostic format"},
      {16385, 1, 28, 16, "unsupported native diagnostic format"},
      {1, 16385, 28, 16, "unsupported native diagnostic format"},
      {1, 1, 41, 16, "unsupported native diagnostic format"},
      {2, 2, 28, 15, "short native diagnostic readback"},
      {1, 2, 10, 15, "short native diagnostic readback"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { EncodeNativeDiagnosticBmp({rows.data(), c.bytes}, c.width, c.height, c.format); }),
              c.error)
        << c.width << 'x' << c.height << " format " << c.format;
  }
}

TEST(NativeMultisampleDiagnostic, ResolvesTwoOrFourSamplesOfOneColourImage) {
  struct Case {
    std::uint32_t samples, mips, layers, format;
    const char* error;
  };
  // Each refused row breaks a single condition: sample count, mip count, layer count or format.
  // This ErrorOf reports a call that returns normally as "no error".
  const Case cases[] = {
      {4, 1, 1, 28, "no error"},
      {2, 1, 1, 10, "no error"},
      {8, 1, 1, 28, "unsupported multisample diagnostic color"},
      {3, 1, 1, 28, "unsupported multisample diagnostic color"},
      {4, 2, 1, 28, "unsupported multisample diagnostic color"},
      {4, 1, 2, 10, "unsupported multisample diagnostic color"},
      {4, 1, 1, 41, "unsupported multisample diagnostic color"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { RequireMultisampleDiagnosticColor(c.samples, c.mips, c.layers, c.format); }), c.error)
        << c.samples << " samples";
  }
}

TEST(NativeHdrRange, CountsTheHalfFloatExample) {
  const std::vector<std::uint8_t> rows = Join({HalfTexel(0x4000, 0x3800, 0xB400), HalfTexel(0x3C00, 0x7E00, 0x3C00)});
  // The row pitch of 16 holds two texels of 8 bytes. The one with the NaN is counted as nonfinite
  // and left out of everything else, so pixels is 1 and the mean green is simply 0.5.
  const NativeHdrRange range = MeasureHdrRangeRows(rows, 16, 2, 1, 10);
  EXPECT_EQ(range.pixels, 1u);
  EXPECT_EQ(range.nonfinite, 1u);
  EXPECT_EQ(range.above_1, 1u);
  // Red is exactly 2.0, so the comparison with 2 is strict.
  EXPECT_EQ(range.above_2, 0u);
  EXPECT_EQ(range.negative, 1u);
  EXPECT_EQ(range.worst_x, 0u);
  EXPECT_EQ(range.worst_y, 0u);
  EXPECT_EQ(range.min[2], -0.25f);
  EXPECT_EQ(range.max[0], 2.0f);
  EXPECT_DOUBLE_EQ(range.mean[1], 0.5);
}

TEST(NativeHdrRange, NoFinitePixelLeavesZeros) {
  // 0x7C00 is positive infinity. With no finite pixel left the minimum, maximum and mean must read
  // as zeros, and the mean must not become 0 / 0.
  const std::vector<std::uint8_t> rows = HalfTexel(0x7C00, 0, 0);
  const NativeHdrRange range = MeasureHdrRangeRows(rows, 8, 1, 1, 10);
  EXPECT_EQ(range.nonfinite, 1u);
  EXPECT_EQ(range.min[0], 0.0f);
  EXPECT_EQ(range.max[0], 0.0f);
  EXPECT_EQ(range.mean[0], 0.0);
}

TEST(NativeColorRegion, StrictFindsMinusOneInBlue) {
  // A clean texel, then one whose blue is -1.0 (0xBC00), then -0.99 (0xBBFF).
  const std::vector<std::uint8_t> rows =
      Join({HalfTexel(0x3C00, 0x3C00, 0x3C00), HalfTexel(0, 0, 0xBC00), HalfTexel(0, 0, 0xBBFF)});
  // 99 lies outside the 3 by 1 image, so a search that reports a hit without writing its position
  // is noticed.
  std::uint32_t column = 99, row = 99;
  EXPECT_TRUE(FindInvalidHalfTexel(rows, 24, 3, 1, true, column, row));
  EXPECT_EQ(column, 1u);
  EXPECT_EQ(row, 0u);
  // The same rows pass when strict is off, so a finite negative value is only a fault in strict
  // mode.
  EXPECT_FALSE(FindInvalidHalfTexel(rows, 24, 3, 1, false, column, row));
  const std::vector<std::uint8_t> edge = HalfTexel(0, 0, 0xBBFF);
  // Just above -1.0 is still accepted in strict mode. It needs a row of its own, because the
  // search above stops at the texel before it.
  EXPECT_FALSE(FindInvalidHalfTexel(edge, 8, 1, 1, true, column, row));
}

TEST(NativeDepthStats, ClearedSurfaceAgainstReferenceOne) {
  std::vector<std::uint8_t> rows(4 * 4 * 3);
  const float one = 1.0f;
  for (std::size_t at = 0; at < rows.size(); at += 4) std::memcpy(rows.data() + at, &one, 4);
  NativeDepthStats stats = MeasureDepthRows(rows, 16, 4, 3, 4, 1.0f);
  EXPECT_EQ(stats.changed, 0u);
  EXPECT_EQ(stats.min, 1.0f);
  EXPECT_EQ(stats.max, 1.0f);

  // A NaN and a changed depth in the last row.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float half = 0.5f;
  // A row takes 16 bytes, so offsets 32 and 36 are the first two texels of the third row.
  std::memcpy(rows.data() + 32, &nan, 4);
  std::memcpy(rows.data() + 36, &half, 4);
  stats = MeasureDepthRows(rows, 16, 4, 3, 4, 1.0f);
  EXPECT_EQ(stats.nonfinite, 1u);
  // The NaN counts as nonfinite only, neither as changed nor in the minimum, which comes from the
  // 0.5.
  EXPECT_EQ(stats.changed, 1u);
  // With three rows the top, middle and bottom get one row each, and both edits sit in the last.
  EXPECT_EQ(stats.bottom, 1u);
  EXPECT_EQ(stats.top + stats.middle, 0u);
  EXPECT_EQ(stats.min, 0.5f);
}

TEST(NativeBackendReadback, PixelNeedsFormatCoordinatesAndWholeTexel) {
  testing::SurfaceBackend backend;
  NativeBackendTextureDesc desc;
  desc.width = 2;
  desc.height = 2;
  testing::SurfaceTexture texture("t", desc);
  EXPECT_EQ(ErrorOf([&] { ReadBackendDiagnosticPixel(backend, texture, 41, 0, 0); }),
            "unsupported backend diagnostic pixel format/coordinates");
  // Column 2 is the first one outside a texture 2 wide.
  EXPECT_EQ(ErrorOf([&] { ReadBackendDiagnosticPixel(backend, texture, 28, 2, 0); }),
            "unsupported backend diagnostic pixel format/coordinates");
  // The 2 by 2 texture needs 2 * 2 * 4 = 16 bytes, so this is one short and cuts the last texel,
  // the one being asked for.
  backend.read_back.assign(15, 0);
  EXPECT_EQ(ErrorOf([&] { ReadBackendDiagnosticPixel(backend, texture, 28, 1, 1); }),
            "backend diagnostic pixel readback is incomplete");
  backend.read_back.assign(16, 0);
  // Byte 12 is row 1 * 8 + column 1 * 4, the red channel of pixel (1, 1), and 255 reads back as
  // 1.0.
  backend.read_back[12] = 255;
  EXPECT_EQ(ReadBackendDiagnosticPixel(backend, texture, 28, 1, 1), (std::array<float, 4>{1.0f, 0, 0, 0}));
  // Two pixels of 3 bytes are padded from 6 to 8 per row, so the file has 54 + 16 = 70 bytes.
  EXPECT_EQ(ReadBackTexturePixels(backend, texture, 28).size(), 54u + 2 * 8u);
}

}  // namespace
}  // namespace qel::native

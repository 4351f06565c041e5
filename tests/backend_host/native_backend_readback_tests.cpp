/*
 * Checks the BMP encoder on hand-made texels and the read-back function that feeds it from a
 * render target. ReadbackBackend returns the bytes a test gave it, whatever the target, so size
 * and data can be made to disagree without a GPU. The encoder tests compare header fields and
 * pixel bytes, and the refusal tests compare exception texts.
 */
#include "native_graphics/presentation/native_backend_readback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/fake_render_backend.h"

namespace qel::native {
namespace {

// Carries a size and nothing else. Texture may be null because ReadbackBackend never looks at the
// target.
class SizedTarget final : public NativeBackendRenderTarget {
 public:
  SizedTarget(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
  std::uint32_t Width() const override { return width_; }
  std::uint32_t Height() const override { return height_; }
  NativeBackendTexture* Texture() override { return nullptr; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
};

class ReadbackBackend final : public testing::FakeRenderBackend {
 public:
  std::vector<std::uint8_t> texels;
  std::vector<std::uint8_t> ReadRenderTarget(const NativeBackendRenderTarget&) override { return texels; }
};

// Copies the four bytes because header fields such as the one at 2 are not aligned. BMP fields are
// little-endian, so this relies on a little-endian machine.
std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Stores each 16-bit channel low byte first, so 0x3C00 becomes 00 3C.
std::vector<std::uint8_t> Half(std::initializer_list<std::uint16_t> channels) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t channel : channels) {
    bytes.push_back(static_cast<std::uint8_t>(channel));
    bytes.push_back(static_cast<std::uint8_t>(channel >> 8));
  }
  return bytes;
}

TEST(NativeBackendReadback, EncodesTopDownBgrRowsPaddedToFourBytes) {
  struct Case {
    const char* name;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> texels;
    // A row of two pixels is 6 bytes plus 2 of padding. Texel 1, 2, 3, 255 becomes 3, 2, 1, and
    // its alpha is dropped.
    std::vector<std::uint8_t> pixels;  // the BMP's pixel bytes, padding included
  };
  const Case cases[] = {
      {"rgba8 2x2", 28, 2, 2, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 0},
       {3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0}},
      {"rgba8 1x1 pads to four", 28, 1, 1, {200, 100, 50, 255}, {50, 100, 200, 0}},
      // 1.0, 0.5, 0.0 then -1.0, 2.0, NaN (magenta); alpha ignored.
      {"rgba16 float clamps to bytes", 10, 2, 1,
       [] {
         // In the first texel 0.5 * 255 = 127.5 rounds up to 128. In the second, one NaN channel
         // makes the whole texel magenta, so its red and green do not follow from -1.0 and 2.0.
         std::vector<std::uint8_t> bytes = Half({0x3C00, 0x3800, 0x0000, 0x3C00});
         const std::vector<std::uint8_t> second = Half({0xBC00, 0x4000, 0x7E00, 0x3C00});
         bytes.insert(bytes.end(), second.begin(), second.end());
         return bytes;
       }(),
       {0, 128, 255, 255, 0, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bmp = EncodeNativeDiagnosticBmp(c.texels, c.width, c.height, c.format);
    ASSERT_EQ(bmp.size(), 54 + c.pixels.size()) << c.name;
    EXPECT_EQ(bmp[0], 'B') << c.name;
    EXPECT_EQ(bmp[1], 'M') << c.name;
    EXPECT_EQ(U32At(bmp, 2), bmp.size()) << c.name;
    EXPECT_EQ(U32At(bmp, 10), 54u) << c.name;
    EXPECT_EQ(U32At(bmp, 14), 40u) << c.name;
    EXPECT_EQ(U32At(bmp, 18), c.width) << c.name;
    // A negative height marks rows stored top first: a height of 2 is written as -2.
    EXPECT_EQ(static_cast<std::int32_t>(U32At(bmp, 22)), -static_cast<std::int32_t>(c.height)) << c.name;
    EXPECT_EQ(bmp[28], 24) << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 54, bmp.end()), c.pixels) << c.name;
  }
}

TEST(NativeBackendReadback, RefusesWhatItCannotEncode) {
  struct Case {
    const char* name;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t texel_bytes;
    const char* expected;
  };
  // The short cases miss by one byte: 2x2 needs 16 bytes at four per texel and 32 at eight. The
  // too wide case has all its bytes, so only the width can be the reason for refusal.
  const Case cases[] = {
      {"other format", 87, 2, 2, 16, "unsupported native diagnostic format"},
      {"zero width", 28, 0, 2, 0, "unsupported native diagnostic format"},
      {"zero height", 28, 2, 0, 0, "unsupported native diagnostic format"},
      {"too wide", 28, 16385, 1, 16385 * 4, "unsupported native diagnostic format"},
      {"short readback", 28, 2, 2, 15, "short native diagnostic readback"},
      {"short half-float readback", 10, 2, 2, 31, "short native diagnostic readback"},
  };
  for (const Case& c : cases) {
    ReadbackBackend backend;
    backend.texels.assign(c.texel_bytes, 0);
    const SizedTarget target(c.width, c.height);
    // Remains if nothing is thrown, and then fails the comparison.
    std::string message = "no error";
    try {
      ReadBackRenderTargetPixels(backend, target, c.format);
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.expected) << c.name;
  }
}

TEST(NativeBackendReadback, ReadsTheTargetThroughTheBackEnd) {
  ReadbackBackend backend;
  backend.texels = {255, 0, 0, 255};
  const std::vector<std::uint8_t> bmp = ReadBackRenderTargetPixels(backend, SizedTarget(1, 1), 28);
  // One red texel comes back as blue 0, green 0, red 255 and one byte of padding.
  EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin() + 54, bmp.end()), (std::vector<std::uint8_t>{0, 0, 255, 0}));
}

}  // namespace
}  // namespace qel::native

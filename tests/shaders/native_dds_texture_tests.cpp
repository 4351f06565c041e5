/*
 * Builds DDS files in memory, feeds them to DecodeDdsTexture and checks either the exact refusal
 * text or the decoded records. DdsBuilder starts from an accepted 4x4 32-bit texture, a test edits
 * the fields it cares about, and Bytes lays them out as a header plus a zeroed payload. ErrorOf
 * turns the outcome into a string for the refusal tables, while ConvertOne pushes a single pixel
 * through the decoder. The later tests read fixture files from the folder named by an environment
 * variable, and the last one damages copies of them at random. Block-compressed records point into
 * the input bytes, so those must outlive the texture.
 */
#include "native_graphics/shaders/native_dds_texture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::native {
namespace {

// The four characters of the code read as a little-endian word: 0x44 is D, 0x58 is X, 0x54 is T
// and 0x31 is 1.
constexpr std::uint32_t kDxt1 = 0x31545844;
constexpr std::uint32_t kDxt5 = 0x35545844;

// A DDS header with the fields the decoder reads; the payload follows.
struct DdsBuilder {
  // Bit 0x8, which makes the pitch field count, is clear here, so a case that sets a pitch must
  // also set that bit.
  std::uint32_t flags = 0x1007;
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::uint32_t pitch = 0;
  std::uint32_t depth = 0;
  std::uint32_t mips = 1;
  std::uint32_t pixel_flags = 0x40;
  std::uint32_t four_cc = 0;
  std::uint32_t bits = 32;
  // Red, green, blue, alpha. With these defaults a pixel lies in memory as blue, green, red,
  // alpha, so conversion to RGBA has to swap bytes.
  std::array<std::uint32_t, 4> masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  std::uint32_t caps2 = 0;
  // Bytes after the header. The default of 0 is too small for the default 4x4 image, so a test
  // that expects a decode must set it.
  std::uint64_t payload = 0;

  // Switches the pixel format from masks to a FourCC and clears the bit count and masks. The
  // caller still has to size the payload for whole blocks.
  DdsBuilder& Compressed(std::uint32_t code) {
    pixel_flags = 0x4;
    four_cc = code;
    bits = 0;
    masks = {};
    return *this;
  }

  // The 128 bytes are the 4-byte magic and the 124-byte header, so the offsets below count from
  // the start of the file, not of the header.
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out(128 + payload, 0);
    const auto put = [&out](std::size_t at, std::uint32_t value) {
      // Lowest byte first, whatever the byte order of the host.
      for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, 0x20534444);
    put(4, 124);
    put(8, flags);
    put(12, height);
    put(16, width);
    put(20, pitch);
    put(24, depth);
    put(28, mips);
    put(76, 32);
    put(80, pixel_flags);
    put(84, four_cc);
    put(88, bits);
    // The four masks land at offsets 92, 96, 100 and 104.
    for (std::size_t i = 0; i < 4; ++i) put(92 + 4 * i, masks[i]);
    put(112, caps2);
    return out;
  }
};

// Returns the refusal text, or "decoded" when nothing was thrown, so an input accepted by mistake
// shows up as a plain string mismatch. An exception that is not a runtime_error passes through and
// fails the test.
std::string ErrorOf(const std::vector<std::uint8_t>& bytes) {
  try {
    DecodeDdsTexture(bytes);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "decoded";
}

// Each case starts from a valid file and breaks one rule, so the expected text can be traced to
// the edit. Where several fields change, the others are set to keep the remaining rules satisfied.
TEST(DdsTexture, RefusalsCarryTheirTexts) {
  struct Case {
    const char* name;
    DdsBuilder dds;
    std::string expected;
  };
  std::vector<Case> cases;
  const auto add = [&cases](const char* name, std::string expected, auto edit) {
    DdsBuilder dds;
    // 4 x 4 pixels of 4 bytes: exactly enough for the default image.
    dds.payload = 64;
    edit(dds);
    cases.push_back({name, dds, std::move(expected)});
  };
  // 16384 is 2 to the 14th, so a full chain down to 1x1 has 15 levels and 16 is one too many.
  add("16384 square with 16 levels", "unsupported DDS dimensions", [](DdsBuilder& d) {
    d.width = d.height = 16384;
    d.mips = 16;
    d.Compressed(kDxt1);
  });
  add("width 0", "unsupported DDS dimensions", [](DdsBuilder& d) { d.width = 0; });
  add("width 16385", "unsupported DDS dimensions", [](DdsBuilder& d) { d.width = 16385; });
  add("height 16385", "unsupported DDS dimensions", [](DdsBuilder& d) { d.height = 16385; });
  // A 4x4 image has three levels: 4, 2 and 1.
  add("4x4 with 4 levels", "unsupported DDS dimensions", [](DdsBuilder& d) { d.mips = 4; });
  add("depth 2", "unsupported DDS dimensions", [](DdsBuilder& d) { d.depth = 2; });
  add("volume", "unsupported DDS dimensions", [](DdsBuilder& d) { d.caps2 = 0x200000; });
  // 0x200 marks a cube and 0x7C00 holds five face bits. The next case uses 0xFE00, which has all
  // six, so there only the unequal sides are wrong.
  add("five faces", "incomplete or nonsquare DDS cube", [](DdsBuilder& d) { d.caps2 = 0x200 | 0x7C00; });
  add("256x128 cube", "incomplete or nonsquare DDS cube", [](DdsBuilder& d) {
    d.width = 256;
    d.height = 128;
    d.caps2 = 0xFE00;
  });
  // The number is the FourCC printed in decimal: 0x30315844, the characters DX10 in little-endian
  // order.
  add("DX10", "unsupported DDS FourCC: 808540228", [](DdsBuilder& d) { d.Compressed(808540228); });
  add("luminance", "unsupported DDS pixel format: flags=131072 bits=8 masks=255/0/0/0", [](DdsBuilder& d) {
    d.pixel_flags = 0x20000;
    d.bits = 8;
    d.masks = {255, 0, 0, 0};
  });
  // The message prints masks in decimal: 16711680 is 0xFF0000 and 4278190080 is 0xFF000000.
  add("RGB with 12 bits", "unsupported DDS pixel format: flags=64 bits=12 masks=16711680/65280/255/4278190080",
      [](DdsBuilder& d) { d.bits = 12; });
  add("alpha-only with a red mask", "unsupported DDS pixel format: flags=2 bits=8 masks=1/0/0/255",
      [](DdsBuilder& d) {
        d.pixel_flags = 0x2;
        d.bits = 8;
        d.masks = {1, 0, 0, 255};
      });
  add("red and green share bits", "overlapping or out-of-range DDS channel masks",
      [](DdsBuilder& d) { d.masks = {0xFF00, 0xFF00, 0xFF, 0}; });
  // A 24-bit pixel has bits 0 to 23, so an alpha mask on bit 24 lies just outside it.
  add("24-bit with a mask bit at 24", "overlapping or out-of-range DDS channel masks", [](DdsBuilder& d) {
    d.bits = 24;
    d.masks = {0xFF0000, 0xFF00, 0xFF, 0x1000000};
  });
  // Red covers bits 4 to 7 and 12 to 15. Green and blue stay clear of both runs, so the gap is the
  // fault found and not an overlap.
  add("noncontiguous red", "noncontiguous DDS channel mask", [](DdsBuilder& d) { d.masks = {0xF0F0, 0xF0000, 0xF, 0}; });
  add("no green", "missing DDS RGB mask", [](DdsBuilder& d) { d.masks = {0xFF0000, 0, 0xFF, 0}; });
  // Four pixels of 4 bytes need a row of 16, so 15 is the largest pitch that must be refused.
  add("header pitch below the row", "DDS row pitch is too small", [](DdsBuilder& d) {
    d.flags |= 0x8;
    d.pitch = 15;
  });
  add("one byte short", "truncated DDS mip payload", [](DdsBuilder& d) { d.payload = 63; });
  // DXT5 stores a 4x4 block in 16 bytes.
  add("DXT5 one byte short", "truncated DDS mip payload", [](DdsBuilder& d) {
    d.Compressed(kDxt5);
    d.payload = 15;
  });
  // 16384 rows of a pitch near 4 GiB: the product wraps in 32 bits.
  add("pitch times rows wraps in 32 bits", "truncated DDS mip payload", [](DdsBuilder& d) {
    d.width = 1;
    d.height = 16384;
    d.flags |= 0x8;
    // Times 16384 rows this is 2 to the 44th plus 16384, whose low 32 bits are 16384. That equals
    // the payload below, so a 32-bit product would let the file through.
    d.pitch = 0x40000001u;
    d.payload = 16384;
    d.bits = 8;
    d.masks = {0xE0, 0x1C, 0x3, 0};
  });
  // The top level alone decodes to 8192 x 8192 x 4 bytes, which is the whole limit, so the second
  // level goes over it. The payload is complete, which rules out the truncation error.
  add("8192 square with a second level", "DDS decoded size limit exceeded", [](DdsBuilder& d) {
    d.width = d.height = 8192;
    d.mips = 2;
    d.bits = 8;
    d.masks = {0xE0, 0x1C, 0x3, 0};
    d.payload = 8192ull * 8192 + 4096ull * 4096;
  });

  for (const Case& test : cases) EXPECT_EQ(ErrorOf(test.dds.Bytes()), test.expected) << test.name;
}

TEST(DdsTexture, HeaderRefusals) {
  std::vector<std::uint8_t> short_file = DdsBuilder{}.Bytes();
  // One byte less than the fixed 128-byte header.
  short_file.resize(127);
  EXPECT_EQ(ErrorOf(short_file), "invalid DDS header");
  // Offsets of the magic, the header size and the pixel format size. Flipping the low bit turns
  // 124 into 125, for example, so a near miss has to be refused too.
  for (const std::size_t field : {0, 4, 76}) {
    std::vector<std::uint8_t> bytes = DdsBuilder{}.Bytes();
    // Adds the 64 payload bytes that the default builder leaves out, so that the flipped field is
    // the one thing wrong.
    bytes.resize(128 + 64);
    bytes[field] ^= 1;
    EXPECT_EQ(ErrorOf(bytes), "invalid DDS header") << field;
  }
}

TEST(DdsTexture, LevelCountsAndCompressedRecordsPointIntoTheInput) {
  DdsBuilder zero;
  zero.mips = 0;
  zero.payload = 64;
  // A level count of 0 in the header means one level.
  EXPECT_EQ(DecodeDdsTexture(zero.Bytes()).mipLevels, 1u);

  DdsBuilder big;
  big.width = big.height = 16384;
  big.mips = 15;
  big.Compressed(kDxt1);
  for (std::uint32_t level = 0; level < 15; ++level) {
    // Levels of 2x2 and 1x1 divide to zero blocks but still occupy one whole block, hence the
    // lower bound of 1.
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (16384u >> level) / 4);
    big.payload += blocks * blocks * 8;
  }
  // Kept in a named variable because the records checked below point into it.
  const std::vector<std::uint8_t> big_bytes = big.Bytes();
  const DecodedDdsTexture texture = DecodeDdsTexture(big_bytes);
  EXPECT_EQ(texture.mipLevels, 15u);
  EXPECT_EQ(texture.format, kDxgiFormatBc1Unorm);
  ASSERT_EQ(texture.subresources.size(), 15u);
  // Compressed blocks are passed on unconverted, so the decoder's own buffer stays empty and this
  // large texture does not meet the decoded size limit.
  EXPECT_TRUE(texture.decoded.empty());
  EXPECT_EQ(texture.subresources[0].data, big_bytes.data() + 128);
  // The pitch counts blocks, not pixels: 16384 / 4 = 4096 blocks of 8 bytes.
  EXPECT_EQ(texture.subresources[0].rowPitch, 4096u * 8);
  EXPECT_EQ(texture.subresources[14].width, 1u);
  EXPECT_EQ(texture.subresources[14].size, 8u);

  // A 1x1 image still takes a full 8-byte block, while its record keeps the true width and height
  // of 1.
  DdsBuilder tiny;
  tiny.width = tiny.height = 1;
  tiny.Compressed(kDxt1);
  tiny.payload = 8;
  const std::vector<std::uint8_t> tiny_bytes = tiny.Bytes();
  const DecodedDdsTexture one = DecodeDdsTexture(tiny_bytes);
  ASSERT_EQ(one.subresources.size(), 1u);
  EXPECT_EQ(one.subresources[0].size, 8u);
  EXPECT_EQ(one.subresources[0].rowPitch, 8u);
  EXPECT_EQ(one.subresources[0].width, 1u);
  EXPECT_EQ(one.subresources[0].height, 1u);
}

// One pixel of an uncompressed format converted to RGBA.
std::array<std::uint8_t, 4> ConvertOne(DdsBuilder dds, std::uint32_t pixel) {
  // The builder was passed by value, so resizing it here leaves the caller's table entry alone.
  dds.width = dds.height = 1;
  dds.payload = dds.bits / 8;
  std::vector<std::uint8_t> bytes = dds.Bytes();
  // Writes just the bytes a pixel has, lowest first: 0x123456 at 24 bits becomes 56 34 12.
  for (std::uint32_t b = 0; b < dds.bits / 8; ++b) bytes[128 + b] = static_cast<std::uint8_t>(pixel >> (8 * b));
  const DecodedDdsTexture texture = DecodeDdsTexture(bytes);
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this function has a
  // result.
  EXPECT_EQ(texture.format, kDxgiFormatR8G8B8A8Unorm);
  // Using at() turns an empty record list into an exception instead of a bad read. The four bytes
  // are copied out before the texture goes away.
  const std::uint8_t* p = texture.subresources.at(0).data;
  return {p[0], p[1], p[2], p[3]};
}

TEST(DdsTexture, PixelConversion) {
  DdsBuilder alpha_only;
  alpha_only.pixel_flags = 0x2;
  alpha_only.bits = 8;
  // With no colour masks the colour comes out as 0 and only alpha carries the pixel.
  alpha_only.masks = {0, 0, 0, 255};
  DdsBuilder rgb565;
  rgb565.bits = 16;
  // Narrow channels scale by value * 255 / maximum, rounded down: red 16 of 31 gives 4080 / 31 =
  // 131, where repeating the high bits would give 132. With no alpha mask, alpha becomes 255.
  rgb565.masks = {0xF800, 0x07E0, 0x001F, 0};
  DdsBuilder wide;  // 10-bit colour, 2-bit alpha
  // Channels wider than 8 bits keep their top 8: 0x200 >> 2 is 128, where scaling by 255 / 1023
  // would round down to 127. The 2-bit alpha scales up instead, so 1 of 3 becomes 85.
  wide.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
  DdsBuilder bgr24;
  bgr24.bits = 24;
  bgr24.masks = {0xFF0000, 0xFF00, 0xFF, 0};

  struct Case {
    const char* name;
    DdsBuilder dds;
    std::uint32_t pixel;
    std::array<std::uint8_t, 4> expected;
  };
  const Case cases[] = {
      {"alpha-only", alpha_only, 0x9A, {0, 0, 0, 0x9A}},
      {"565 red 31 green 63", rgb565, 31u << 11 | 63u << 5, {255, 255, 0, 255}},
      {"565 red 16", rgb565, 16u << 11, {131, 0, 0, 255}},
      {"10-bit colour keeps the top bits, alpha 0", wide, 0x3FFu << 20 | 0x200u << 10 | 0x0FFu, {255, 128, 63, 0}},
      {"2-bit alpha 1", wide, 1u << 30, {0, 0, 0, 85}},
      {"2-bit alpha 2", wide, 2u << 30, {0, 0, 0, 170}},
      {"2-bit alpha 3", wide, 3u << 30, {0, 0, 0, 255}},
      {"24-bit", bgr24, 0x123456, {0x12, 0x34, 0x56, 255}},
  };
  for (const Case& test : cases) EXPECT_EQ(ConvertOne(test.dds, test.pixel), test.expected) << test.name;
}

TEST(DdsTexture, TopLevelPitchIsHonouredForTheTopLevelOnly) {
  DdsBuilder dds;
  dds.width = 2;
  dds.height = 2;
  dds.mips = 2;
  dds.flags |= 0x8;
  dds.pitch = 12;  // 8 bytes of pixels, 4 of padding
  // Two padded rows of 12 bytes, then the 1x1 level packed into 4. Applying the pitch to the
  // second level as well would ask for more bytes than there are.
  dds.payload = 2 * 12 + 4;
  std::vector<std::uint8_t> bytes = dds.Bytes();
  // The zeros at positions 2 and 5 are the row padding. The low byte of each pixel is blue, so the
  // numbers 1 to 5 come out in the third RGBA byte.
  const std::uint32_t pixels[] = {0xFF000001, 0xFF000002, 0, 0xFF000003, 0xFF000004, 0, 0xFF000005};
  for (std::size_t i = 0; i < std::size(pixels); ++i) {
    for (int b = 0; b < 4; ++b) bytes[128 + 4 * i + b] = static_cast<std::uint8_t>(pixels[i] >> (8 * b));
  }
  const DecodedDdsTexture texture = DecodeDdsTexture(bytes);
  ASSERT_EQ(texture.subresources.size(), 2u);
  // The padding is dropped on conversion, so the output rows are 2 pixels x 4 bytes.
  EXPECT_EQ(texture.subresources[0].rowPitch, 8u);
  const std::uint8_t* top = texture.subresources[0].data;
  EXPECT_EQ((std::vector<std::uint8_t>(top, top + 16)),
            (std::vector<std::uint8_t>{0, 0, 1, 255, 0, 0, 2, 255, 0, 0, 3, 255, 0, 0, 4, 255}));
  EXPECT_EQ(texture.subresources[1].data[2], 5);
}

// The accepting side of the size limit: one level of 8192 x 8192 x 4 = 268435456 bytes equals the
// limit and still decodes.
TEST(DdsTexture, An8192SquareLevelFillsTheLimitExactly) {
  DdsBuilder dds;
  dds.width = dds.height = 8192;
  dds.bits = 8;
  dds.masks = {0xE0, 0x1C, 0x3, 0};
  dds.payload = 8192ull * 8192;
  const DecodedDdsTexture texture = DecodeDdsTexture(dds.Bytes());
  ASSERT_EQ(texture.subresources.size(), 1u);
  EXPECT_EQ(texture.subresources[0].size, kDdsDecodedSizeLimit);
}

// Returns an empty vector when the variable is unset or the file cannot be opened, so callers must
// assert on the size before they trust a result.
std::vector<std::uint8_t> Fixture(const std::string& name) {
  const char* data = std::getenv("QELVANE_TEST_DATA");
  if (data == nullptr) return {};
  std::ifstream in(std::string(data) + "/dds/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a block's first 16-bit 5-6-5 colour, low byte first. The offset is 0 for BC1 and 8 for BC2
// and BC3, whose blocks begin with 8 bytes of alpha.
std::uint16_t FirstEndpoint(const DdsSubresource& record, std::size_t colour_offset) {
  return static_cast<std::uint16_t>(record.data[colour_offset] | record.data[colour_offset + 1] << 8);
}

// Files written by ImageMagick and NVIDIA Texture Tools
// (tools/make-dds-fixtures.sh), checked against the images they were made
// from.
TEST(DdsTexture, ReadsFilesWrittenByImageTools) {
  struct Case {
    const char* file;
    std::uint32_t format;
    std::uint32_t width, height, levels, faces;
    std::size_t colour_offset;  // of the first block's first colour
    // One expected colour per face. The test wants it in the first block of each mip level too.
    std::vector<std::uint16_t> face_colours;
  };
  const Case cases[] = {
      {"im_dxt1.dds", kDxgiFormatBc1Unorm, 8, 8, 4, 1, 0, {0xF800}},
      {"im_dxt5.dds", kDxgiFormatBc3Unorm, 8, 8, 4, 1, 8, {0x07E0}},
      {"nv_dxt3.dds", kDxgiFormatBc2Unorm, 8, 8, 4, 1, 8, {0x001F}},
      {"nv_cube_dxt1.dds", kDxgiFormatBc1Unorm, 8, 8, 4, 6, 0, {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81F}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.file);
    const std::vector<std::uint8_t> bytes = Fixture(test.file);
    ASSERT_FALSE(bytes.empty()) << "QELVANE_TEST_DATA must hold dds/" << test.file;
    const DecodedDdsTexture texture = DecodeDdsTexture(bytes);
    EXPECT_EQ(texture.format, test.format);
    EXPECT_EQ(texture.width, test.width);
    EXPECT_EQ(texture.height, test.height);
    EXPECT_EQ(texture.mipLevels, test.levels);
    EXPECT_EQ(texture.arraySize, test.faces);
    EXPECT_EQ(texture.cube, test.faces == 6);
    // ASSERT, because back() and the indexing below need the full set of records.
    ASSERT_EQ(texture.subresources.size(), test.levels * test.faces);
    const DdsSubresource& last = texture.subresources.back();
    EXPECT_EQ(last.data + last.size, bytes.data() + bytes.size()) << "every payload byte belongs to a level";
    for (std::uint32_t face = 0; face < test.faces; ++face) {
      for (std::uint32_t level = 0; level < test.levels; ++level) {
        // Records run face by face, each with its whole mip chain: with 4 levels, face 2 level 1
        // is record 9.
        EXPECT_EQ(FirstEndpoint(texture.subresources[face * test.levels + level], test.colour_offset),
                  test.face_colours[face])
            << "face " << face << " level " << level;
      }
    }
  }
}

TEST(DdsTexture, ReadsUncompressedFilesWrittenByImageTools) {
  const std::vector<std::uint8_t> gradient = Fixture("gradient.rgba");
  ASSERT_EQ(gradient.size(), 8u * 4 * 4) << "QELVANE_TEST_DATA must hold dds/gradient.rgba";

  // The input is a temporary that is gone after this statement. The reads below depend on
  // converted pixels living in the texture's own buffer.
  const DecodedDdsTexture rgba = DecodeDdsTexture(Fixture("im_rgba_mips.dds"));
  // 8x4 shrinks through 4x2 and 2x1 to 1x1, the shorter side stopping at 1.
  EXPECT_EQ(rgba.mipLevels, 4u);
  ASSERT_EQ(rgba.subresources.size(), 4u);
  EXPECT_EQ(rgba.subresources[3].width, 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.subresources[0].data, rgba.subresources[0].data + 128), gradient);

  const DecodedDdsTexture rgb = DecodeDdsTexture(Fixture("im_rgb.dds"));
  ASSERT_EQ(rgb.subresources.size(), 1u);
  std::vector<std::uint8_t> opaque = gradient;
  // This file is expected to bring no alpha, so each fourth byte of the reference becomes 255.
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  EXPECT_EQ(std::vector<std::uint8_t>(rgb.subresources[0].data, rgb.subresources[0].data + 128), opaque);

  const DecodedDdsTexture cube = DecodeDdsTexture(Fixture("nv_cube_rgba.dds"));
  ASSERT_TRUE(cube.cube);
  ASSERT_EQ(cube.subresources.size(), 6u);
  const std::array<std::array<std::uint8_t, 4>, 6> faces = {{{255, 0, 0, 255},
                                                             {0, 255, 0, 255},
                                                             {0, 0, 255, 255},
                                                             {255, 255, 0, 255},
                                                             {0, 255, 255, 255},
                                                             {255, 0, 255, 255}}};
  for (std::size_t face = 0; face < 6; ++face) {
    const std::uint8_t* p = cube.subresources[face].data;
    EXPECT_EQ((std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]}), faces[face]) << face;
    // Byte 252 starts pixel 63, the last one of an 8x8 face, so the first and last pixels are both
    // checked.
    EXPECT_EQ((std::array<std::uint8_t, 4>{p[252], p[253], p[254], p[255]}), faces[face]) << face;
  }
}

// Damaged copies of the tool-written files end in a refusal or a texture
// whose records lie inside its buffers (the sanitizers watch the reads).
TEST(DdsTexture, RandomCorruptionsStayInBounds) {
  std::vector<std::vector<std::uint8_t>> files;
  for (const char* name : {"im_rgba_mips.dds", "im_rgb.dds", "im_dxt5.dds", "nv_cube_dxt1.dds", "nv_cube_rgba.dds"}) {
    files.push_back(Fixture(name));
    ASSERT_FALSE(files.back().empty()) << name;
  }
  // A fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 random(2212);
  for (int round = 0; round < 3000; ++round) {
    // A fresh copy each round, so damage does not build up. The 3000 rounds go to the five files
    // in turn, 600 each.
    std::vector<std::uint8_t> bytes = files[round % files.size()];
    for (int d = 0, damage = 1 + static_cast<int>(random() % 3); d < damage; ++d) {
      // Mostly the header, where the sizes are.
      if (bytes.empty()) break;
      // The remainder by the current size keeps the index valid after an earlier step has cut the
      // file short.
      const std::size_t at = random() % 2 ? random() % 128 % bytes.size() : random() % bytes.size();
      if (random() % 8 == 0) {
        // Cutting at 0 leaves nothing, which is why the loop checks for an empty buffer before it
        // takes a remainder by the size.
        bytes.resize(at);
      } else {
        bytes[at] = static_cast<std::uint8_t>(random());
      }
    }
    // A runtime_error counts as a refusal. Anything else that is thrown escapes and fails the
    // test.
    try {
      const DecodedDdsTexture texture = DecodeDdsTexture(bytes);
      std::uint64_t sum = 0;
      for (const DdsSubresource& record : texture.subresources) {
        for (std::uint64_t i = 0; i < record.size; i += 97) sum += record.data[i];
        // The stride of 97 usually steps over the final byte, where an overrun would show first.
        // The size check keeps an empty record from wrapping to a huge index.
        if (record.size > 0) sum += record.data[record.size - 1];
      }
      // Holds for any unsigned sum. It gives the sum a use, so that the reads above have a purpose
      // the compiler can see.
      EXPECT_GE(sum, 0u);
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
}  // namespace qel::native

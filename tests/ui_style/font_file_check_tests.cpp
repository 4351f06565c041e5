/*
 * Builds tiny font files in memory, each a 12-byte header plus one 16-byte table record, and feeds
 * them to IsSfntFontData. Just the version tag, the table count and the table's bounds are varied;
 * the table data itself stays zero.
 */
#include "ui_style/font_file_check.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace qel {
namespace {

void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // Writes the highest byte first, as font files store numbers: 0x00010000 becomes 00 01 00 00.
  // The caller must leave four bytes from at.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A font header with one table record.
std::vector<std::uint8_t> OneTableFont(std::uint32_t version, std::uint32_t offset, std::uint32_t length,
                                       std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  PutU32(bytes, 0, version);
  // Low byte of the 16-bit table count.
  bytes[5] = 1;
  PutU32(bytes, 12, 0x636D6170);  // 'cmap'
  PutU32(bytes, 20, offset);
  // Ends at byte 27, so size must be at least 28.
  PutU32(bytes, 24, length);
  return bytes;
}

TEST(FontFileCheck, AcceptsOnlyADirectoryWithinTheData) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool expected;
  };
  const std::vector<std::uint8_t> header = OneTableFont(0x00010000, 0, 0, 28);
  // 28 + 100 = 128 just fits and 28 + 101 doesn't. In 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10
  // and seem to fit.
  const Case cases[] = {
      {"TrueType, table up to the end", OneTableFont(0x00010000, 28, 100, 128), true},
      {"OpenType CFF", OneTableFont(0x4F54544F, 28, 50, 128), true},
      {"Apple TrueType", OneTableFont(0x74727565, 28, 50, 128), true},
      {"table past the end", OneTableFont(0x00010000, 28, 101, 128), false},
      {"offset and length past 32 bits", OneTableFont(0x00010000, 0xFFFFFFF0u, 0x20, 128), false},
      {"collection", OneTableFont(0x74746366, 28, 50, 128), false},
      {"not a font", OneTableFont(0x3C68746D, 28, 50, 128), false},
      {"table record cut off", {header.begin(), header.begin() + 27}, false},
      {"header cut off", {header.begin(), header.begin() + 11}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSfntFontData(c.bytes), c.expected) << c.what;
}

TEST(FontFileCheck, RefusesAFontWithoutTables) {
  std::vector<std::uint8_t> bytes = OneTableFont(0x00010000, 28, 100, 128);
  // Everything else matches an accepted font, so the zero count alone causes the refusal.
  bytes[5] = 0;
  EXPECT_FALSE(IsSfntFontData(bytes));
}

}  // namespace
}  // namespace qel

/*
 * Builds small XEX2 heads in memory, writes each to the same temporary file and checks that
 * ReadXexTitleId returns the planted id, or 0 when the head is malformed or the id lies out of
 * reach.
 */
#include "setup/xex_title_id.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace qel {
namespace {

namespace fs = std::filesystem;

// Grows the buffer with zeros as needed, so fields can be written in any order and gaps read as
// zero.
void PutBe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// An XEX2 head whose execution-info header is header `index` of `count`.
std::vector<std::uint8_t> XexHead(std::uint32_t count, std::uint32_t index, std::uint32_t info_offset) {
  std::vector<std::uint8_t> bytes;
  PutBe32(bytes, 0, 0x58455832);
  PutBe32(bytes, 0x14, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    PutBe32(bytes, 0x18 + 8 * i, i == index ? 0x00040006 : 0x00010100);
    PutBe32(bytes, 0x1C + 8 * i, i == index ? info_offset : 0);
  }
  // The id sits 12 bytes into the execution info, and the buffer ends right after it unless the
  // header table reaches further.
  PutBe32(bytes, info_offset + 12, 0x4D5307E6);
  return bytes;
}

TEST(XexTitleId, ReadsTheIdOnlyFromAWellFormedHead) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t id;
  };
  std::vector<std::uint8_t> bad_magic = XexHead(1, 0, 0x100);
  std::vector<std::uint8_t> short_head = XexHead(1, 0, 0x100);
  // One byte less than the 0x18 bytes that precede the header table.
  short_head.resize(23);
  bad_magic[3] = '1';
  // The edge cases come in pairs: header index 255 is still searched and 256 is not. The 257
  // headers end at 0x820, clear of the info at 0x900. An info offset of 4090 puts the id at 4102,
  // past the 4096 bytes.
  const Case cases[] = {
      {"good", XexHead(3, 2, 0x100), 0x4D5307E6},
      {"short", short_head, 0},
      {"bad magic", bad_magic, 0},
      {"header 256 of 257", XexHead(257, 256, 0x900), 0},
      {"header 255 of 257", XexHead(257, 255, 0x900), 0x4D5307E6},
      {"id past 4096 bytes", XexHead(1, 0, 4090), 0},
  };
  const fs::path path = fs::temp_directory_path() / "qel_default.xex";
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the read.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    EXPECT_EQ(ReadXexTitleId(path), c.id) << c.what;
  }
  fs::remove(path);
  // With the file removed, a missing path must give 0 too.
  EXPECT_EQ(ReadXexTitleId(path), 0u);
}

}  // namespace
}  // namespace qel

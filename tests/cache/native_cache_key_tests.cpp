/*
 * Pins the exact byte stream that NativeCacheKeyBuilder hashes, and shows that the borders between
 * fields are part of the key. The first test assembles the expected bytes by hand with
 * AppendLittleEndian and AppendText, hashes them with Sha256Digest and compares the result with
 * the builder's. A change to the width, order or prefix of a field therefore fails here.
 */
#include "native_graphics/cache/native_cache_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qel::native {
namespace {

// Emits the low byte first: 0xB2C3 with a count of 2 becomes C3 B2.
void AppendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Text goes in as an 8-byte length followed by its characters, without a terminator. "POSITION"
// takes 16 bytes: 08, seven zero bytes, then the eight letters.
void AppendText(std::vector<std::uint8_t>& bytes, std::string_view text) {
  AppendLittleEndian(bytes, text.size(), 8);
  bytes.insert(bytes.end(), text.begin(), text.end());
}

TEST(NativeCacheKeyBuilder, FeedsTheConventionBytes) {
  NativeDigest root{};
  // Gives each position a different value, up to 31 * 7 = 217, so a reversed or shifted digest
  // would change the key.
  for (std::size_t i = 0; i < root.size(); ++i) root[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> blob = {9, 8, 7};

  std::vector<std::uint8_t> expected;
  AppendText(expected, "qel-d3d12-pipeline-v1");
  AppendLittleEndian(expected, 0xA1, 1);
  AppendLittleEndian(expected, 0xB2C3, 2);
  AppendLittleEndian(expected, 0xDEADBEEF, 4);
  AppendLittleEndian(expected, 0x0102030405060708ull, 8);
  AppendText(expected, "POSITION");
  // A blob of bytes has the same 8-byte length prefix as text, while a count is a bare 8-byte
  // number.
  AppendLittleEndian(expected, blob.size(), 8);
  expected.insert(expected.end(), blob.begin(), blob.end());
  AppendLittleEndian(expected, 2, 8);
  // The digest is appended without a length, since its size is fixed.
  expected.insert(expected.end(), root.begin(), root.end());

  const NativeDigest key = NativeCacheKeyBuilder("qel-d3d12-pipeline-v1")
                               .U8(0xA1)
                               .U16(0xB2C3)
                               .U32(0xDEADBEEF)
                               .U64(0x0102030405060708ull)
                               .Text("POSITION")
                               .Bytes(blob)
                               .Count(2)
                               .Digest(root)
                               .Finish();
  EXPECT_EQ(HexLower(key), HexLower(Sha256Digest(expected)));
}

TEST(NativeCacheKeyBuilder, FieldBoundariesChangeTheKey) {
  // Both keys cover the letters "abc" after the tag. Without length prefixes the two streams would
  // be identical; with them one holds the lengths 2 and 1, the other 1 and 2.
  const NativeDigest split_late = NativeCacheKeyBuilder("tag").Text("ab").Text("c").Finish();
  const NativeDigest split_early = NativeCacheKeyBuilder("tag").Text("a").Text("bc").Finish();
  const NativeDigest other_tag = NativeCacheKeyBuilder("tag2").Text("ab").Text("c").Finish();
  EXPECT_NE(split_late, split_early);
  EXPECT_NE(split_late, other_tag);
  // Equal input through a new builder must give the same key, or no stored entry could be found
  // again.
  EXPECT_EQ(split_late, NativeCacheKeyBuilder("tag").Text("ab").Text("c").Finish());
}

}  // namespace
}  // namespace qel::native

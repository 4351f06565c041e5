/*
 * Feeds typed fields into one running SHA-256, starting with the version tag. The field methods
 * append and return the builder for chaining, and Finish produces the digest. The same key comes
 * out only if the same fields are fed in the same order and widths.
 */
#include "native_graphics/cache/native_cache_key.h"

#include <array>

namespace qel::native {

NativeCacheKeyBuilder::NativeCacheKeyBuilder(std::string_view version_tag) { Text(version_tag); }

NativeCacheKeyBuilder& NativeCacheKeyBuilder::Bytes(std::span<const std::uint8_t> bytes) {
  U64(bytes.size());
  hash_.Update(bytes);
  return *this;
}

// The length prefix separates neighbours: "ab" then "c" feeds the lengths 2 and 1, while "a" then
// "bc" feeds 1 and 2.
NativeCacheKeyBuilder& NativeCacheKeyBuilder::Text(std::string_view text) {
  U64(text.size());
  hash_.Update(text.data(), text.size());
  return *this;
}

NativeCacheKeyBuilder& NativeCacheKeyBuilder::Count(std::uint64_t count) { return U64(count); }

NativeCacheKeyBuilder& NativeCacheKeyBuilder::U8(std::uint8_t value) {
  FeedLittleEndian(value, 1);
  return *this;
}

NativeCacheKeyBuilder& NativeCacheKeyBuilder::U16(std::uint16_t value) {
  FeedLittleEndian(value, 2);
  return *this;
}

NativeCacheKeyBuilder& NativeCacheKeyBuilder::U32(std::uint32_t value) {
  FeedLittleEndian(value, 4);
  return *this;
}

NativeCacheKeyBuilder& NativeCacheKeyBuilder::U64(std::uint64_t value) {
  FeedLittleEndian(value, 8);
  return *this;
}

NativeCacheKeyBuilder& NativeCacheKeyBuilder::Digest(const NativeDigest& digest) {
  hash_.Update(digest);
  return *this;
}

NativeDigest NativeCacheKeyBuilder::Finish() {
  NativeDigest digest{};
  hash_.Finish(digest);
  return digest;
}

// Shifting makes the bytes independent of the host's byte order: 0x01020304 with a count of 4
// feeds 04 03 02 01. The count may not exceed 8, the size of the array.
void NativeCacheKeyBuilder::FeedLittleEndian(std::uint64_t value, unsigned byte_count) {
  std::array<std::uint8_t, 8> bytes{};
  for (unsigned i = 0; i < byte_count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  hash_.Update(bytes.data(), byte_count);
}

}  // namespace qel::native

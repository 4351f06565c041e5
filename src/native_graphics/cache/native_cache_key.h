#pragma once

// Builds a cache key: SHA-256 over a version tag and then the key's fields.
// Variable-length fields carry their u64 little-endian length (or element
// count) first, so no two field sequences feed the same bytes; fixed-width
// integers go in as little-endian bytes and digests raw.

#include <cstdint>
#include <span>
#include <string_view>

#include "native_graphics/cache/native_sha256.h"

namespace qel::native {

class NativeCacheKeyBuilder final {
 public:
  // Changing what a key covers means changing its tag.
  explicit NativeCacheKeyBuilder(std::string_view version_tag);

  NativeCacheKeyBuilder& Bytes(std::span<const std::uint8_t> bytes);
  NativeCacheKeyBuilder& Text(std::string_view text);
  // The element count of a list whose elements follow as their own fields.
  NativeCacheKeyBuilder& Count(std::uint64_t count);
  NativeCacheKeyBuilder& U8(std::uint8_t value);
  NativeCacheKeyBuilder& U16(std::uint16_t value);
  NativeCacheKeyBuilder& U32(std::uint32_t value);
  NativeCacheKeyBuilder& U64(std::uint64_t value);
  NativeCacheKeyBuilder& Digest(const NativeDigest& digest);

  NativeDigest Finish();

 private:
  void FeedLittleEndian(std::uint64_t value, unsigned byte_count);

  Sha256 hash_;
};

}  // namespace qel::native

/*
 * Hashes a whole buffer in one call through Sha256, and writes digests as text.
 */
#include "native_graphics/cache/native_sha256.h"

namespace qel::native {

NativeDigest Sha256Digest(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.Update(bytes);
  NativeDigest digest{};
  hash.Finish(digest);
  return digest;
}

std::string HexLower(const NativeDigest& digest) {
  static constexpr char kAlphabet[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // The byte 0x3A becomes "3a": the shift picks the first character, the mask the second.
    text += kAlphabet[byte >> 4];
    text += kAlphabet[byte & 0x0F];
  }
  return text;
}

}  // namespace qel::native

/*
 * Builds and parses the image of one cached shader: magic at offset 0, key at 8, payload digest at
 * 40, length at 72, bytecode from 80. Both functions must keep to the same layout.
 */
#include "native_graphics/shaders/native_shader_cache_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "native_graphics/cache/native_cache_reader.h"

namespace qel::native {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'E', 'L', 'D', 'X', 'B', 'C', '1'};

}  // namespace

std::vector<std::uint8_t> BuildNativeShaderCacheFile(const NativeDigest& key, std::span<const std::uint8_t> bytecode) {
  // Sized once and filled in place: GCC 12 misreads chained inserts here.
  std::vector<std::uint8_t> file(80 + bytecode.size());
  const NativeDigest payload = Sha256Digest(bytecode);
  std::memcpy(file.data(), kMagic.data(), kMagic.size());
  std::memcpy(file.data() + 8, key.data(), key.size());
  std::memcpy(file.data() + 40, payload.data(), payload.size());
  // Lowest byte first whatever the host's byte order: a length of 300 is stored as 2C 01 and six
  // zeros.
  for (unsigned i = 0; i < 8; ++i) file[72 + i] = static_cast<std::uint8_t>(std::uint64_t{bytecode.size()} >> (8 * i));
  if (!bytecode.empty()) std::memcpy(file.data() + 80, bytecode.data(), bytecode.size());
  return file;
}

std::vector<std::uint8_t> ParseNativeShaderCacheFile(std::span<const std::uint8_t> file, const NativeDigest& key) {
  NativeCacheReader reader(file);
  std::array<std::uint8_t, 8> magic{};
  reader.ReadBytes(magic);
  if (magic != kMagic) throw NativeCacheFormatError("foreign shader cache file");
  NativeDigest stored_key{};
  reader.ReadBytes(stored_key);
  // Catches an intact file that lies under another key's name.
  if (stored_key != key) throw NativeCacheFormatError("foreign shader cache file");
  NativeDigest payload{};
  reader.ReadBytes(payload);
  std::vector<std::uint8_t> bytecode = reader.ReadBlob(kNativeShaderCacheFileLimit);
  // Trailing bytes and an empty payload are refused too, so an image built from empty bytecode
  // never parses.
  if (reader.Remaining() != 0 || bytecode.empty() || Sha256Digest(bytecode) != payload) {
    throw NativeCacheFormatError("shader cache payload does not match its digest");
  }
  return bytecode;
}

}  // namespace qel::native

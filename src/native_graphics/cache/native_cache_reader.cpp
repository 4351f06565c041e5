/*
 * Parses a byte range by moving one cursor forward through it. Each read passes through Take,
 * which checks the length before it advances, so the position never exceeds the size and the
 * remaining count cannot wrap. Lengths of blobs and strings are checked before memory is allocated
 * for them.
 */
#include "native_graphics/cache/native_cache_reader.h"

#include <cstring>

namespace qel::native {

const std::uint8_t* NativeCacheReader::Take(std::uint64_t count) {
  // Compared against what is left, so no sum can wrap.
  if (count > Remaining()) throw NativeCacheFormatError("cache file is truncated");
  const std::uint8_t* start = data_ + position_;
  position_ += count;
  return start;
}

std::uint64_t NativeCacheReader::ReadLittleEndian(unsigned byte_count) {
  const std::uint8_t* bytes = Take(byte_count);
  std::uint64_t value = 0;
  // Each byte is widened to 64 bits first, since a shift of 32 or more would be undefined on a
  // 32-bit int.
  for (unsigned i = 0; i < byte_count; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

std::uint32_t NativeCacheReader::ReadU32() { return static_cast<std::uint32_t>(ReadLittleEndian(4)); }

std::uint64_t NativeCacheReader::ReadU64() { return ReadLittleEndian(8); }

void NativeCacheReader::ReadBytes(std::span<std::uint8_t> output) {
  const std::uint8_t* bytes = Take(output.size());
  // An empty span may hold a null pointer, which memcpy does not accept even for 0 bytes.
  if (!output.empty()) std::memcpy(output.data(), bytes, output.size());
}

std::uint64_t NativeCacheReader::ReadBlobLength(std::uint64_t maximum) {
  const std::uint64_t length = ReadU64();
  // A prefix claiming 1000 bytes with 10 left throws here, before any allocation. The cursor has
  // then already passed the prefix.
  if (length > maximum || length > Remaining()) throw NativeCacheFormatError("cache blob is out of range");
  return length;
}

std::vector<std::uint8_t> NativeCacheReader::ReadBlob(std::uint64_t maximum) {
  const std::uint64_t length = ReadBlobLength(maximum);
  const std::uint8_t* bytes = Take(length);
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::string NativeCacheReader::ReadString(std::uint64_t maximum) {
  const std::uint64_t length = ReadBlobLength(maximum);
  const std::uint8_t* bytes = Take(length);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

}  // namespace qel::native

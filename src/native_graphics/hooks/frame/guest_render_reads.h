#pragma once

// Small big-endian reads of guest render objects through the tick's page
// cache. Addresses are formed with 64-bit arithmetic: a base + offset past
// the guest space fails like any read outside it.

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/native_render_entry.h"

namespace qel::native {

inline std::uint32_t GuestAddressAt(std::uint32_t base, std::uint64_t offset) {
  const std::uint64_t address = std::uint64_t{base} + offset;
  if (address > 0xFFFFFFFFu) throw std::runtime_error("invalid guest shader address");
  return static_cast<std::uint32_t>(address);
}

inline const std::uint8_t* CachedBytes(GuestPageCache& cache, std::uint32_t address, std::uint64_t length) {
  // The reader refuses a range past the guest space.
  return cache.Resolve(address, length, false);
}
inline std::uint32_t CachedU32(GuestPageCache& cache, std::uint32_t address) {
  return kuv::LoadBE32(CachedBytes(cache, address, 4));
}
inline std::uint8_t CachedU8(GuestPageCache& cache, std::uint32_t address) { return *CachedBytes(cache, address, 1); }
inline float CachedF32(GuestPageCache& cache, std::uint32_t address) {
  const std::uint32_t word = CachedU32(cache, address);
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}
// 16 words from `bytes`, each byte-swapped.
inline NativePoseMatrix SwappedMatrix(const std::uint8_t* bytes) {
  NativePoseMatrix matrix;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint32_t word = kuv::LoadBE32(bytes + 4 * i);
    std::memcpy(&matrix[i], &word, sizeof word);
  }
  return matrix;
}
inline NativePoseMatrix CachedMatrix(GuestPageCache& cache, std::uint32_t address) {
  return SwappedMatrix(CachedBytes(cache, address, 64));
}

}  // namespace qel::native

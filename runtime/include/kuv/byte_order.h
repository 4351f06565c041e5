/*
 * Converts numbers between big-endian memory and host values. Loads and stores both carry the
 * value's bits in an unsigned integer of equal width, which ByteSwap reverses; the named wrappers
 * only fix the type. The caller must supply a pointer to at least sizeof(T) accessible bytes.
 */
#pragma once

// Guest data are big-endian; the host is little-endian x86-64. These copy
// through memcpy so that unaligned guest addresses are fine.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kuv {

inline std::uint16_t ByteSwap(std::uint16_t value) { return __builtin_bswap16(value); }
inline std::uint32_t ByteSwap(std::uint32_t value) { return __builtin_bswap32(value); }
inline std::uint64_t ByteSwap(std::uint64_t value) { return __builtin_bswap64(value); }

namespace detail {
// Sizes other than 2 and 4 fall through to 64 bits, so the asserts below must keep one-byte types
// out.
template <typename T>
using ByteOrderBits = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                         std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
}

// T: an integer of 2, 4 or 8 bytes, float or double.
template <typename T>
T LoadBE(const void* source) {
  static_assert(std::is_arithmetic_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  detail::ByteOrderBits<T> bits;
  std::memcpy(&bits, source, sizeof(bits));
  // Swapping precedes the cast, so a float never holds the reversed pattern: bytes 3F 80 00 00
  // load as 0x0000803F, swap to 0x3F800000 and become 1.0f.
  return std::bit_cast<T>(ByteSwap(bits));
}

// The argument's type sets the width: a plain literal 1 writes four bytes.
template <typename T>
void StoreBE(void* destination, T value) {
  static_assert(std::is_arithmetic_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  const auto bits = ByteSwap(std::bit_cast<detail::ByteOrderBits<T>>(value));
  std::memcpy(destination, &bits, sizeof(bits));
}

inline std::uint16_t LoadBE16(const void* source) { return LoadBE<std::uint16_t>(source); }
inline std::uint32_t LoadBE32(const void* source) { return LoadBE<std::uint32_t>(source); }
inline std::uint64_t LoadBE64(const void* source) { return LoadBE<std::uint64_t>(source); }
inline float LoadBEFloat(const void* source) { return LoadBE<float>(source); }
inline double LoadBEDouble(const void* source) { return LoadBE<double>(source); }

// The parameter narrows first: 0x12345 becomes 0x2345, stored as 23 45.
inline void StoreBE16(void* destination, std::uint16_t value) { StoreBE(destination, value); }
inline void StoreBE32(void* destination, std::uint32_t value) { StoreBE(destination, value); }
inline void StoreBE64(void* destination, std::uint64_t value) { StoreBE(destination, value); }
inline void StoreBEFloat(void* destination, float value) { StoreBE(destination, value); }
inline void StoreBEDouble(void* destination, double value) { StoreBE(destination, value); }

}  // namespace kuv

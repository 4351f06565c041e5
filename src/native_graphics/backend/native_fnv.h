#pragma once

// 64-bit FNV-1a: the renderer's one small hash for descriptions, constant
// images and keys. Persisted values depend on it, so it never changes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel::native {

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001B3ull;

constexpr std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes,
                                std::uint64_t hash = kFnv1a64OffsetBasis) {
  for (std::uint8_t byte : bytes) {
    hash ^= byte;
    hash *= kFnv1a64Prime;
  }
  return hash;
}

// Appends the little-endian bytes of a fixed-width integer to a running hash.
template <typename T>
constexpr std::uint64_t Fnv1a64Append(std::uint64_t hash, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    hash ^= static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    hash *= kFnv1a64Prime;
  }
  return hash;
}

// One step over a whole 64-bit word (the scene's content hashes mix each
// value at once rather than byte by byte).
constexpr std::uint64_t Fnv1a64Word(std::uint64_t hash, std::uint64_t value) {
  return (hash ^ value) * kFnv1a64Prime;
}

}  // namespace qel::native

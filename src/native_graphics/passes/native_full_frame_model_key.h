#pragma once

// The key the models build files its items under: six words, four 64-bit
// values and the bytes that tell items apart beyond them. Pure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "native_graphics/backend/native_fnv.h"

namespace qel::native {

struct NativeFullFrameModelKey {
  std::array<std::uint32_t, 6> words{};
  std::array<std::uint64_t, 4> values{};
  std::vector<std::uint8_t> bytes;
};

// The words, then the values, then the bytes (length, then content).
inline bool operator==(const NativeFullFrameModelKey& a, const NativeFullFrameModelKey& b) {
  return a.words == b.words && a.values == b.values && a.bytes.size() == b.bytes.size() && a.bytes == b.bytes;
}

struct NativeFullFrameModelKeyHash {
  std::size_t operator()(const NativeFullFrameModelKey& key) const noexcept {
    std::uint64_t hash = kFnv1a64OffsetBasis;
    for (const std::uint32_t word : key.words) hash = Fnv1a64Append(hash, word);
    for (const std::uint64_t value : key.values) hash = Fnv1a64Append(hash, value);
    return static_cast<std::size_t>(Fnv1a64(key.bytes, Fnv1a64Append(hash, key.bytes.size())));
  }
};

}  // namespace qel::native

#pragma once

// The key the models build files its items under: six words, four 64-bit
// values and the bytes that tell items apart beyond them. Pure.

#include <array>
#include <cstdint>
#include <vector>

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

}  // namespace qel::native

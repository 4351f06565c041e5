#pragma once

// Four big-endian words out of a published scene-tree image. The reader is
// whatever the tree-image reader works on: ReadNativeTreeImage(reader,
// address, length) is found by argument-dependent lookup and throws when
// the bytes lie outside the image; nothing is checked here.

#include <cstdint>

#include "kuv/byte_order.h"

namespace qel::native {

inline constexpr std::uint64_t kNativeTreeImageWordsBytes = 16;

template <typename TreeReader>
std::uint32_t* ReadNativeTreeImageWords(std::uint32_t out[4], TreeReader& reader, std::uint32_t address) {
  const void* bytes = ReadNativeTreeImage(reader, address, kNativeTreeImageWordsBytes);
  const auto* words = static_cast<const std::uint8_t*>(bytes);
  for (int i = 0; i < 4; ++i) out[i] = kuv::LoadBE32(words + 4 * i);
  return out;
}

}  // namespace qel::native

#pragma once

// The default block of a guest shader object: a 64-bit value, a flag and
// the (offset, mask, value) writes the shader setter makes into the
// device's fetch constants.

#include <cstdint>
#include <vector>

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kNativeShaderDefaultExtentLimit = 0x100000;

struct NativeShaderDefaultEntry {
  std::uint32_t offset = 0;
  std::uint32_t mask = 0;
  std::uint32_t value = 0;
  bool operator==(const NativeShaderDefaultEntry&) const = default;
};

struct NativeShaderDefaults {
  bool present = false;
  std::uint64_t value = 0;
  bool nonzero = false;
  std::vector<NativeShaderDefaultEntry> entries;
};

// Throws "guest shader reference overflow", "invalid native shader default
// extent", "invalid native shader default copy", "invalid native shader
// default mask" and the reader's errors. `read_at_once` reads the word
// stream with one guest read, word by word when that read fails.
void ReadNativeShaderDefaults(const GuestReader& reader, std::uint32_t shader, bool pixel_stage,
                              NativeShaderDefaults& result, bool read_at_once);

}  // namespace qel::native

#pragma once

// A generated index pattern that draw recording hands to the mesh cache in
// place of guest indices; the cache compares it by identity.

#include <cstdint>
#include <vector>

namespace qel::native {

struct NativeGeneratedIndices {
  // Big-endian 16-bit indices, as guest index bytes are.
  std::vector<std::uint8_t> bytes;
};

}  // namespace qel::native

/*
 * Stores twelve words big-endian, word i at byte 4 * i, so the last fills bytes 44 to 47.
 */
#include "native_graphics/hooks/world/native_guest_state_block.h"

#include <stdexcept>

#include "kuv/byte_order.h"

namespace qel::native {

void WriteNativeGuestStateBlock(std::span<std::uint8_t> block, const std::array<std::uint32_t, 12>& values) {
  // Checked before the first store, so a refused block stays unchanged.
  if (block.size() != 4 * values.size()) throw std::runtime_error("CPU guest state block size mismatch");
  for (std::size_t i = 0; i < values.size(); ++i) kuv::StoreBE32(block.data() + 4 * i, values[i]);
}

}  // namespace qel::native

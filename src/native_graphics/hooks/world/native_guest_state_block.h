#pragma once

// The 48-byte block of guest-visible CPU state the model hooks fill:
// twelve 32-bit values in guest byte order. Any thread; no state.

#include <array>
#include <cstdint>
#include <span>

namespace qel::native {

// Throws std::runtime_error "CPU guest state block size mismatch" unless
// `block` is exactly 48 bytes long. A service of the model hooks that none
// of them uses yet.
void WriteNativeGuestStateBlock(std::span<std::uint8_t> block, const std::array<std::uint32_t, 12>& values);

}  // namespace qel::native

#pragma once

// The capture file of the diagnostics: a 24-bit top-down BMP. Portable.

#include <cstdint>
#include <span>
#include <vector>

namespace qel::native {

// Tightly packed rows of format 28 (RGBA8) or 10 (RGBA16F) as a BMP: 8-bit
// colour keeps its bytes; half floats are clamped to [0, 1] linearly, and a
// pixel with a non-finite channel is magenta. Throws "unsupported native
// diagnostic format" for sizes outside 1..16384 or another format, and
// "short native diagnostic readback" when the rows are short.
std::vector<std::uint8_t> EncodeNativeDiagnosticBmp(std::span<const std::uint8_t> rows, std::uint32_t width,
                                                    std::uint32_t height, std::uint32_t format);

}  // namespace qel::native

#pragma once

// Ranges of the guest command buffer that fence and signal commands occupy.

#include <cstdint>

namespace qel::native {

// Non-empty, start and length multiples of 4, ending at most at 2^32: the
// end in 64 bits, else std::invalid_argument(message).
std::uint64_t ValidateGuestCommandRange(std::uint32_t start, std::uint32_t length, const char* message);

// Whether the half-open ranges share a byte, computed in 64 bits.
bool GuestRangesOverlap(std::uint32_t a_start, std::uint32_t a_length, std::uint32_t b_start, std::uint32_t b_length);
// Whether [inner) lies wholly inside [outer).
bool GuestRangeInside(std::uint32_t inner_start, std::uint32_t inner_length, std::uint32_t outer_start,
                      std::uint32_t outer_length);

}  // namespace qel::native

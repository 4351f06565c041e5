/*
 * Checks and compares guest byte ranges given as a 32-bit start and length, widening each sum to
 * 64 bits so that a range ending at 2^32 does not wrap to 0.
 */
#include "native_graphics/resources/native_guest_command_range.h"

#include <stdexcept>

namespace qel::native {

std::uint64_t ValidateGuestCommandRange(std::uint32_t start, std::uint32_t length, const char* message) {
  const std::uint64_t end = std::uint64_t{start} + length;
  // Start 0xFFFFFFFC with length 4 ends exactly at 2^32 and passes; length 8 there throws.
  if (length == 0 || start % 4 != 0 || length % 4 != 0 || end > (std::uint64_t{1} << 32)) {
    throw std::invalid_argument(message);
  }
  return end;
}

bool GuestRangesOverlap(std::uint32_t a_start, std::uint32_t a_length, std::uint32_t b_start, std::uint32_t b_length) {
  // Strict comparisons: 0..4 and 4..8 only touch, so they do not overlap.
  return std::uint64_t{a_start} < std::uint64_t{b_start} + b_length &&
         std::uint64_t{b_start} < std::uint64_t{a_start} + a_length;
}

bool GuestRangeInside(std::uint32_t inner_start, std::uint32_t inner_length, std::uint32_t outer_start,
                      std::uint32_t outer_length) {
  return inner_start >= outer_start &&
         std::uint64_t{inner_start} + inner_length <= std::uint64_t{outer_start} + outer_length;
}

}  // namespace qel::native

#pragma once

// Guest address arithmetic: every sum is taken in 64 bits and refused once
// it passes 2^32.

#include <cstdint>
#include <stdexcept>

namespace qel::native {

inline std::uint32_t GuestOffset(std::uint32_t address, std::uint64_t offset) {
  const std::uint64_t sum = std::uint64_t{address} + offset;
  if (offset > 0xFFFFFFFFull || sum > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(sum);
}

}  // namespace qel::native

#pragma once

// Guest addresses of record fields, in 64-bit arithmetic: a field that
// would pass the 4 GiB guest space is refused, never wrapped.

#include <cstdint>
#include <stdexcept>

namespace qel::kbm {

inline std::uint32_t GuestField(std::uint32_t record, std::uint64_t offset, std::uint64_t length = 4) {
  const std::uint64_t end = std::uint64_t{record} + offset + length;
  if (end > 0x100000000ull) throw std::runtime_error("guest record field past 4 GiB");
  return static_cast<std::uint32_t>(record + offset);
}

}  // namespace qel::kbm

#pragma once

// The cadence of an override's count line: its first eight calls, then at
// every power of two, so a long run still shows how the count grows.

#include <bit>
#include <cstdint>

namespace qel::native {

inline bool OverrideCountSampled(std::uint64_t count) { return count < 9 || std::has_single_bit(count); }

}  // namespace qel::native

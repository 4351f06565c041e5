#pragma once

// The host's high-resolution counter: QueryPerformanceCounter on Windows,
// the steady clock in nanoseconds elsewhere. Any thread.

#include <cstdint>

namespace qel {

std::uint64_t PerformanceCounterNow();
std::uint64_t PerformanceCounterFrequency();

}  // namespace qel

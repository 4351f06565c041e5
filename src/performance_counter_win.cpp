/*
 * Reads the Windows performance counter; divide a difference of two readings by the frequency to
 * get seconds.
 */
#include <windows.h>

#include "performance_counter.h"

namespace qel {

std::uint64_t PerformanceCounterNow() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t PerformanceCounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return static_cast<std::uint64_t>(frequency.QuadPart);
}

}  // namespace qel

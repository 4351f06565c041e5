/*
 * Reads the steady clock, which never runs backwards, in nanoseconds; the frequency is therefore a
 * constant one billion.
 */
#include <chrono>

#include "performance_counter.h"

namespace qel {

std::uint64_t PerformanceCounterNow() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::uint64_t PerformanceCounterFrequency() { return 1'000'000'000; }

}  // namespace qel

#pragma once

// The guest's clocks. Uptime counts from the first use of the clock (the
// first kernel state), so a title starts near 0.

#include <cstdint>

namespace kuv::chrono {

class Clock final {
 public:
  // The console's time base.
  static constexpr std::uint64_t kGuestTickFrequency = 50'000'000;

  static std::uint32_t QueryGuestUptimeMillis();
  // Ticks of kGuestTickFrequency since the start.
  static std::uint64_t QueryGuestTickCount();
  // 100 ns units since the start.
  static std::uint64_t QueryGuestInterruptTime();
  // 100 ns units since 1601-01-01 UTC, like a file time.
  static std::uint64_t QueryGuestSystemTime();
};

}  // namespace kuv::chrono

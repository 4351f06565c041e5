#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "kuv/chrono/clock.h"

namespace kuv::system::detail {

// A guest time-out (100 ns units; negative relative, positive an absolute
// guest system time, null for ever) as a host deadline.
inline std::optional<std::chrono::steady_clock::time_point> DeadlineOf(const std::int64_t* timeout) {
  if (!timeout) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  std::int64_t relative = *timeout;
  if (relative > 0) {
    const auto system_time = static_cast<std::int64_t>(chrono::Clock::QueryGuestSystemTime());
    relative = relative > system_time ? system_time - relative : 0;
  }
  // Far beyond any wait a title means; keeps the arithmetic in range.
  constexpr std::int64_t kLongest = std::int64_t{100} * 365 * 24 * 3600 * 10'000'000;
  const std::int64_t units = relative < -kLongest ? kLongest : -relative;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds{units * 100});
}

}  // namespace kuv::system::detail

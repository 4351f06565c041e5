#include "kuv/chrono/clock.h"

#include <chrono>

namespace kuv::chrono {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffsetSeconds = 11644473600;

std::chrono::steady_clock::duration SinceStart() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::steady_clock::now() - start;
}

}  // namespace

std::uint32_t Clock::QueryGuestUptimeMillis() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(SinceStart()).count());
}

std::uint64_t Clock::QueryGuestTickCount() {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(SinceStart()).count();
  // 50 MHz: one tick every 20 ns.
  return static_cast<std::uint64_t>(nanoseconds) / (1'000'000'000 / kGuestTickFrequency);
}

std::uint64_t Clock::QueryGuestInterruptTime() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(SinceStart()).count() / 100);
}

std::uint64_t Clock::QueryGuestSystemTime() {
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  const auto hundred_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100;
  return static_cast<std::uint64_t>(hundred_ns + kFileTimeEpochOffsetSeconds * 10'000'000);
}

}  // namespace kuv::chrono

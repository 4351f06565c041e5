#pragma once

// The display's refresh period, estimated from the presenter's vertical
// blanks: the shortest of the last 64 plausible intervals once 8 are held.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace qel::latency {

class VblankClock final {
 public:
  static constexpr std::size_t kIntervals = 64;
  static constexpr std::uint64_t kMinKept = 8;
  static constexpr std::int64_t kMinIntervalNs = 2'000'000;
  static constexpr std::int64_t kMaxIntervalNs = 100'000'000;

  // The vblank thread; takes the clock's own mutex.
  void Note(std::int64_t t);
  // Any thread, no lock; 0 until known.
  std::int64_t RefreshPeriodNs() const { return refresh_period_ns_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::array<std::uint64_t, kIntervals> intervals_{};
  std::uint64_t written_ = 0;
  std::uint64_t kept_ = 0;
  std::int64_t last_vblank_ns_ = 0;
  std::atomic<std::int64_t> refresh_period_ns_{0};
};

}  // namespace qel::latency

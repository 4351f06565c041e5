/*
 * Collects the gaps between successive vblanks in a ring and publishes the shortest through an
 * atomic, so readers never wait for the mutex.
 */
#include "input_latency/vblank_clock.h"

#include <algorithm>

namespace qel::latency {

void VblankClock::Note(std::int64_t t) {
  std::lock_guard lock(mutex_);
  if (last_vblank_ns_ != 0) {
    const std::int64_t interval = t - last_vblank_ns_;
    if (interval >= kMinIntervalNs && interval <= kMaxIntervalNs) {
      intervals_[written_ % kIntervals] = static_cast<std::uint64_t>(interval);
      ++written_;
      kept_ = std::min<std::uint64_t>(kept_ + 1, kIntervals);
    }
  }
  // Moves on even when the gap was rejected, so a pause costs one interval.
  last_vblank_ns_ = t;
  std::int64_t period = 0;
  if (kept_ >= kMinKept) {
    period = static_cast<std::int64_t>(*std::min_element(intervals_.begin(), intervals_.begin() + kept_));
  }
  refresh_period_ns_.store(period, std::memory_order_relaxed);
}

}  // namespace qel::latency

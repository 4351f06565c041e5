/*
 * Turns nanosecond timestamps into a tick count and a fraction of the next tick, measured from
 * base_ticks at start_ns. At exactly 60 Hz the arithmetic is integer and the count does not drift;
 * other rates go through double. SetRate moves the origin so that the position carries over.
 */
#include "native_graphics/hooks/frame/native_pacing_clock.h"

#include <cmath>
#include <stdexcept>

namespace qel::native {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t Elapsed(const NativePacingClock& clock, std::int64_t now_ns) {
  if (!clock.initialized) pacing_detail::ThrowNotInitialized();
  if (now_ns < clock.start_ns) pacing_detail::ThrowMovedBackwards();
  return now_ns - clock.start_ns;
}

}  // namespace

namespace pacing_detail {
void ThrowNotInitialized() { throw std::logic_error("native pacing clock not initialized"); }
void ThrowMovedBackwards() { throw std::logic_error("native pacing clock moved backwards"); }
}  // namespace pacing_detail

std::uint64_t NativePacingClock::Ticks(std::int64_t now_ns) const {
  const std::int64_t elapsed = Elapsed(*this, now_ns);
  if (rate_hz == 60.0) {
    const auto seconds = static_cast<std::uint64_t>(elapsed / kNsPerSecond);
    const auto rest = static_cast<std::uint64_t>(elapsed % kNsPerSecond);
    // Splitting off whole seconds keeps the product below 60 billion. An elapsed 1.51 s gives 60 +
    // 30 = 90 ticks, and TickFraction returns the remaining 0.6.
    return base_ticks + seconds * 60 + (rest * 60) / kNsPerSecond;
  }
  return base_ticks + static_cast<std::uint64_t>(std::trunc(rate_hz * static_cast<double>(elapsed) / 1e9));
}

float NativePacingClock::TickFraction(std::int64_t now_ns) const {
  const std::int64_t elapsed = Elapsed(*this, now_ns);
  if (rate_hz == 60.0) {
    const auto rest = static_cast<std::uint64_t>(elapsed % kNsPerSecond);
    return static_cast<float>(static_cast<double>((rest * 60) % kNsPerSecond) / 1e9);
  }
  const double x = rate_hz * static_cast<double>(elapsed) / 1e9;
  return static_cast<float>(x - std::trunc(x));
}

NativeTickPosition NativePacingClock::SlowPosition(std::int64_t elapsed) const {
  if (rate_hz == 60.0) {
    const auto seconds = static_cast<std::uint64_t>(elapsed / kNsPerSecond);
    const auto scaled_rest = static_cast<std::uint64_t>(elapsed % kNsPerSecond) * 60;
    return {base_ticks + seconds * 60 + scaled_rest / kNsPerSecond,
            static_cast<float>(static_cast<double>(scaled_rest % kNsPerSecond) * 1e-9)};
  }
  const double x = rate_hz * static_cast<double>(elapsed) / 1e9;
  return {base_ticks + static_cast<std::uint64_t>(std::trunc(x)), static_cast<float>(x - std::trunc(x))};
}

void NativePacingClock::SetRate(std::int64_t now_ns, double rate) {
  // Written as a negated comparison so that a NaN rate is rejected too.
  if (!(rate > 0.0) || rate == rate_hz) return;
  if (!initialized) {
    rate_hz = rate;
    return;
  }
  // Count and fraction must be taken under the old rate, before rate_hz changes.
  const std::uint64_t ticks = Ticks(now_ns);
  const float fraction = TickFraction(now_ns);
  rate_hz = rate;
  // The origin is set back by the part of a tick already elapsed: a fraction of 0.5 at a new rate
  // of 120 Hz puts it 4,166,666 ns before now.
  start_ns = now_ns - static_cast<std::int64_t>(std::trunc(static_cast<double>(fraction) * 1e9 / rate));
  base_ticks = ticks;
}

}  // namespace qel::native

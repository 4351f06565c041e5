/*
 * Converts between counter ticks and nanoseconds and provides the steady-clock sleep that both
 * PacerSystem implementations call.
 */
#include "frame_pacer/pacer_system.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qel {
namespace {
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
__extension__ typedef unsigned __int128 Wide;
}  // namespace

std::int64_t PacerTicksToNs(std::int64_t ticks, std::int64_t frequency) {
  const std::int64_t f = frequency < 2 ? 1 : frequency;
  // Only the remainder, less than a second's ticks, is multiplied by 10^9, so a large count
  // doesn't overflow: 25,000,001 ticks at 10 MHz give 2,000,000,000 + 500,000,100 ns.
  return ticks / f * kNsPerSecond + ticks % f * kNsPerSecond / f;
}

std::int64_t PacerNsToTicksCeil(std::int64_t ns, std::int64_t frequency) {
  const std::int64_t f = frequency < 2 ? 1 : frequency;
  if (ns <= 0) return ns / kNsPerSecond * f;
  const Wide rest = static_cast<Wide>(ns % kNsPerSecond) * static_cast<Wide>(f);
  // Rounds up so that a spin to this tick can't end early: 150 ns at 10 MHz is 1.5 ticks and gives
  // 2.
  const auto rest_ticks = static_cast<std::int64_t>((rest + kNsPerSecond - 1) / kNsPerSecond);
  return ns / kNsPerSecond * f + rest_ticks;
}

namespace detail {
// The steady-clock sleep both systems fall back to; saturates at the
// largest time point.
void SteadySleepFor(std::int64_t ns) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now).count();
  const Clock::time_point until =
      ns >= room ? Clock::time_point::max()
                 : now + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(std::max<std::int64_t>(ns, 0)));
  std::this_thread::sleep_until(until);
}
}  // namespace detail

}  // namespace qel

#pragma once

// A 60 Hz tick count on the steady clock: the engine's pacing clock and,
// per device, the native swap's vertical-blank clock. At exactly 60 Hz the
// count is computed in integers, so tick boundaries never drift against 60
// per second. Not locked: the owner serialises access (the pacing lock).

#include <cstdint>
#include <limits>

namespace qel::native {

namespace pacing_detail {
[[noreturn]] void ThrowNotInitialized();
[[noreturn]] void ThrowMovedBackwards();
}  // namespace pacing_detail

// Ticks and TickFraction at one time.
struct NativeTickPosition {
  std::uint64_t ticks = 0;
  float fraction = 0.0f;
};

struct NativePacingClock {
  std::int64_t start_ns = 0;
  std::uint64_t base_ticks = 0;
  double rate_hz = 60.0;
  bool initialized = false;

  // Throws std::logic_error "native pacing clock not initialized" before the
  // first set and "native pacing clock moved backwards" for a time before
  // start_ns.
  std::uint64_t Ticks(std::int64_t now_ns) const;
  // Position inside the current tick, 0 <= f < 1; validates like Ticks.
  float TickFraction(std::int64_t now_ns) const;
  // Both of the above from one validation and one split of the time.
  // Inline: the heartbeat asks for it on every call.
  NativeTickPosition Position(std::int64_t now_ns) const {
    if (!initialized) pacing_detail::ThrowNotInitialized();
    if (now_ns < start_ns) pacing_detail::ThrowMovedBackwards();
    const std::int64_t elapsed = now_ns - start_ns;
    if (rate_hz == 60.0 && elapsed <= kLongestSixtyFoldNs) {
      // elapsed × 60 in one piece: whole seconds make whole ticks, so its
      // quotient and remainder by 1e9 are Ticks' and TickFraction's.
      const auto scaled = static_cast<std::uint64_t>(elapsed) * 60;
      // A product instead of TickFraction's quotient, the same float: for an
      // integer below 1e9 the two doubles lie closer together than either
      // lies to a point halfway between two floats, so both round alike.
      return {base_ticks + scaled / kSecondNs,
              static_cast<float>(static_cast<double>(scaled % kSecondNs) * 1e-9)};
    }
    return SlowPosition(elapsed);
  }
  // Changes the rate keeping the tick count and the position inside the
  // tick; a rate not above 0 or equal to the current one changes nothing.
  void SetRate(std::int64_t now_ns, double rate);

 private:
  static constexpr std::uint64_t kSecondNs = 1'000'000'000;
  // The longest elapsed time whose sixty-fold fits a signed 64-bit count
  // (about 4.9 years).
  static constexpr std::int64_t kLongestSixtyFoldNs = std::numeric_limits<std::int64_t>::max() / 60;
  NativeTickPosition SlowPosition(std::int64_t elapsed) const;
};

}  // namespace qel::native

#pragma once

// A 60 Hz tick count on the steady clock: the engine's pacing clock and,
// per device, the native swap's vertical-blank clock. At exactly 60 Hz the
// count is computed in integers, so tick boundaries never drift against 60
// per second. Not locked: the owner serialises access (the pacing lock).

#include <cstdint>

namespace qel::native {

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
  NativeTickPosition Position(std::int64_t now_ns) const;
  // Changes the rate keeping the tick count and the position inside the
  // tick; a rate not above 0 or equal to the current one changes nothing.
  void SetRate(std::int64_t now_ns, double rate);
};

}  // namespace qel::native

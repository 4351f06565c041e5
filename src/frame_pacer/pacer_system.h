#pragma once

// What the frame limiter needs of the system: the performance counter in
// nanoseconds, waitable timers, the steady-clock sleep and a spin on the
// counter. The program uses SystemPacerSystem(); tests give a fake clock
// and timer.

#include <cstdint>

namespace qel {

class PacerSystem {
 public:
  virtual ~PacerSystem() = default;
  // Monotonic nanoseconds of the performance counter.
  virtual std::int64_t NowNs() = 0;
  // An unnamed waitable timer, high-resolution or standard; null when the
  // system refuses it.
  virtual void* CreateTimer(bool high_resolution) = 0;
  virtual void CloseTimer(void* timer) = 0;
  // Sets the timer to a relative due time of `units` of 100 ns and waits
  // for it without a time-out; false when either call failed.
  virtual bool SetAndWait(void* timer, std::int64_t units) = 0;
  // The standard library's sleep-until on the steady clock, `ns` from now.
  virtual void SteadySleep(std::int64_t ns) = 0;
  // Busy-waits, pausing the processor, until the counter reaches the
  // target's ceiling in counter ticks.
  virtual void SpinUntil(std::int64_t target_ns) = 0;
};

// The process's own: QueryPerformanceCounter and waitable timers on
// Windows, the steady clock and no timer elsewhere. Any thread.
PacerSystem& SystemPacerSystem();

// Counter ticks to nanoseconds and nanoseconds to ticks (rounded up) at a
// frequency, without overflow for large counts; a frequency below 2 counts
// as 1.
std::int64_t PacerTicksToNs(std::int64_t ticks, std::int64_t frequency);
std::int64_t PacerNsToTicksCeil(std::int64_t ns, std::int64_t frequency);

}  // namespace qel

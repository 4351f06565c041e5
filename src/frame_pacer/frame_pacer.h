#pragma once

// The frame limiter: an integer schedule of frame slots anchored at the
// frame that armed it, so that no error accumulates from frame to frame,
// reached through the pacer timer. The present hook makes one, calls Wait
// once per frame and, every 5 s with frame-time logging on, Report; it
// disarms it and resets the report counters with plain writes. Only the
// presenting guest thread touches it; no lock.

#include <cstdint>

#include "frame_pacer/pacer_timer.h"

namespace qel {

struct FramePacerCounters {
  std::uint64_t paced = 0;
  std::uint64_t waited = 0;
  std::uint64_t overruns = 0;
  std::uint64_t rebases = 0;
  std::int64_t spin_total_ns = 0;
  std::int64_t oversleep_total_ns = 0;
  std::int64_t oversleep_max_ns = 0;
  std::int64_t late_max_ns = 0;
};

class FramePacer final {
 public:
  FramePacer(PacerSystem& system, std::int64_t timer_floor_ns) : timer(system, timer_floor_ns) {}

  // Delays the caller to the next slot for `cap` frames per second; a cap
  // below 1 disarms. `spin_us` is qel_frame_pacer_spin_us, the margin's
  // lower bound (1 ms at least with a standard timer).
  void Wait(std::int32_t cap, std::int32_t spin_us);
  // The FRAMEPACER line for this window's counters.
  void Report(bool before_present) const;

  bool armed = false;
  std::int32_t cap = 0;
  std::int64_t epoch_ns = 0;
  std::int64_t index = 0;
  PacerTimer timer;
  FramePacerCounters counters;

 private:
  void WaitFor(std::int64_t target_ns);
};

}  // namespace qel

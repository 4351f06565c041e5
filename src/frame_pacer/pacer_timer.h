#pragma once

// The frame limiter's way of reaching a time: a sleep on a waitable timer
// until an adaptive margin before the target, then a spin on the counter.
// The margin learns the timer's oversleep: it jumps to 100 us above a worse
// one at once and decays by 1/32 of its excess per sleep, within
// [lo_ns, hi_ns]. One thread (the presenting guest thread); no lock.

#include <cstdint>

namespace qel {

class PacerSystem;

struct PacerWaitResult {
  std::int64_t late_ns = 0;
  std::int64_t oversleep_ns = 0;
  std::int64_t spin_ns = 0;
  bool slept = false;
};

class PacerTimer final {
 public:
  // Takes a high-resolution timer when the system has one, else a standard
  // one (a margin of at least 1 ms), else none.
  PacerTimer(PacerSystem& system, std::int64_t floor_ns);
  ~PacerTimer();
  PacerTimer(const PacerTimer&) = delete;
  PacerTimer& operator=(const PacerTimer&) = delete;

  PacerWaitResult WaitUntil(std::int64_t target_ns);
  // The timer's sleep, or the steady-clock one without a timer or when a
  // timer call fails; true.
  bool Sleep(std::int64_t ns);

  bool high_resolution() const { return high_resolution_; }
  PacerSystem& system() { return system_; }

  std::int64_t lo_ns = 0;
  std::int64_t hi_ns = 0;
  std::int64_t margin_ns = 0;

 private:
  PacerSystem& system_;
  void* handle_ = nullptr;
  bool high_resolution_ = false;
};

}  // namespace qel

#pragma once

// What the present hook does around each guest present, apart from the
// guest: the frame limiter before or after the present, frame times into
// the frame statistics, and every 5 s the FPS line and, when asked, the
// memory, FRAMETIME and FRAMEPACER lines. One instance, made by the
// present hook at its first call; only the presenting guest thread uses it.

#include <cstdint>
#include <vector>

#include "frame_pacer/frame_pacer.h"

namespace qel {

struct FrameStats;
class PacerSystem;

// The options and states a present reads, taken once per call.
struct PresentOptions {
  std::int32_t cap = 0;
  std::int32_t spin_us = 250;
  bool pace_before_present = true;
  bool vsync = true;
  // The unlocked frame loop is active.
  bool unlocked = false;
  bool show_fps = false;
  bool frametime_log = false;
  bool memory_log = false;
};

class PresentFrameWindow final {
 public:
  static constexpr std::int64_t kTimerFloorNs = 250'000;
  static constexpr double kWindowSeconds = 5.0;

  // The memory line with the seconds since the first present; tests count
  // it.
  using MemoryLogger = void (*)(double seconds_since_start);

  explicit PresentFrameWindow(PacerSystem& system, MemoryLogger log_memory = nullptr);

  // Before the guest present: the placement (a change disarms the pacer)
  // and the wait when pacing comes first.
  void BeforePresent(const PresentOptions& options);
  // After it: the wait when pacing comes after, the frame's time, and the
  // window's end every 5 s.
  void AfterPresent(const PresentOptions& options, FrameStats& stats);

  FramePacer& pacer() { return pacer_; }
  bool pacing_before() const { return last_placement_before_; }


 private:
  std::int64_t Wait(const PresentOptions& options);
  void EndWindow(const PresentOptions& options, FrameStats& stats, std::int64_t now);

  PacerSystem& system_;
  MemoryLogger log_memory_ = nullptr;
  FramePacer pacer_;
  bool started_ = false;
  std::int64_t start_ns_ = 0;
  std::int64_t last_ns_ = 0;
  std::int64_t window_start_ns_ = 0;
  std::vector<double> window_samples_;
  std::vector<double> sorted_;
  std::uint32_t window_frames_ = 0;
  std::uint32_t frames_total_ = 0;
  bool last_placement_before_ = false;
  std::int64_t wait_ns_ = 0;
};

// The 1%-low sample of an ascending list: index n - 1 - floor(n / 100).
double OnePercentLow(const std::vector<double>& ascending);

}  // namespace qel

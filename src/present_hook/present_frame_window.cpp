/*
 * Paces each guest present and turns the time between presents into statistics. BeforePresent
 * decides on which side of the present the limiter waits, and AfterPresent acts on that stored
 * choice, so the two belong in pairs and in that order. AfterPresent takes the frame's time and,
 * once the window is long enough, calls EndWindow, which publishes and logs the figures and opens
 * the next window.
 */
#include "present_hook/present_frame_window.h"

#include <algorithm>
#include <numeric>

#include <spdlog/spdlog.h>

#include "frame_pacer/pacer_system.h"
#include "kuv/logging.h"
#include "present_hook/frame_stats.h"

namespace qel {
namespace {
constexpr double kNsPerMs = 1'000'000.0;
constexpr double kNsPerSecond = 1'000'000'000.0;
}  // namespace

// The list must already be sorted. With 250 samples the index is 250 - 1 - 2 = 247, the third
// largest; below 100 samples n / 100 is 0 and the largest is returned.
double OnePercentLow(const std::vector<double>& ascending) {
  if (ascending.empty()) return 0.0;
  const std::size_t n = ascending.size();
  return ascending[n - 1 - n / 100];
}

PresentFrameWindow::PresentFrameWindow(PacerSystem& system, MemoryLogger log_memory)
    : system_(system), log_memory_(log_memory), pacer_(system, kTimerFloorNs) {}

// The length of the wait serves just the busy time that show_fps asks for, so without it the clock
// is not read and 0 is returned although the pacer has waited.
std::int64_t PresentFrameWindow::Wait(const PresentOptions& options) {
  if (!options.show_fps) {
    pacer_.Wait(options.cap, options.spin_us);
    return 0;
  }
  const std::int64_t before = system_.NowNs();
  pacer_.Wait(options.cap, options.spin_us);
  return system_.NowNs() - before;
}

void PresentFrameWindow::BeforePresent(const PresentOptions& options) {
  if (!started_) {
    started_ = true;
    start_ns_ = last_ns_ = window_start_ns_ = system_.NowNs();
  }
  const bool before = options.cap >= 1 && options.pace_before_present && !options.vsync && options.unlocked;
  if (before != last_placement_before_) pacer_.armed = false;
  last_placement_before_ = before;
  // When pacing comes after the present, the 0 is a placeholder that AfterPresent overwrites with
  // its own wait.
  wait_ns_ = before ? Wait(options) : 0;
}

void PresentFrameWindow::AfterPresent(const PresentOptions& options, FrameStats& stats) {
  if (!last_placement_before_) wait_ns_ = Wait(options);
  // Read after any wait, so a frame's time includes the limiter's delay.
  const std::int64_t now = system_.NowNs();
  // A frame across a menu pause is no frame the user saw: like the first
  // present it gives no sample, and the window's time leaves the pause out.
  const auto paused = static_cast<std::int64_t>(stats.paused_ns.exchange(0, std::memory_order_relaxed));
  if (paused > 0) {
    // Moving the start forward hides the pause: a window begun at 10 s with a 3 s pause counts
    // from 13 s. The clamp to now keeps the elapsed time from going negative.
    window_start_ns_ = std::min(now, window_start_ns_ + paused);
    stats.heartbeat_wait_ns.store(0, std::memory_order_relaxed);
  }
  if (frames_total_ > 0 && paused == 0) {
    const double frame_ms = static_cast<double>(now - last_ns_) / kNsPerMs;
    window_samples_.push_back(frame_ms);
    if (options.show_fps) {
      const std::uint32_t slot = stats.frame_count.load(std::memory_order_relaxed);
      stats.frame_ms[slot % FrameStats::kFrameRing].store(static_cast<float>(frame_ms), std::memory_order_relaxed);
      stats.frame_count.store(slot + 1, std::memory_order_relaxed);
      const double heartbeat_ms =
          static_cast<double>(stats.heartbeat_wait_ns.exchange(0, std::memory_order_relaxed)) / kNsPerMs;
      const double wait_ms = static_cast<double>(wait_ns_) / kNsPerMs;
      // A 16 ms frame with 4 ms of heartbeat wait and 6 ms of limiter wait was busy for 6 ms.
      // Waits longer than the frame give 0.
      const double busy = std::min(frame_ms, std::max(0.0, frame_ms - heartbeat_ms - wait_ms));
      const float cpu = stats.cpu_ms.load(std::memory_order_relaxed);
      // Smoothed, so a stored 10 and a new 20 give 11; a stored 0 takes the new value whole.
      stats.cpu_ms.store(cpu > 0.0f ? static_cast<float>(cpu * 0.9 + busy * 0.1) : static_cast<float>(busy),
                         std::memory_order_relaxed);
    }
  }
  last_ns_ = now;
  // Counts presents that gave no sample too, so it can exceed the number of samples.
  window_frames_ += 1;
  frames_total_ += 1;
  if (static_cast<double>(now - window_start_ns_) / kNsPerSecond < kWindowSeconds) return;
  EndWindow(options, stats, now);
}

void PresentFrameWindow::EndWindow(const PresentOptions& options, FrameStats& stats, std::int64_t now) {
  const double elapsed_s = static_cast<double>(now - window_start_ns_) / kNsPerSecond;
  sorted_.assign(window_samples_.begin(), window_samples_.end());
  std::sort(sorted_.begin(), sorted_.end());
  double avg = 0.0;
  double min = 0.0;
  double max = 0.0;
  // A window can end without samples, for instance when its one present followed a pause; the
  // figures then stay 0.
  if (!sorted_.empty()) {
    avg = std::accumulate(sorted_.begin(), sorted_.end(), 0.0) / static_cast<double>(sorted_.size());
    min = sorted_.front();
    max = sorted_.back();
  }
  const double low = OnePercentLow(sorted_);
  // The caller lets no window end before kWindowSeconds, so the divisor is not zero.
  const double fps = static_cast<double>(window_frames_) / elapsed_s;
  stats.fps.store(fps, std::memory_order_relaxed);
  stats.avg_ms.store(avg, std::memory_order_relaxed);
  stats.min_ms.store(min, std::memory_order_relaxed);
  stats.max_ms.store(max, std::memory_order_relaxed);
  stats.low_1pct_ms.store(low, std::memory_order_relaxed);
  stats.frames_total.store(frames_total_, std::memory_order_relaxed);

  const double since_start_s = static_cast<double>(now - start_ns_) / kNsPerSecond;
  const auto log = kuv::GetLogger("core");
  log->info("FPS: {:.1f} (frames {} over {:.1f} s, t={:.0f} s)", fps, window_frames_, elapsed_s, since_start_s);
  if (options.memory_log && log_memory_ != nullptr) log_memory_(since_start_s);
  if (options.frametime_log) {
    log->info("FRAMETIME: avg {:.2f} ms min {:.2f} max {:.2f} 1%-low {:.2f} ms (cap {})", avg, min, max, low,
              options.cap);
    if (pacer_.counters.paced > 0) pacer_.Report(last_placement_before_);
  }
  // last_ns_ is kept, so the next window's first frame is still measured from this present.
  pacer_.counters = {};
  window_samples_.clear();
  window_frames_ = 0;
  window_start_ns_ = now;
}

}  // namespace qel

/*
 * Holds its caller to a frame rate by computing each slot's time from an epoch and an index, then
 * waiting for it through the timer. The first call at a new cap only sets the epoch and returns;
 * later calls advance the index, or set a new epoch when the clock is too far from the schedule.
 * WaitFor gathers each wait's result into the counters that Report prints.
 */
#include "frame_pacer/frame_pacer.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "frame_pacer/pacer_system.h"
#include "kuv/logging.h"

namespace qel {
namespace {
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kStandardTimerMarginNs = 1'000'000;
constexpr std::int64_t kMaxToleranceNs = 1'000'000;
}  // namespace

void FramePacer::Wait(std::int32_t wanted_cap, std::int32_t spin_us) {
  std::int64_t requested = std::int64_t{spin_us} * 1000;
  if (!timer.high_resolution() && requested <= kStandardTimerMarginNs) requested = kStandardTimerMarginNs;
  // Keeps lo_ns between 0 and hi_ns; std::clamp below needs its lower bound not to exceed the
  // upper.
  timer.lo_ns = std::min(timer.hi_ns, std::max<std::int64_t>(requested, 0));
  timer.margin_ns = std::clamp(timer.margin_ns, timer.lo_ns, timer.hi_ns);

  const std::int64_t now = timer.system().NowNs();
  if (wanted_cap < 1) {
    armed = false;
    cap = 0;
    return;
  }
  if (!armed || wanted_cap != cap) {
    armed = true;
    cap = wanted_cap;
    epoch_ns = now;
    index = 0;
    counters.paced += 1;
    return;
  }
  const std::int64_t next = index + 1;
  // Whole seconds and the rest are computed apart, so rounding never builds up: at cap 60, slot 61
  // lies 1,000,000,000 + 16,666,666 ns after the epoch and slot 120 exactly 2 s.
  const std::int64_t target = epoch_ns + next / cap * kNsPerSecond + next % cap * kNsPerSecond / cap;
  const std::int64_t period = kNsPerSecond / cap;
  const std::int64_t tolerance = std::min(period / 8, kMaxToleranceNs);
  counters.paced += 1;
  // At cap 60 a frame may be 1 ms late, at 240 an eighth of the period, 520,833 ns. Within that
  // the schedule stands and the next slot absorbs the delay; beyond it this frame becomes the
  // epoch, so a stall isn't followed by a burst of unpaced frames.
  if (now - target > tolerance) {
    epoch_ns = now;
    index = 0;
    counters.rebases += 1;
    return;
  }
  if (target - now > period) {
    // The schedule lies more than a period ahead, as after a clock step.
    epoch_ns = now + period;
    index = 0;
    counters.rebases += 1;
    WaitFor(epoch_ns);
    return;
  }
  index = next;
  if (target > now) {
    WaitFor(target);
  } else {
    counters.overruns += 1;
  }
}

void FramePacer::WaitFor(std::int64_t target_ns) {
  const PacerWaitResult result = timer.WaitUntil(target_ns);
  counters.waited += 1;
  counters.spin_total_ns += result.spin_ns;
  counters.oversleep_total_ns += result.oversleep_ns;
  counters.oversleep_max_ns = std::max(counters.oversleep_max_ns, result.oversleep_ns);
  counters.late_max_ns = std::max(counters.late_max_ns, result.late_ns);
}

void FramePacer::Report(bool before_present) const {
  const auto us = [](std::int64_t ns) { return static_cast<double>(ns) / 1000.0; };
  const double waited = static_cast<double>(counters.waited);
  const double spin_avg = counters.waited == 0 ? 0.0 : us(counters.spin_total_ns) / waited;
  const double oversleep_avg = counters.waited == 0 ? 0.0 : us(counters.oversleep_total_ns) / waited;
  kuv::GetLogger("core")->info(
      "FRAMEPACER: placement={} timer={} margin_us={:.0f} waited={}/{} spin_avg_us={:.0f} oversleep_avg_us={:.0f} "
      "oversleep_max_us={:.0f} late_max_us={:.1f} overruns={} rebases={}",
      before_present ? "before_present" : "after_present", timer.high_resolution() ? "high_resolution" : "standard",
      us(timer.margin_ns), counters.waited, counters.paced, spin_avg, oversleep_avg, us(counters.oversleep_max_ns),
      us(counters.late_max_ns), counters.overruns, counters.rebases);
}

}  // namespace qel

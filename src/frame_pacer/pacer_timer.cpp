/*
 * Reaches a target time in two stages, a timer sleep and a spin, and sets the split for the next
 * wait from how late this sleep woke. The constructor picks the timer and with it the margin's
 * range; WaitUntil returns what the wait cost, for the caller's counters.
 */
#include "frame_pacer/pacer_timer.h"

#include <algorithm>

#include "frame_pacer/pacer_system.h"

namespace qel {
namespace {
constexpr std::int64_t kMarginAboveOversleepNs = 100'000;
constexpr std::int64_t kMarginDecayShare = 32;
}  // namespace

PacerTimer::PacerTimer(PacerSystem& system, std::int64_t floor_ns) : system_(system) {
  handle_ = system_.CreateTimer(true);
  if (handle_ != nullptr) {
    high_resolution_ = true;
    lo_ns = floor_ns;
    hi_ns = std::max<std::int64_t>(floor_ns, 2'000'000);
    margin_ns = std::max<std::int64_t>(floor_ns, 1'000'000);
    return;
  }
  handle_ = system_.CreateTimer(false);
  lo_ns = std::max<std::int64_t>(floor_ns, 1'000'000);
  hi_ns = std::max<std::int64_t>(floor_ns, 4'000'000);
  margin_ns = std::max<std::int64_t>(floor_ns, 2'000'000);
}

PacerTimer::~PacerTimer() { system_.CloseTimer(handle_); }

bool PacerTimer::Sleep(std::int64_t ns) {
  // Rounded down to units of 100 ns, so the sleep aims no later than asked; less than 100 ns still
  // asks for one unit.
  if (handle_ != nullptr && system_.SetAndWait(handle_, std::max<std::int64_t>(ns / 100, 1))) return true;
  system_.SteadySleep(ns);
  return true;
}

PacerWaitResult PacerTimer::WaitUntil(std::int64_t target_ns) {
  PacerWaitResult result;
  std::int64_t now = system_.NowNs();
  if (now >= target_ns) {
    result.late_ns = now - target_ns;
    return result;
  }
  const std::int64_t wake = target_ns - margin_ns;
  if (wake > now) {
    result.slept = Sleep(wake - now);
    now = system_.NowNs();
    if (result.slept) {
      result.oversleep_ns = now - wake;
      const std::int64_t wanted = std::max<std::int64_t>(result.oversleep_ns, 0) + kMarginAboveOversleepNs;
      if (wanted > margin_ns) {
        margin_ns = wanted;
      } else {
        // Rounded up so that an excess of 1 ns still shrinks the margin. From 1,000,000 with an
        // oversleep of 300,000, wanted is 400,000 and the margin drops by 18,750 to 981,250.
        margin_ns -= (margin_ns - wanted + kMarginDecayShare - 1) / kMarginDecayShare;
      }
      margin_ns = std::clamp(margin_ns, lo_ns, hi_ns);
    }
  }
  system_.SpinUntil(target_ns);
  const std::int64_t after = system_.NowNs();
  result.spin_ns = std::max<std::int64_t>(after - now, 0);
  result.late_ns = after - target_ns;
  return result;
}

}  // namespace qel

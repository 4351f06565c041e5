#pragma once

// A pacer system on a fake clock: timer sleeps advance the clock by their
// due time plus a set oversleep, spins jump to their target.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "frame_pacer/pacer_system.h"

namespace qel::test {

class FakePacerSystem final : public PacerSystem {
 public:
  std::int64_t NowNs() override { return now; }
  void* CreateTimer(bool high_resolution) override {
    if (high_resolution ? !high_resolution_timer : !standard_timer) return nullptr;
    ++open_timers;
    return &open_timers;
  }
  void CloseTimer(void* timer) override {
    if (timer != nullptr) --open_timers;
  }
  bool SetAndWait(void*, std::int64_t units) override {
    timer_units.push_back(units);
    if (timer_fails) return false;
    now += units * 100 + oversleep_ns;
    return true;
  }
  void SteadySleep(std::int64_t ns) override {
    steady_sleeps.push_back(ns);
    // Whole milliseconds, rounded up.
    now += (ns + 999'999) / 1'000'000 * 1'000'000;
  }
  void SpinUntil(std::int64_t target_ns) override { now = std::max(now, target_ns); }

  std::int64_t now = 1'000'000'000'000;
  std::int64_t oversleep_ns = 0;
  bool high_resolution_timer = true;
  bool standard_timer = true;
  bool timer_fails = false;
  int open_timers = 0;
  std::vector<std::int64_t> timer_units;
  std::vector<std::int64_t> steady_sleeps;
};

}  // namespace qel::test

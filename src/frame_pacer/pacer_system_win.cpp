/*
 * Implements PacerSystem with the performance counter and waitable timers. The counter's frequency
 * is read once, in the constructor, since it is fixed while the system runs; NowNs and SpinUntil
 * both convert with it.
 */
#include <windows.h>

#include <immintrin.h>

#include "frame_pacer/pacer_system.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace qel {
namespace detail {
void SteadySleepFor(std::int64_t ns);
}  // namespace detail

namespace {

std::int64_t Counter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

class WindowsPacerSystem final : public PacerSystem {
 public:
  WindowsPacerSystem() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    frequency_ = frequency.QuadPart < 2 ? 1 : frequency.QuadPart;
  }
  std::int64_t NowNs() override { return PacerTicksToNs(Counter(), frequency_); }
  void* CreateTimer(bool high_resolution) override {
    const DWORD flags = high_resolution ? CREATE_WAITABLE_TIMER_HIGH_RESOLUTION : 0;
    // A Windows version that doesn't know the high-resolution flag refuses the call; PacerTimer
    // takes the null as its cue to ask for a standard timer.
    return CreateWaitableTimerExW(nullptr, nullptr, flags, TIMER_ALL_ACCESS);
  }
  void CloseTimer(void* timer) override {
    if (timer != nullptr) CloseHandle(timer);
  }
  bool SetAndWait(void* timer, std::int64_t units) override {
    LARGE_INTEGER due{};
    // A negative due time is relative, a positive one an absolute date: 10,000 units become
    // -10,000, 1 ms from now.
    due.QuadPart = -units;
    if (!SetWaitableTimerEx(timer, &due, 0, nullptr, nullptr, nullptr, 0)) return false;
    return WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
  }
  void SteadySleep(std::int64_t ns) override { detail::SteadySleepFor(ns); }
  void SpinUntil(std::int64_t target_ns) override {
    // Converted once, so that the loop compares raw ticks.
    const std::int64_t target = PacerNsToTicksCeil(target_ns, frequency_);
    while (Counter() < target) _mm_pause();
  }

 private:
  std::int64_t frequency_ = 1;
};

}  // namespace

PacerSystem& SystemPacerSystem() {
  static WindowsPacerSystem system;
  return system;
}

}  // namespace qel

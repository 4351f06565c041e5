#include "tsc_steady_clock.h"

#include <cpuid.h>
#include <x86intrin.h>

#include "performance_counter.h"

namespace qel {
namespace {

// A reading's bracket (time-stamp ticks around the reference read) may be
// at most this share of the baseline; a longer one (the thread was
// preempted between the reads) starts the baseline again.
constexpr std::uint64_t kBracketShare = 10'000;

std::uint64_t ReadTsc() { return __rdtsc(); }

std::int64_t PerformanceCounterNs() {
  static const auto frequency = static_cast<std::int64_t>(PerformanceCounterFrequency());
  const auto counter = static_cast<std::int64_t>(PerformanceCounterNow());
  return counter / frequency * 1'000'000'000 + counter % frequency * 1'000'000'000 / frequency;
}

}  // namespace

std::int64_t TscSteadyClock::Calibrate() {
  if (!sources_.invariant_tsc) return sources_.reference_ns();
  std::unique_lock lock(calibration_lock_, std::try_to_lock);
  // Another thread is calibrating; its switch step keeps this reading behind
  // every one taken after the switch.
  if (!lock.owns_lock()) return sources_.reference_ns();
  if (calibrated_.load(std::memory_order_acquire)) {
    lock.unlock();
    return NowNs();
  }
  const std::uint64_t before = sources_.tsc();
  const std::int64_t reference = sources_.reference_ns();
  const std::uint64_t bracket = sources_.tsc() - before;
  const auto restart = [&] {
    started_ = true;
    start_tsc_ = before;
    start_ns_ = reference;
    start_bracket_ = bracket;
    return reference;
  };
  if (!started_ || before <= start_tsc_ || reference < start_ns_) return restart();
  const std::uint64_t ticks = before - start_tsc_;
  if (start_bracket_ + bracket > ticks / kBracketShare) {
    // Too coarse a pair: wait for a finer reading, or start again from this
    // one when it is finer than the start's.
    return bracket < start_bracket_ ? restart() : reference;
  }
  if (reference - start_ns_ < kCalibrationNs) return reference;
  const auto ns = static_cast<std::uint64_t>(reference - start_ns_);
  ns_per_tick_q32_ = static_cast<std::uint64_t>((static_cast<TscProduct>(ns) << 32) / ticks);
  anchor_tsc_ = before;
  anchor_ns_ = reference + kSwitchStepNs;
  calibrated_.store(true, std::memory_order_release);
  return anchor_ns_;
}

std::uint64_t TscSteadyClock::TscHz() const {
  if (!UsesTsc() || ns_per_tick_q32_ == 0) return 0;
  return static_cast<std::uint64_t>((static_cast<TscProduct>(1'000'000'000) << 32) / ns_per_tick_q32_);
}

bool ProcessorHasInvariantTsc() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007u) return false;
  if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (edx & (1u << 8)) != 0;
}

TscSteadyClock& ProcessSteadyClock() {
  static TscSteadyClock clock({ProcessorHasInvariantTsc(), &ReadTsc, &PerformanceCounterNs});
  return clock;
}

std::int64_t SteadyClockNowNs() { return ProcessSteadyClock().NowNs(); }

}  // namespace qel

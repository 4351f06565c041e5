#pragma once

// A steady nanosecond clock read from the processor's time-stamp counter,
// calibrated once against the performance counter. Under Wine one
// performance-counter read costs ~100-150 ns, about twice a whole engine
// heartbeat; a time-stamp read costs ~12 ns.
//
// The counter is used only when the processor says it is invariant (same
// rate in every power state, synchronised between cores). Until the
// calibration's baseline has passed, and always without an invariant
// counter, readings are the reference clock's. The switch to the counter
// adds one microsecond so that no reading taken just before it by another
// thread is ahead of one taken after it; from then on the readings only
// grow. Any thread.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qel {

// The 128-bit product of a tick count and the 32.32 rate.
__extension__ typedef unsigned __int128 TscProduct;

class TscSteadyClock {
 public:
  struct Sources {
    bool invariant_tsc;
    std::uint64_t (*tsc)();
    std::int64_t (*reference_ns)();
  };
  // Reference time the calibration measures over before the counter is used.
  static constexpr std::int64_t kCalibrationNs = 64'000'000;
  // Added once at the switch (see above).
  static constexpr std::int64_t kSwitchStepNs = 1'000;

  explicit TscSteadyClock(Sources sources) : sources_(sources) {}

  std::int64_t NowNs() {
    if (calibrated_.load(std::memory_order_acquire)) {
      const std::uint64_t tsc = sources_.tsc();
      const std::uint64_t ticks = tsc > anchor_tsc_ ? tsc - anchor_tsc_ : 0;
      return anchor_ns_ + static_cast<std::int64_t>((static_cast<TscProduct>(ticks) * ns_per_tick_q32_) >> 32);
    }
    return Calibrate();
  }

  bool UsesTsc() const { return calibrated_.load(std::memory_order_acquire); }
  // Counter ticks per second once calibrated, else 0.
  std::uint64_t TscHz() const;

 private:
  std::int64_t Calibrate();

  const Sources sources_;
  std::atomic<bool> calibrated_{false};
  // Written once under calibration_lock_ before calibrated_ is set.
  std::uint64_t anchor_tsc_ = 0;
  std::int64_t anchor_ns_ = 0;
  std::uint64_t ns_per_tick_q32_ = 0;
  std::mutex calibration_lock_;
  bool started_ = false;
  std::uint64_t start_tsc_ = 0;
  std::int64_t start_ns_ = 0;
  std::uint64_t start_bracket_ = 0;
};

// CPUID leaf 0x80000007, EDX bit 8.
bool ProcessorHasInvariantTsc();

// The process's steady clock in nanoseconds: the time-stamp counter when it
// is invariant, else the performance counter.
std::int64_t SteadyClockNowNs();
TscSteadyClock& ProcessSteadyClock();

}  // namespace qel

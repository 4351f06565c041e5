#pragma once

// Timing of the hooks' work in named phases. A HookTiming scope on a hook's
// stack measures one phase on the calling thread: per-thread statistics
// with a rate-limited log line per thread and phase, optional sampling of
// one in N scopes, optional process-wide per-phase totals for the
// frame-time report, and sums for the engine region the thread is in.
// Everything is off by default and every option is read at each scope, so
// the console can switch them at run time.

#include <array>
#include <atomic>
#include <cstdint>

#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

inline constexpr int kHookPhaseCount = 146;
inline constexpr int kPhaseBridgeMutexWait = 128;
inline constexpr int kPhaseBridgeGateWait = 129;
inline constexpr int kPhaseGuestWait = 130;
// Phases above this one are load phases: never sampled, switched by
// qel_native_load_timings.
inline constexpr int kLastHookPhase = 130;

// The phase names, indexed by phase number.
extern const std::array<const char*, kHookPhaseCount> kHookPhaseNames;
// "unknown" outside 0 to 145.
const char* HookPhaseName(int phase);

// The steady clock in nanoseconds. Tests put a clock of their own in its
// place (null restores the real one).
using HookClockFunction = std::int64_t (*)();
std::int64_t HookClockNow();
void SetHookClockForTest(HookClockFunction clock);

// Process-wide per-phase totals, filled while qel_native_frame_times is on;
// the frame-time report exchanges each total with zero once per frame.
struct HookPhaseTotal {
  std::atomic<std::uint64_t> total_ns{0};
  std::atomic<const char*> name{nullptr};
};
std::array<HookPhaseTotal, kHookPhaseCount>& HookPhaseTotals();

struct HookPhaseStats {
  std::uint64_t calls = 0;
  double total_ms = 0.0;
  double max_ms = 0.0;
  std::int64_t last_log = 0;  // 0: never logged
};

struct EngineRegionRecord;

// Touched only by its own thread, so never locked.
struct HookThreadState {
  std::array<std::uint64_t, kHookPhaseCount> sample_counter{};
  std::array<HookPhaseStats, kHookPhaseCount> phase_stats{};
  // The innermost open engine region scope's record, or null.
  EngineRegionRecord* current_region = nullptr;
  // Guest address of the guest wait the thread is timed in; 0 for none.
  std::uint32_t current_hook = 0;
};
HookThreadState& ThisThreadHookState();

class HookTiming final {
 public:
  explicit HookTiming(int phase, bool enabled = true) : phase_(phase) {
    if (enabled) Start();
  }
  ~HookTiming() { Finish(); }
  HookTiming(const HookTiming&) = delete;
  HookTiming& operator=(const HookTiming&) = delete;

  // Ends the scope; a second call does nothing.
  void Finish() {
    if (!active_) return;
    active_ = false;
    FinishActive();
  }

  // Ends the running phase, if any, and times `phase` in the same scope.
  void SwitchPhase(int phase) {
    Finish();
    phase_ = phase;
    Start();
  }

  int phase() const { return phase_; }
  std::int32_t sample_period() const { return sample_period_; }
  bool active() const { return active_; }

 private:
  void Start() {
    if (phase_ < 0 || phase_ >= kHookPhaseCount) return;
    if (phase_ > kLastHookPhase) {
      active_ = FLAGS_qel_native_load_timings_storage_();
    } else if (FLAGS_qel_native_hook_timings_storage_()) {
      active_ = true;
    } else {
      const auto period = static_cast<std::uint32_t>(FLAGS_qel_native_hook_sample_period_storage_());
      if (period == 0) return;
      StartSampled(period);
    }
    if (active_) start_ = HookClockNow();
  }
  void StartSampled(std::uint32_t period);
  void FinishActive();

  std::int32_t phase_;
  std::int32_t sample_period_ = 0;
  bool active_ = false;
  std::int64_t start_ = 0;
};

}  // namespace qel::native

#pragma once

// The native swap's frame-time statistics (qel_native_frame_times): the
// time between swaps into the frame-time recorder, a spike line for each
// frame over 25 ms or twice the running median (at most 64 per report, the
// rest counted as suppressed) with the renderer counters' growth and the
// largest hook phases of that frame, and the percentile report every 600
// frames or 5 s.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "native_graphics/presentation/native_frame_time_recorder.h"

namespace qel::native {

struct Bridge;

inline constexpr std::uint64_t kFrameSpikeLineLimit = 64;

inline constexpr std::size_t kSwapCounterCount = 18;
using NativeSwapCounters = std::array<NativeCounterDeltas::Counter, kSwapCounterCount>;
// The 18 sampled counters in their logged order; the back end's are 0
// while the bridge has no scene back end. Under the bridge mutex.
NativeSwapCounters ReadSwapCountersLocked(Bridge& bridge);

struct NativeTopPhase {
  const char* name = nullptr;
  std::uint64_t ns = 0;
};
// Exchanges every hook phase's total with 0 and answers the three largest,
// largest first, leaving out the phases that enclose others. Any thread.
std::vector<NativeTopPhase> TakeTopHookPhases();
// "frame.native.sky:1.250,swap.gpu_wait:0.500"; "none" for no phase when
// hook or load timings are on, else "off".
std::string FormatTopPhases(std::span<const NativeTopPhase> phases, bool timings_on);

// Under the bridge mutex (one swap at a time).
class NativeSwapFrameTimes final {
 public:
  NativeSwapFrameTimes();

  // One swap that entered at `entry_ns` (steady clock): appends the lines
  // it logs. The first swap only starts the clock.
  void Record(std::int64_t entry_ns, std::span<const NativeCounterDeltas::Counter> counters,
              std::span<const NativeTopPhase> phases, bool timings_on, std::vector<std::string>& lines);

  std::uint64_t spikes() const { return spikes_; }
  std::uint64_t suppressed_spikes() const { return suppressed_; }

 private:
  NativeFrameTimeRecorder recorder_;
  NativeCounterDeltas sampler_;
  std::int64_t last_ns_ = 0;
  bool started_ = false;
  std::uint64_t spikes_ = 0;
  std::uint64_t suppressed_ = 0;
};

// The process's statistics, created at first use. Under the bridge mutex.
NativeSwapFrameTimes& SwapFrameTimesLocked(Bridge& bridge);

}  // namespace qel::native

#pragma once

// The native swap's frame credits and vertical-blank pacing, apart from the
// swap override: the presentation interval, the credit limit, the frames in
// flight on the scene back end, and the device's pacing words advanced by a
// 60 Hz pacing clock. The waits run on an injected clock whose sleep the
// swap wraps around releasing and re-taking the bridge mutex.

#include <cstdint>
#include <deque>
#include <memory>

#include "native_graphics/hooks/frame/native_pacing_clock.h"
#include "native_graphics/resources/native_completion_queue.h"

namespace qel::native {

class NativeBackendCompletion;

// Vblanks per swap of the device's presentation-interval word: 0 and 1 give
// 1, 2 gives 2, 4 gives 3; anything else "unsupported native swap interval".
std::uint32_t NativeSwapInterval(std::uint32_t word);

// Frames the GPU may have in flight: in low-latency mode 1 while its
// countdown runs, else 2; otherwise qel_native_frame_latency clamped to 1..3.
std::uint64_t NativeSwapCreditLimit(std::int32_t frame_latency, bool low_latency, bool countdown_running);

// Completions of the submitted frames, oldest first.
class FrameFlightLimit final {
 public:
  // std::invalid_argument "invalid frame flight limit" outside 1..3.
  explicit FrameFlightLimit(std::uint64_t limit);

  // std::invalid_argument "null frame completion"; std::logic_error "frame
  // submitted without a credit" when `limit` frames are in flight.
  void Submit(std::shared_ptr<NativeBackendCompletion>&& completion);
  void SetLimit(std::uint64_t limit);
  // Drops the completed frames at the front; true when a credit is free.
  bool RetireCompleted();

  std::uint64_t limit() const { return limit_; }
  std::size_t in_flight() const { return in_flight_.size(); }

 private:
  std::uint64_t limit_ = 1;
  std::deque<std::shared_ptr<NativeBackendCompletion>> in_flight_;
};

inline constexpr std::int64_t kNativeSwapGpuWaitNs = 10'000'000'000;
inline constexpr std::int64_t kNativeSwapPacingWaitNs = 1'000'000'000;
inline constexpr std::int64_t kNativeSwapPollNs = 1'000'000;
inline constexpr std::int64_t kNativeSwapYieldNs = 4'000'000;

// Polls the flight once a millisecond until a credit is free; after 10 s
// "native swap GPU completion timed out" (nothing is faked). With
// `yield_first` (low latency) the first 4 ms of polls only yield (a sleep
// until now). True when it had to wait.
bool WaitForFrameCredit(FrameFlightLimit& flight, const NativeWaitClock& clock, bool yield_first = false);

// The device's pacing words (device + 0x3B14 .. + 0x3B20).
struct NativeSwapPacingWords {
  std::uint32_t ticks = 0;
  std::uint32_t acknowledged = 0;
  std::int32_t pending = 0;
  std::uint32_t count = 0;
  bool operator==(const NativeSwapPacingWords&) const = default;
};

// What a swap's pacing saw at its entry, and its polls.
struct NativeSwapPaceResult {
  std::uint64_t polls = 0;
  // 1 + the hundredths of the tick the swap entered in (1..100).
  std::uint32_t entry_phase = 0;
  std::uint32_t entry_ticks = 0;
  std::uint32_t entry_acknowledged = 0;
};

// One device's vblank clock and the tick count of its last reading.
struct NativeSwapPacer {
  NativePacingClock clock;
  std::uint64_t last_ticks = 0;

  // Starts the clock at `now_ns` with base 0.
  void Start(std::int64_t now_ns);
  // Takes the ticks since the last reading into the words; true when a
  // pending wait ended with them.
  bool Advance(NativeSwapPacingWords& words, std::int64_t now_ns);
  // Counts the swap and decides its release: at once when `unlocked` (the
  // frame rate is unlocked and no movie paces the output) or when the
  // acknowledged tick plus the interval has passed; else sets the ticks to
  // wait. std::invalid_argument "invalid native swap interval" outside 1..3.
  static bool Decide(NativeSwapPacingWords& words, std::uint32_t interval, bool unlocked);
  // The entry reading, the decision and the wait: a 1 ms sleep per poll
  // until released; after 1 s "native swap pacing state failed to reach its
  // deadline".
  NativeSwapPaceResult Pace(NativeSwapPacingWords& words, std::uint32_t interval, bool unlocked,
                            const NativeWaitClock& clock);
};

}  // namespace qel::native

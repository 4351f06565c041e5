/*
 * Holds the swap's two waits, for a GPU credit and for vertical blanks, as poll loops on an
 * injected clock. A flight has to retire completed frames before it can take another; a pacer is
 * started once, and each Pace then reads the clock, decides, and keeps reading until the pending
 * ticks have run out. Nothing here locks, so callers must keep other threads off the same flight
 * or pacer.
 */
#include "native_graphics/hooks/frame/native_swap_pacing.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

std::uint32_t NativeSwapInterval(std::uint32_t word) {
  switch (word) {
    case 0:
    case 1:
      return 1;
    case 2:
      return 2;
    case 4:
      return 3;
    default:
      throw std::runtime_error("unsupported native swap interval");
  }
}

std::uint64_t NativeSwapCreditLimit(std::int32_t frame_latency, bool low_latency, bool countdown_running) {
  if (low_latency) return countdown_running ? 1 : 2;
  // Clamped while still signed: -1 gives 1 instead of a huge unsigned count, and 5 gives 3.
  return static_cast<std::uint64_t>(std::clamp(frame_latency, 1, 3));
}

FrameFlightLimit::FrameFlightLimit(std::uint64_t limit) { SetLimit(limit); }

void FrameFlightLimit::SetLimit(std::uint64_t limit) {
  if (limit < 1 || limit > 3) throw std::invalid_argument("invalid frame flight limit");
  // Frames above a lowered limit stay in flight; they only hold back new credits.
  limit_ = limit;
}

void FrameFlightLimit::Submit(std::shared_ptr<NativeBackendCompletion>&& completion) {
  if (!completion) throw std::invalid_argument("null frame completion");
  if (in_flight_.size() >= limit_) throw std::logic_error("frame submitted without a credit");
  in_flight_.push_back(std::move(completion));
}

// Retires from the front only: with a limit of 2, a finished second frame frees nothing while the
// first is still running.
bool FrameFlightLimit::RetireCompleted() {
  while (!in_flight_.empty() && in_flight_.front()->IsComplete()) in_flight_.pop_front();
  return in_flight_.size() < limit_;
}

bool WaitForFrameCredit(FrameFlightLimit& flight, const NativeWaitClock& clock, bool yield_first) {
  const std::int64_t start = clock.now();
  bool waited = false;
  while (!flight.RetireCompleted()) {
    const std::int64_t now = clock.now();
    if (now >= start + kNativeSwapGpuWaitNs) throw std::runtime_error("native swap GPU completion timed out");
    const bool yield = yield_first && now - start < kNativeSwapYieldNs;
    clock.sleep_until(yield ? now : now + kNativeSwapPollNs);
    waited = true;
  }
  return waited;
}

void NativeSwapPacer::Start(std::int64_t now_ns) {
  clock = NativePacingClock{};
  clock.start_ns = now_ns;
  clock.base_ticks = 0;
  clock.rate_hz = 60.0;
  clock.initialized = true;
  // Reset together with the clock; an old count would make the next delta wrap.
  last_ticks = 0;
}

bool NativeSwapPacer::Advance(NativeSwapPacingWords& words, std::int64_t now_ns) {
  const std::uint64_t ticks = clock.Ticks(now_ns);
  const std::uint32_t delta = static_cast<std::uint32_t>(ticks - last_ticks);
  last_ticks = ticks;
  const std::uint32_t before = words.ticks;
  words.ticks += delta;
  // The ticks above are counted even when no wait is pending.
  if (words.pending <= 0 || delta == 0) return false;
  if (delta >= static_cast<std::uint32_t>(words.pending)) {
    // Acknowledges the tick that was due, not the current one: ticks 10, pending 2 and delta 3
    // give ticks 13 but acknowledged 12, so the next swap at interval 2 waits only 1 tick.
    words.acknowledged = before + static_cast<std::uint32_t>(words.pending);
    words.pending = 0;
    return true;
  }
  words.pending -= static_cast<std::int32_t>(delta);
  return false;
}

bool NativeSwapPacer::Decide(NativeSwapPacingWords& words, std::uint32_t interval, bool unlocked) {
  if (interval < 1 || interval > 3) throw std::invalid_argument("invalid native swap interval");
  ++words.count;
  if (!unlocked) {
    // Unsigned arithmetic read as signed, so it holds across a tick wrap. With interval 2 and
    // acknowledged 100, ticks 101 leaves 1 to wait, while ticks 103 gives -1 and releases at once.
    words.pending = static_cast<std::int32_t>(interval + words.acknowledged - words.ticks);
    if (words.pending >= 1) return false;
  }
  words.pending = 0;
  // A late or unlocked swap starts its next interval from the current tick, so lost ticks are not
  // made up.
  words.acknowledged = words.ticks;
  return true;
}

NativeSwapPaceResult NativeSwapPacer::Pace(NativeSwapPacingWords& words, std::uint32_t interval, bool unlocked,
                                           const NativeWaitClock& wait) {
  const std::int64_t entry = wait.now();
  // Brings the words up to the present before Decide compares them; a wait that ends here does not
  // release this swap.
  Advance(words, entry);
  NativeSwapPaceResult result;
  // A fraction of 0.25 gives 26; the cap at 99 keeps a fraction that rounds up to 1.0 from giving
  // 101.
  result.entry_phase = 1 + std::min(99u, static_cast<std::uint32_t>(100.0f * clock.TickFraction(entry)));
  result.entry_ticks = words.ticks;
  result.entry_acknowledged = words.acknowledged;
  bool released = Decide(words, interval, unlocked);
  while (!released) {
    wait.sleep_until(wait.now() + kNativeSwapPollNs);
    ++result.polls;
    const std::int64_t now = wait.now();
    released = Advance(words, now);
    // Tested after Advance, so a release seen past the deadline still succeeds.
    if (!released && now >= entry + kNativeSwapPacingWaitNs) {
      throw std::runtime_error("native swap pacing state failed to reach its deadline");
    }
  }
  return result;
}

}  // namespace qel::native

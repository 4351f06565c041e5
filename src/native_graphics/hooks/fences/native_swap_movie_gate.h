#pragma once

// Whether a swap may leave vblank pacing when the frame rate is unlocked: a
// movie paces the output while it publishes frames and for 7 swaps after
// its last one. The movie drawing hook counts its frames and sets the
// movie-frame flag (MovieFrameFlag of the frame loop's seams); the loading
// output clears the flag.

#include <atomic>
#include <cstdint>

namespace qel::native {

// Movie frames drawn so far, counted by the movie drawing hook with the
// movie-frame flag. Any thread.
std::atomic<std::uint64_t>& MovieFrameCounter();

class NativeMovieGate final {
 public:
  static constexpr std::uint32_t kRepeatsToOpen = 8;

  // One swap's decision: true when the gate is open. Clears `flag` at the
  // 8th swap that sees no new movie frame. Under the bridge mutex.
  bool Open(std::uint64_t counter, std::atomic<bool>& flag);

  std::uint32_t repeats() const { return repeats_; }

 private:
  std::uint64_t seen_ = 0;
  std::uint32_t repeats_ = 0;
};

}  // namespace qel::native

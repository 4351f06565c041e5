#include "native_graphics/hooks/fences/native_swap_movie_gate.h"

namespace qel::native {

std::atomic<std::uint64_t>& MovieFrameCounter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

bool NativeMovieGate::Open(std::uint64_t counter, std::atomic<bool>& flag) {
  if (counter != seen_) {
    seen_ = counter;
    repeats_ = 0;
    // A new movie frame keeps the gate closed while its flag is up; the
    // repeats below count the swaps after it.
    return !flag.load();
  }
  if (!flag.load()) {
    repeats_ = 0;
    return true;
  }
  if (++repeats_ < kRepeatsToOpen) return false;
  flag.store(false);
  return true;
}

}  // namespace qel::native

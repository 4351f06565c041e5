/*
 * Implements PacerSystem on the steady clock alone. CreateTimer returns null, so PacerTimer takes
 * the margins of its standard case and sleeps through SteadySleep; SpinUntil rereads the clock
 * until the target.
 */
#include <chrono>

#include "frame_pacer/pacer_system.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qel {
namespace detail {
void SteadySleepFor(std::int64_t ns);
}  // namespace detail

namespace {

// No waitable timer here: every sleep is the steady-clock one.
class PosixPacerSystem final : public PacerSystem {
 public:
  std::int64_t NowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void* CreateTimer(bool) override { return nullptr; }
  void CloseTimer(void*) override {}
  bool SetAndWait(void*, std::int64_t) override { return false; }
  void SteadySleep(std::int64_t ns) override { detail::SteadySleepFor(ns); }
  void SpinUntil(std::int64_t target_ns) override {
    while (NowNs() < target_ns) {
#if defined(__x86_64__) || defined(__i386__)
      // Tells the processor that this is a spin loop, which saves power and leaves more to a
      // sibling hardware thread.
      _mm_pause();
#endif
    }
  }
};

}  // namespace

PacerSystem& SystemPacerSystem() {
  static PosixPacerSystem system;
  return system;
}

}  // namespace qel

#pragma once

// The render tick of a thread that builds model-pass programs outside a
// render helper call: the engine thread's material preload goes by its
// step's scene tick, so a build that failed in one step is retried in the
// next (the helper's own tick is always 0 there).

#include <cstdint>
#include <optional>

namespace qel::native {

inline std::optional<std::uint64_t>& ThisThreadStepRenderTick() {
  thread_local std::optional<std::uint64_t> tick;
  return tick;
}

// Sets the calling thread's step tick while it lives; restores the one
// before.
class NativeStepRenderTickScope {
 public:
  explicit NativeStepRenderTickScope(std::uint64_t tick) : saved_(ThisThreadStepRenderTick()) {
    ThisThreadStepRenderTick() = tick;
  }
  ~NativeStepRenderTickScope() { ThisThreadStepRenderTick() = saved_; }
  NativeStepRenderTickScope(const NativeStepRenderTickScope&) = delete;
  NativeStepRenderTickScope& operator=(const NativeStepRenderTickScope&) = delete;

 private:
  std::optional<std::uint64_t> saved_;
};

}  // namespace qel::native

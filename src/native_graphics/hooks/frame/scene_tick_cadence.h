#pragma once

#include <algorithm>
#include <cstdint>

namespace qel::native {

// Whether a step that advanced the scene tick by `advanced` to `tick` reached
// a multiple of `every`. A paced step may grant several ticks at once; a
// plain remainder test would then pass over every multiple, and a periodic
// line would never come.
inline bool SceneTickReachedMultiple(std::uint64_t tick, std::uint64_t advanced, std::uint64_t every) {
  if (every == 0) return false;
  if (tick % every == 0) return true;
  const std::uint64_t before = tick - std::min(advanced, tick);
  return before / every != tick / every;
}

}  // namespace qel::native

/*
 * Holds one atomic counter that starts at zero and hands it out by reference.
 */
#include "native_graphics/hooks/frame/simulation_tick_counter.h"

namespace qel {

std::atomic<std::uint64_t>& SimulationTickCounter() {
  static constinit std::atomic<std::uint64_t> ticks{0};
  return ticks;
}

}  // namespace qel

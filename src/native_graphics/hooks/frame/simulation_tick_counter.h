#pragma once

// The process-wide simulation tick: simulation ticks granted since the start
// of the run (60 per second of game time at time scale 1). The engine-pacing
// heartbeat advances it before the dispatch that runs the ticks; the console
// and the exactness gate read it. Any thread; atomic.

#include <atomic>
#include <cstdint>

namespace qel {

std::atomic<std::uint64_t>& SimulationTickCounter();

}  // namespace qel

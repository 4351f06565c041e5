#pragma once

// The tick the script clock counts from: 0 until the scripted-input driver
// is first polled, then set once to the simulation tick of that poll plus
// one. Any thread; atomic.

#include <atomic>
#include <cstdint>

namespace qel {

std::atomic<std::uint64_t>& ScriptedInputBase();

}  // namespace qel

#pragma once

// The only way hooks take the bridge's two locks. Each tries the lock
// first; only a contended wait is timed (as "bridge.mutex_wait" or
// "bridge.gate_wait") and, while qel_native_load_trace is on, added to the
// load trace's wait totals. The gate is always taken before the mutex.

#include <cstdint>
#include <functional>
#include <mutex>

namespace qel::native {

// The waits, out of line: only the non-blocking attempt sits on the path.
void LockBridgeMutexContended(std::mutex& mutex);
void LockBridgeGateContended(std::recursive_mutex& gate);

inline void LockBridgeMutexTimed(std::mutex& mutex) {
  if (!mutex.try_lock()) LockBridgeMutexContended(mutex);
}
inline void LockBridgeGateTimed(std::recursive_mutex& gate) {
  if (!gate.try_lock()) LockBridgeGateContended(gate);
}

struct BridgeMutexPair {
  std::mutex& mutex;
  std::recursive_mutex& gate;
};
// The gate, then the mutex; the caller releases the mutex first. When the
// mutex cannot be taken the gate is released again and the error passes on.
void LockBridgeGateAndMutexTimed(BridgeMutexPair locks);

// One caller's timed calls: how many, their total and their longest.
struct NativeTimedCallStatistics {
  std::uint64_t count = 0;
  std::uint64_t total_ns = 0;
  std::uint64_t max_ns = 0;
};
// Runs `call` with the gate and the mutex held and adds its steady-clock
// duration to `stats`; a call that throws counts nothing, and both locks
// are released (the mutex first) on every way out. An empty call throws
// std::bad_function_call.
void RunTimedUnderBridgeLocks(BridgeMutexPair locks, NativeTimedCallStatistics& stats,
                              const std::function<void()>& call);

}  // namespace qel::native

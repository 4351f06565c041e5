#pragma once

// The only way hooks take the bridge's two locks. Each tries the lock
// first; only a contended wait is timed (as "bridge.mutex_wait" or
// "bridge.gate_wait") and, while qel_native_load_trace is on, added to the
// load trace's wait totals. The gate is always taken before the mutex.

#include <mutex>

namespace qel::native {

void LockBridgeMutexTimed(std::mutex& mutex);
void LockBridgeGateTimed(std::recursive_mutex& gate);

struct BridgeMutexPair {
  std::mutex& mutex;
  std::recursive_mutex& gate;
};
// The gate, then the mutex; the caller releases the mutex first. When the
// mutex cannot be taken the gate is released again and the error passes on.
void LockBridgeGateAndMutexTimed(BridgeMutexPair locks);

}  // namespace qel::native

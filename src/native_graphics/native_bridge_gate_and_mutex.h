#pragma once

#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {

// The bridge gate, then its mutex (timed); released in the reverse order on
// every way out. Also takes any other gate-and-mutex pair.
class BridgeGateAndMutex {
 public:
  explicit BridgeGateAndMutex(BridgeMutexPair locks) : locks_(locks) { LockBridgeGateAndMutexTimed(locks_); }
  explicit BridgeGateAndMutex(Bridge& bridge) : BridgeGateAndMutex(BridgeMutexPair{bridge.mutex, bridge.gate}) {}
  ~BridgeGateAndMutex() {
    locks_.mutex.unlock();
    locks_.gate.unlock();
  }
  BridgeGateAndMutex(const BridgeGateAndMutex&) = delete;
  BridgeGateAndMutex& operator=(const BridgeGateAndMutex&) = delete;

 private:
  BridgeMutexPair locks_;
};

}  // namespace qel::native

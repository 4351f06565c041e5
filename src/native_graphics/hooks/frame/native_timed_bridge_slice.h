#pragma once

// One hold of the bridge gate and mutex by a full-frame pass, timed into
// the call's lock record: count, total and longest held nanoseconds. The
// gate is taken first and released last.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/passes/native_full_frame_effect_passes.h"

namespace qel::native {

inline std::int64_t NativePassSteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class NativeTimedBridgeSlice {
 public:
  NativeTimedBridgeSlice(Bridge& bridge, NativeEffectPassLocks& locks) : bridge_(bridge), locks_(locks) {
    LockBridgeGateAndMutexTimed({bridge.mutex, bridge.gate});
    start_ = NativePassSteadyNs();
  }
  ~NativeTimedBridgeSlice() {
    const auto held = static_cast<std::uint64_t>(std::max<std::int64_t>(NativePassSteadyNs() - start_, 0));
    ++locks_.slices;
    locks_.total_ns += held;
    locks_.longest_ns = std::max(locks_.longest_ns, held);
    bridge_.mutex.unlock();
    bridge_.gate.unlock();
  }
  NativeTimedBridgeSlice(const NativeTimedBridgeSlice&) = delete;
  NativeTimedBridgeSlice& operator=(const NativeTimedBridgeSlice&) = delete;

 private:
  Bridge& bridge_;
  NativeEffectPassLocks& locks_;
  std::int64_t start_ = 0;
};

}  // namespace qel::native

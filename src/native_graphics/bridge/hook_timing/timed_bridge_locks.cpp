/*
 * Takes the bridge's gate and mutex, accounting only for waits that follow a failed first attempt.
 * Guards carry the cleanup, so accounting and unlocking also happen when an exception passes
 * through.
 */
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/bridge/hook_timing/load_trace_counters.h"

namespace qel::native {
namespace {

template <typename Mutex>
void LockContended(Mutex& mutex, int phase) {
  HookTiming timing(phase);
  const bool traced = FLAGS_qel_native_load_trace_storage_();
  // The option is read once: if it were switched on during the wait, a second read would measure
  // from a start of 0.
  const std::int64_t start = traced ? HookClockNow() : 0;
  // The wait is accounted also when the lock fails.
  struct Account {
    bool traced;
    std::int64_t start;
    ~Account() {
      if (!traced) return;
      const auto waited = static_cast<std::uint64_t>(HookClockNow() - start);
      NativeLoadTraceCounters().bridge_mutex_waits.fetch_add(1, std::memory_order_relaxed);
      ThisThreadLoadTraceTotals().bridge_mutex_wait_ns.fetch_add(waited, std::memory_order_relaxed);
    }
  };
  {
    // The inner block ends the account as soon as the lock is held or has thrown, while the phase
    // is still open.
    Account account{traced, start};
    mutex.lock();
  }
  // Ends the phase on success; the destructor covers a throwing lock.
  timing.Finish();
}

}  // namespace

void LockBridgeMutexContended(std::mutex& mutex) { LockContended(mutex, kPhaseBridgeMutexWait); }

void LockBridgeGateContended(std::recursive_mutex& gate) { LockContended(gate, kPhaseBridgeGateWait); }

void LockBridgeGateAndMutexTimed(BridgeMutexPair locks) {
  LockBridgeGateTimed(locks.gate);
  try {
    LockBridgeMutexTimed(locks.mutex);
  } catch (...) {
    locks.gate.unlock();
    throw;
  }
}

void RunTimedUnderBridgeLocks(BridgeMutexPair locks, NativeTimedCallStatistics& stats,
                              const std::function<void()>& call) {
  LockBridgeGateAndMutexTimed(locks);
  // Built only once both locks are held, so it never unlocks one that was not taken.
  struct Release {
    BridgeMutexPair locks;
    ~Release() {
      locks.mutex.unlock();
      locks.gate.unlock();
    }
  } release{locks};
  const auto now = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  };
  // The clock starts after locking, so waits for the locks are not part of the duration.
  const std::uint64_t start = now();
  call();
  const std::uint64_t elapsed = now() - start;
  // Reached only when the call returned, and still under both locks.
  stats.count += 1;
  stats.total_ns += elapsed;
  stats.max_ns = std::max(stats.max_ns, elapsed);
}

}  // namespace qel::native

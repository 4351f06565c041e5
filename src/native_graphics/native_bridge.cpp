/*
 * Stops the threads that use the bridge at shutdown and times the taking of its locks. A thread's
 * owner registers a stop function and gets a token; destroying the bridge runs the remaining stops
 * one at a time, while Unregister coordinates with that run through the running token and the
 * condition variable. Timed locking goes through one helper that adds contended acquisitions to
 * process-wide atomics, which BridgeLockWaitTotals reads.
 */
#include "native_graphics/native_bridge.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {
namespace {

struct WaitCounters {
  std::atomic<std::uint64_t> gate_waits{0};
  std::atomic<std::uint64_t> gate_wait_ns{0};
  std::atomic<std::uint64_t> mutex_waits{0};
  std::atomic<std::uint64_t> mutex_wait_ns{0};
};

WaitCounters& Waits() {
  static WaitCounters counters;
  return counters;
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The first try_lock keeps an uncontended acquisition free of clock reads and counter updates. The
// time is added once the lock is held, so a thread still waiting is not in the totals yet.
template <typename Mutex>
void LockCounted(Mutex& mutex, std::atomic<std::uint64_t>& waits, std::atomic<std::uint64_t>& wait_ns) {
  if (mutex.try_lock()) return;
  const std::int64_t start = NowNs();
  mutex.lock();
  waits.fetch_add(1, std::memory_order_relaxed);
  wait_ns.fetch_add(static_cast<std::uint64_t>(NowNs() - start), std::memory_order_relaxed);
}

}  // namespace

BridgeUsers::Token BridgeUsers::Register(std::string name, std::function<void()> stop_and_join) {
  std::lock_guard lock(mutex_);
  if (stopped_) throw std::logic_error("the native bridge has shut down");
  // Tokens count up from 1, so 0 can mean that no stop is running, and the last key of the ordered
  // map is the newest registration.
  const Token token = next_++;
  stops_.emplace(token, User{std::move(name), std::move(stop_and_join)});
  return token;
}

bool BridgeUsers::Unregister(Token token) {
  std::unique_lock lock(mutex_);
  if (stops_.erase(token) != 0) return true;
  // Its stop runs now: the owner must not go before it has finished. The
  // stop itself may drop its own registration on the stopping thread.
  if (running_ == token && running_thread_ != std::this_thread::get_id()) {
    stopped_one_.wait(lock, [&] { return running_ != token; });
  }
  return false;
}

void BridgeUsers::StopAll() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  // One at a time, so that an owner stopping its own thread meanwhile either
  // removes a stop that has not run or waits for the one that runs.
  while (!stops_.empty() || running_ != 0) {
    if (running_ != 0) {
      // A stop of this thread calling back in must not wait for itself.
      if (running_thread_ == std::this_thread::get_id()) return;
      stopped_one_.wait(lock);
      continue;
    }
    const auto newest = std::prev(stops_.end());
    running_ = newest->first;
    running_thread_ = std::this_thread::get_id();
    // Taken out of the map before the lock is dropped: the stop can then call Unregister or
    // Stopped without deadlock, and a second StopAll cannot run it again.
    User user = std::move(newest->second);
    stops_.erase(newest);
    lock.unlock();
    bool stopped = true;
    if (user.stop) {
      try {
        user.stop();
      } catch (const std::exception& error) {
        stopped = false;
        kuv::GetLogger("core")->error("Native bridge shutdown: {} failed to stop: {}", user.name, error.what());
      } catch (...) {
        stopped = false;
        kuv::GetLogger("core")->error("Native bridge shutdown: {} failed to stop", user.name);
      }
    }
    if (stopped) kuv::GetLogger("core")->info("Native bridge shutdown: stopped {}", user.name);
    lock.lock();
    // Reached after a caught exception too; otherwise waiters in Unregister and StopAll would
    // sleep on.
    running_ = 0;
    stopped_one_.notify_all();
  }
}

bool BridgeUsers::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

Bridge::~Bridge() { users.StopAll(); }

// Four separate loads, not one snapshot: a wait just being recorded may show in the count but not
// yet in the nanoseconds.
BridgeLockWaits BridgeLockWaitTotals() {
  const WaitCounters& counters = Waits();
  return BridgeLockWaits{counters.gate_waits.load(), counters.gate_wait_ns.load(), counters.mutex_waits.load(),
                         counters.mutex_wait_ns.load()};
}

void LockBridgeGateTimed(std::recursive_mutex& gate) { LockCounted(gate, Waits().gate_waits, Waits().gate_wait_ns); }

void LockBridgeMutexTimed(std::mutex& mutex) { LockCounted(mutex, Waits().mutex_waits, Waits().mutex_wait_ns); }

void LockBridgeGateAndMutexTimed(Bridge& bridge) {
  LockBridgeGateTimed(bridge.gate);
  try {
    LockBridgeMutexTimed(bridge.mutex);
  } catch (...) {
    bridge.gate.unlock();
    throw;
  }
}

BridgeLock::BridgeLock(std::mutex& mutex) : mutex_(&mutex) { lock(); }

BridgeLock::~BridgeLock() {
  if (owns_) mutex_->unlock();
}

void BridgeLock::lock() {
  if (mutex_ == nullptr) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
  if (owns_) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  LockBridgeMutexTimed(*mutex_);
  // Set only once the mutex is held, so a throw while locking leaves nothing for the destructor to
  // unlock.
  owns_ = true;
}

void BridgeLock::unlock() {
  if (!owns_) throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
  mutex_->unlock();
  owns_ = false;
}

// Takes the bridge mutex itself, so the caller must not already hold it. The weak reference does
// not keep the audit alive.
void AttachMeshWatchAudit(std::weak_ptr<GuestMeshWatchAudit> audit) {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  bridge.mesh_watch_audit = std::move(audit);
}

}  // namespace qel::native

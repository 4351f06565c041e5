/*
 * Checks the bridge as a shared object between threads: its single process-wide instance, its gate
 * and mutex, the registry of users that must stop before it goes away, and the shutdown itself.
 * The threads in these tests meet through atomics and short spins, so that a particular
 * interleaving is reached before the assertion runs. The shutdown tests run a SceneLoop that keeps
 * recording frames under the gate and the mutex, register its stop function with the bridge's
 * users, and then shut down or destroy the bridge while it is busy. A stop function runs on the
 * thread that shuts down and joins the worker there.
 */
#include "native_graphics/native_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "native_graphics/backend/native_bridge_user.h"
#include "native_graphics/native_bridge_startup.h"
#include "native_graphics/native_scene_backend.h"
#include "scene_test_backend.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using testing::SceneTestBackend;
using testing::ScopedBridgeOptions;

TEST(Bridge, ConcurrentFirstUseBuildsOneBridge) {
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<Bridge*> seen(kThreads, nullptr);
  std::vector<std::int32_t> counts(kThreads, 0);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      // A spinning barrier: the count falls from 8 to 0 as the threads arrive, and none goes on
      // before the last one is there. This makes their first calls of BridgeInstance overlap as
      // far as possible.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      Bridge& bridge = BridgeInstance();
      seen[index] = &bridge;
      BridgeLock lock(bridge);
      counts[index] = ++bridge.output_word;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (Bridge* bridge : seen) EXPECT_EQ(bridge, &BridgeInstance());
  // Every thread changed the same bridge: the counts follow each other.
  std::sort(counts.begin(), counts.end());
  // Only the distance between the counts is checked, because the process bridge may have been used
  // before. Starting from 0, the sorted counts are 1 to 8; two bridges or a lost update would give
  // a duplicate.
  for (int index = 1; index < kThreads; ++index) EXPECT_EQ(counts[index], counts[0] + index);
}

TEST(Bridge, TheGateIsReentrantAndHoldsOtherThreadsUntilFullyReleased) {
  Bridge bridge;
  // The totals are not tied to this bridge, so the test compares them with a snapshot instead of
  // expecting a fixed number.
  const BridgeLockWaits before = BridgeLockWaitTotals();
  LockBridgeGateTimed(bridge.gate);
  LockBridgeGateTimed(bridge.gate);  // a gated hook inside another
  std::atomic<bool> entered{false};
  std::thread other([&] {
    LockBridgeGateAndMutexTimed(bridge);
    entered = true;
    bridge.mutex.unlock();
    bridge.gate.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The first of two unlocks for two locks. The other thread gets in only after the second, and
  // the sleep in between gives it time to show up if one unlock were enough.
  bridge.gate.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load()) << "the gate is still held once";
  bridge.gate.unlock();
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_GT(BridgeLockWaitTotals().gate_waits, before.gate_waits) << "the contended wait was timed";
}

// A lock without a mutex and a lock already held must report different error codes and must not
// block, as std::unique_lock does. ADD_FAILURE sits after the call because returning normally is
// itself the failure.
TEST(Bridge, ScopedLockRefusesMisuse) {
  BridgeLock empty;
  try {
    empty.lock();
    ADD_FAILURE() << "locked without a mutex";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::operation_not_permitted);
  }
  Bridge bridge;
  BridgeLock held(bridge);
  EXPECT_TRUE(held.owns_lock());
  try {
    held.lock();
    ADD_FAILURE() << "locked twice";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::resource_deadlock_would_occur);
  }
  held.unlock();
  // try_lock leaves the mutex held when it succeeds, so the test has to unlock it before the
  // bridge is destroyed.
  EXPECT_TRUE(bridge.mutex.try_lock()) << "unlock released the mutex";
  bridge.mutex.unlock();
}

TEST(Bridge, AnEmptyAuditReferenceStaysEmpty) {
  AttachMeshWatchAudit({});
  BridgeLock lock(BridgeInstance());
  EXPECT_TRUE(BridgeInstance().mesh_watch_audit.expired());
}

// An owner that stops its thread itself while the shutdown runs that
// thread's stop must not go before the stop has finished with it.
TEST(BridgeUsers, AnOwnerUnregisteringDuringItsStopWaitsForIt) {
  BridgeUsers users;
  std::atomic<bool> stop_entered{false};
  std::atomic<bool> stop_may_finish{false};
  std::atomic<bool> stop_finished{false};
  const BridgeUsers::Token token = users.Register("slow user", [&] {
    stop_entered = true;
    while (!stop_may_finish) std::this_thread::yield();
    stop_finished = true;
  });
  std::thread shutdown([&] { users.StopAll(); });
  while (!stop_entered) std::this_thread::yield();
  std::atomic<bool> unregistered{false};
  std::thread owner([&] {
    // False, because by now the entry belongs to the running shutdown and there is nothing left
    // for the owner to remove. The return must still wait for stop_finished.
    EXPECT_FALSE(users.Unregister(token));
    EXPECT_TRUE(stop_finished) << "the owner went while its stop still ran";
    unregistered = true;
  });
  // The sleep gives an Unregister that does not wait the time to return. A slow machine cannot
  // break the next check, since the stop cannot finish before stop_may_finish is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(unregistered);
  stop_may_finish = true;
  owner.join();
  shutdown.join();
  EXPECT_TRUE(unregistered);
}

// The process bridge is the registry of NativeBridgeUser; a released
// registration is not stopped again.
TEST(BridgeUsers, ARegistrationThroughTheSeamReachesTheRegistry) {
  BridgeUsers users;
  SetNativeBridgeUserRegistry(
      {[&](std::string name, std::function<void()> stop) { return users.Register(std::move(name), std::move(stop)); },
       [&](std::uint64_t token) { users.Unregister(token); }});
  int stops = 0;
  {
    // The two stops add different amounts, so the total tells them apart: 10 means that just the
    // kept one ran, 11 would mean that the released one ran too.
    NativeBridgeUser released("released", [&] { ++stops; });
    NativeBridgeUser kept("kept", [&] { stops += 10; });
    released.Release();
    EXPECT_FALSE(released.registered());
    EXPECT_TRUE(kept.registered());
    users.StopAll();
  }
  // Cleared after the inner block, so that both handles are destroyed while the registry they
  // registered with is still installed, and before the local users object goes away.
  SetNativeBridgeUserRegistry({});
  EXPECT_EQ(stops, 10);
  NativeBridgeUser unregistered("nowhere", [] {});
  EXPECT_FALSE(unregistered.registered()) << "without a registry nothing registers";
}

TEST(BridgeUsers, StopNewestFirstAndRefuseLateRegistrations) {
  BridgeUsers users;
  std::vector<std::string> order;
  users.Register("UI ticker", [&] { order.push_back("ticker"); });
  const BridgeUsers::Token gone = users.Register("gone", [&] { order.push_back("stopped by its owner"); });
  users.Register("painter", [&] {
    order.push_back("painter");
    // Thrown from the middle of the sequence: the ticker, which registered earlier and so stops
    // later, must still be stopped, and the log must name the painter as failed and not as
    // stopped.
    throw std::runtime_error("painter stuck");
  });
  users.Register("geometry workers", [&] { order.push_back("worker"); });
  EXPECT_TRUE(users.Unregister(gone));
  EXPECT_FALSE(users.Unregister(gone));
  qel::test::LogCapture capture;
  users.StopAll();
  EXPECT_EQ(order, (std::vector<std::string>{"worker", "painter", "ticker"}));
  EXPECT_TRUE(capture.Contains("Native bridge shutdown: painter failed to stop: painter stuck"));
  EXPECT_TRUE(capture.Contains("Native bridge shutdown: stopped geometry workers"));
  EXPECT_TRUE(capture.Contains("Native bridge shutdown: stopped UI ticker"));
  EXPECT_FALSE(capture.Contains("Native bridge shutdown: stopped painter"));
  // A repeated StopAll finds nothing to run, not even the painter whose stop threw.
  users.StopAll();
  EXPECT_EQ(order.size(), 3u) << "each runs once";
  EXPECT_TRUE(users.Stopped());
  try {
    users.Register([] {});
    ADD_FAILURE() << "registered after shutdown";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "the native bridge has shut down");
  }
}

// A thread that records and submits scene frames until it is told to stop.
class SceneLoop {
 public:
  // The thread starts in the constructor body, when the atomics it uses are already initialised.
  // The bridge is held by reference, so the loop must be stopped before the bridge is destroyed.
  explicit SceneLoop(Bridge& bridge) : bridge_(bridge) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        // The gate is taken before the mutex. Code that needs both has to keep this order, or two
        // threads could each wait for the lock the other one holds.
        std::lock_guard gate(bridge_.gate);
        BridgeLock lock(bridge_);
        try {
          SceneRecorderLocked(bridge_).Draw(3, 0);
          SubmitSceneFrameLocked(bridge_);
          frames_.fetch_add(1);
        } catch (const std::exception&) {
          // Counted instead of passed on: an exception leaving a thread's function would end the
          // process, and the shutdown test wants to see that this never happened.
          refused_.fetch_add(1);
        }
      }
    });
  }
  ~SceneLoop() { StopAndJoin(); }

  void StopAndJoin() {
    stop_ = true;
    // The joinable check lets this run twice, once as the registered stop and again from the
    // destructor.
    if (thread_.joinable()) thread_.join();
  }
  bool Joined() const { return !thread_.joinable(); }
  std::uint64_t Frames() const { return frames_.load(); }
  std::uint64_t Refused() const { return refused_.load(); }

 private:
  Bridge& bridge_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::thread thread_;
};

// Waits until the loop is demonstrably busy, but for at most 10 seconds, so a stuck loop ends in a
// failed assertion instead of a hanging test.
void WaitForFrames(const SceneLoop& loop) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (loop.Frames() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

TEST(BridgeShutdown, StopsItsUsersBeforeTearingDown) {
  ScopedBridgeOptions options;
  FLAGS_qel_native_frame_operations_storage_() = 0;
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  auto bridge = std::make_unique<Bridge>();
  auto backend = std::make_shared<SceneTestBackend>();
  backend->destroyed = destroyed;
  // Moved, so that the test keeps no reference of its own and the back end's lifetime follows the
  // bridge. The destroyed flag is shared separately and can still be read after both are gone.
  bridge->scene_backend = std::move(backend);
  bridge->scene_backend_name = "scene-test";
  bridge->device_ready = true;

  SceneLoop loop(*bridge);
  bridge->users.Register([&loop] { loop.StopAndJoin(); });
  WaitForFrames(loop);
  ASSERT_GE(loop.Frames(), 20u);

  ShutdownNativeBridge(*bridge);
  EXPECT_TRUE(loop.Joined()) << "the user was joined first";
  EXPECT_EQ(loop.Refused(), 0u) << "the loop never saw a bridge that was shut down";
  EXPECT_FALSE(bridge->frame_open);
  {
    BridgeLock lock(*bridge);
    // After shutdown the two lookups differ: the draw back end is reported as absent with null,
    // while asking for the scene back end throws.
    EXPECT_EQ(EnsureBackendLocked(*bridge), nullptr);
  }
  {
    BridgeLock lock(*bridge);
    try {
      EnsureSceneBackendLocked(*bridge);
      ADD_FAILURE() << "a back end was built after shutdown";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "the scene's resources were asked for after the renderer shut down");
    }
  }
  EXPECT_FALSE(destroyed->load());
  bridge.reset();  // destruction after shutdown touches nothing in use
  EXPECT_TRUE(destroyed->load());
}

// A guest thread waiting for a presentation slot holds the bridge mutex;
// with the window side gone it would hold it until its 10 s deadline.
TEST(BridgeShutdown, WakesAProducerWaitingForAPresentationSlot) {
  ScopedBridgeOptions options;
  Bridge bridge;
  // Takes every slot, so the producer's next request cannot be met and has to wait.
  for (std::size_t i = 0; i < NativePresentationFrameQueue::kSlotCount; ++i) bridge.presentation_queue.AcquireSlot(0);
  std::atomic<bool> waiting{false};
  std::string error;
  std::thread producer([&] {
    BridgeLock lock(bridge);
    waiting = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    try {
      bridge.presentation_queue.AcquireSlot(
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count());
    } catch (const std::exception& failure) {
      error = failure.what();
    }
  });
  while (!waiting) std::this_thread::yield();
  // The producer still holds the bridge mutex here. The shutdown must close the queue before it
  // needs that mutex itself, and the same message must come out whether the producer is already
  // waiting or is just about to.
  ShutdownNativeBridge(bridge);
  producer.join();
  EXPECT_EQ(error, "the native bridge has shut down");
}

TEST(BridgeShutdown, DestroyingTheBridgeStopsItsUsersFirst) {
  ScopedBridgeOptions options;
  auto bridge = std::make_unique<Bridge>();
  bridge->scene_backend = std::make_shared<SceneTestBackend>();
  SceneLoop loop(*bridge);
  bridge->users.Register([&loop] { loop.StopAndJoin(); });
  WaitForFrames(loop);
  // No explicit shutdown this time: the destructor has to stop the users itself while the members
  // that the loop works on are still alive.
  bridge.reset();
  EXPECT_TRUE(loop.Joined());
}

}  // namespace
}  // namespace qel::native

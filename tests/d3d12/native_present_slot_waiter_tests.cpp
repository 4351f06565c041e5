/*
 * Checks a waiter that hands a frame slot from a waiting thread to the presenting one, driven
 * through three injected functions (duplicate, wait, close) instead of real handles. Publish and
 * Clear change the handle WaitForSlot waits on. A successful wait leaves one acquired slot, which
 * TakeAcquired or TakeOrWait uses up. A wait that spans a Clear and Publish yields no slot. The
 * single-threaded tests use the fake's during_wait hook to act in the middle of a wait; the last
 * test blocks a real thread.
 */
#include "native_graphics/backend/d3d12/native_present_slot_waiter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qel::native {
namespace {

// Handles of a pretend kernel: each names an object whose signalled flag the
// test sets; duplicates name the same object.
class FakeHandles {
 public:
  NativeWaitHandle Create(bool signalled) {
    const NativeWaitHandle handle = NewHandle();
    objects_[handle] = next_object_++;
    signalled_[objects_[handle]] = signalled;
    return handle;
  }

  // The three lambdas capture this, so a FakeHandles must outlive the waiter built from it; the
  // tests declare it first.
  NativePresentSlotFunctions Functions() {
    NativePresentSlotFunctions functions;
    functions.duplicate = [this](NativeWaitHandle handle) -> NativeWaitHandle {
      // Counted before the refusal check, so a failed duplication still counts as an attempt.
      ++duplicates;
      if (fail_duplicate || !objects_.contains(handle)) return nullptr;
      const NativeWaitHandle copy = NewHandle();
      // The copy shares the object number and so the signalled flag, yet closing it leaves the
      // original handle known.
      objects_[copy] = objects_[handle];
      open.push_back(copy);
      return copy;
    };
    functions.wait = [this](NativeWaitHandle handle, std::uint32_t timeout_ms) {
      // Recorded before the hook runs, so a nested wait started by the hook is listed after this
      // one and both vectors stay parallel.
      waits.push_back(timeout_ms);
      waited.push_back(handle);
      if (during_wait) during_wait();
      // A wait doesn't reset the flag, so a signalled object satisfies later waits too.
      return objects_.contains(handle) && signalled_[objects_[handle]];
    };
    functions.close = [this](NativeWaitHandle handle) {
      std::erase(open, handle);
      objects_.erase(handle);
    };
    return functions;
  }

  int duplicates = 0;
  bool fail_duplicate = false;
  std::vector<std::uint32_t> waits;
  std::vector<NativeWaitHandle> waited;  // parallel to waits
  std::vector<NativeWaitHandle> open;    // duplicates not yet closed
  std::function<void()> during_wait;

 private:
  // Values run 4, 8, 12 and so on, which keeps them distinct from the null that a refused
  // duplication returns.
  NativeWaitHandle NewHandle() { return reinterpret_cast<NativeWaitHandle>(next_handle_++ * 4); }

  std::uintptr_t next_handle_ = 1;
  int next_object_ = 1;
  std::map<NativeWaitHandle, int> objects_;
  std::map<int, bool> signalled_;
};

TEST(NativePresentSlotWaiter, RefusesMissingFunctions) {
  for (int missing = 0; missing < 3; ++missing) {
    FakeHandles handles;
    NativePresentSlotFunctions functions = handles.Functions();
    if (missing == 0) functions.duplicate = nullptr;
    if (missing == 1) functions.wait = nullptr;
    if (missing == 2) functions.close = nullptr;
    EXPECT_THROW(NativePresentSlotWaiter{functions}, std::invalid_argument) << missing;
  }
}

TEST(NativePresentSlotWaiter, AnswersFromThePublishedHandle) {
  struct Case {
    const char* name;
    bool publish;
    bool signalled;
    bool fail_duplicate;
    bool clear_before;
    bool expected;
    int expected_duplicates;
  };
  const Case cases[] = {
      {"nothing published", false, true, false, false, false, 0},
      {"signalled", true, true, false, false, true, 1},
      {"timed out", true, false, false, false, false, 1},
      {"duplication failed", true, true, true, false, false, 1},
      {"handle closed by the owner", true, true, false, true, false, 0},
  };
  for (const Case& c : cases) {
    FakeHandles handles;
    NativePresentSlotWaiter waiter(handles.Functions());
    handles.fail_duplicate = c.fail_duplicate;
    if (c.publish) waiter.Publish(handles.Create(c.signalled));
    if (c.clear_before) waiter.Clear();
    EXPECT_EQ(waiter.WaitForSlot(100), c.expected) << c.name;
    EXPECT_EQ(handles.duplicates, c.expected_duplicates) << c.name;
    EXPECT_TRUE(handles.open.empty()) << c.name << ": every duplicate is closed";
    // A wait that failed must leave no slot behind, so taking gives the same answer as waiting
    // did.
    EXPECT_EQ(waiter.TakeAcquired(), c.expected) << c.name;
  }
}

TEST(NativePresentSlotWaiter, SecondWaitReturnsAtOnceUntilPresentTakesTheSlot) {
  FakeHandles handles;
  NativePresentSlotWaiter waiter(handles.Functions());
  waiter.Publish(handles.Create(true));

  EXPECT_TRUE(waiter.WaitForSlot(100));
  // The slot from the first wait is still held, so this returns true without calling the wait
  // function: the list keeps its single 100.
  EXPECT_TRUE(waiter.WaitForSlot(100));
  EXPECT_EQ(handles.waits, (std::vector<std::uint32_t>{100}));

  EXPECT_TRUE(waiter.TakeAcquired());
  EXPECT_FALSE(waiter.TakeAcquired());
  EXPECT_TRUE(waiter.WaitForSlot(7));
  EXPECT_EQ(handles.waits, (std::vector<std::uint32_t>{100, 7}));
}

TEST(NativePresentSlotWaiter, WaitSpanningAReplacementIsDiscarded) {
  FakeHandles handles;
  NativePresentSlotWaiter waiter(handles.Functions());
  const NativeWaitHandle old_handle = handles.Create(true);
  const NativeWaitHandle new_handle = handles.Create(true);
  waiter.Publish(old_handle);
  const std::uint64_t generation = waiter.Generation();

  // AttachWindow replaces the waitable object while the old one is waited on.
  handles.during_wait = [&] {
    waiter.Clear();
    waiter.Publish(new_handle);
    handles.during_wait = nullptr;
  };
  EXPECT_FALSE(waiter.WaitForSlot(100));
  EXPECT_FALSE(waiter.TakeAcquired());
  // Clear and Publish inside the hook each advance the generation by one.
  EXPECT_EQ(waiter.Generation(), generation + 2);
  EXPECT_EQ(waiter.Published(), new_handle);
  EXPECT_TRUE(handles.open.empty());

  EXPECT_TRUE(waiter.WaitForSlot(100)) << "the new handle serves the next wait";
}

TEST(NativePresentSlotWaiter, PublishingDropsAnAcquiredSlot) {
  FakeHandles handles;
  NativePresentSlotWaiter waiter(handles.Functions());
  waiter.Publish(handles.Create(true));
  ASSERT_TRUE(waiter.WaitForSlot(100));
  // The new handle is unsignalled, so a true answer below could only come from a slot kept from
  // the old one.
  waiter.Publish(handles.Create(false));
  EXPECT_FALSE(waiter.TakeAcquired());
  EXPECT_FALSE(waiter.WaitForSlot(100));
}

// The published handle is signalled in each case, but the "timed out" row still expects false:
// TakeOrWait doesn't fall back on waiting for it.
TEST(NativePresentSlotWaiter, PresentTakesASlotOrWaitsOnItsOwnHandle) {
  struct Case {
    const char* name;
    bool acquired_before;
    bool own_signalled;
    bool acquired_during_wait;
    bool expected;
  };
  const Case cases[] = {
      {"slot already acquired", true, false, false, true},
      {"own handle signalled", false, true, false, true},
      {"slot won by the ticker mid-wait", false, false, true, true},
      {"timed out", false, false, false, false},
  };
  for (const Case& c : cases) {
    FakeHandles handles;
    NativePresentSlotWaiter waiter(handles.Functions());
    const NativeWaitHandle published = handles.Create(true);
    const NativeWaitHandle own = handles.Create(c.own_signalled);
    waiter.Publish(published);
    if (c.acquired_before) {
      ASSERT_TRUE(waiter.WaitForSlot(100));
    }
    // Forgets the wait that set up the acquired slot, so the lists hold just what TakeOrWait
    // causes.
    handles.waits.clear();
    handles.waited.clear();
    if (c.acquired_during_wait) {
      // The ticker's wait ends with the slot while Present waits.
      handles.during_wait = [&] {
        handles.during_wait = nullptr;
        EXPECT_TRUE(waiter.WaitForSlot(100));
      };
    }
    EXPECT_EQ(waiter.TakeOrWait(own, 20), c.expected) << c.name;
    EXPECT_FALSE(waiter.TakeAcquired()) << c.name << ": Present used the slot";
    int own_waits = 0;
    for (std::size_t i = 0; i < handles.waits.size(); ++i) {
      // The ticker waits on a duplicate with another value, while Present waits on its own handle
      // directly, so this comparison tells them apart.
      if (handles.waited[i] != own) continue;
      ++own_waits;
      // The wait is cut into short slices so that a slot won by the ticker in between is noticed
      // before the whole timeout has passed.
      EXPECT_LE(handles.waits[i], NativePresentSlotWaiter::kPresentWaitSliceMs) << c.name;
    }
    EXPECT_EQ(own_waits == 0, c.acquired_before) << c.name;
  }
}

// The owner's Clear must not wait for a waiter blocked in its wait.
TEST(NativePresentSlotWaiter, ClearDoesNotWaitForABlockedWaiter) {
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  bool released = false;

  NativePresentSlotFunctions functions;
  functions.duplicate = [](NativeWaitHandle handle) { return handle; };
  functions.wait = [&](NativeWaitHandle, std::uint32_t) {
    std::unique_lock lock(mutex);
    waiting = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return true;
  };
  functions.close = [](NativeWaitHandle) {};
  NativePresentSlotWaiter waiter(functions);
  waiter.Publish(reinterpret_cast<NativeWaitHandle>(0x40));

  // Starts true, so the false expected at the end must have been written by the ticker; it is read
  // after join.
  bool result = true;
  std::thread ticker([&] { result = waiter.WaitForSlot(100); });
  {
    // Clear has to run while the ticker is inside the wait function, otherwise the blocked case
    // would not be covered.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting; });
  }
  // The ticker is released further down, so a Clear that waited for it would hang here.
  waiter.Clear();
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ticker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(waiter.TakeAcquired());
}

}  // namespace
}  // namespace qel::native

#pragma once

// Waits for a present slot of a swap chain on a thread other than the one
// that attaches windows and presents. The swap chain's waitable object may be
// closed and replaced while a wait is in progress, so a wait runs on a
// duplicate of the handle, outside the lock, and a generation counter
// discards a slot obtained from a handle that has since been replaced. The
// handle calls are injected so that this logic runs and is tested anywhere.

#include <cstdint>
#include <functional>
#include <mutex>

namespace qel::native {

// A kernel handle (a Windows HANDLE); null for none.
using NativeWaitHandle = void*;

struct NativePresentSlotFunctions {
  // A duplicate with synchronise access only, not inheritable; null on failure.
  std::function<NativeWaitHandle(NativeWaitHandle)> duplicate;
  // True when the handle was signalled within the timeout.
  std::function<bool(NativeWaitHandle, std::uint32_t timeout_ms)> wait;
  std::function<void(NativeWaitHandle)> close;
};

class NativePresentSlotWaiter final {
 public:
  static constexpr std::uint32_t kPresentWaitSliceMs = 1;

  // All three functions are needed: "a present-slot waiter needs duplicate,
  // wait and close functions" (invalid argument) otherwise.
  explicit NativePresentSlotWaiter(NativePresentSlotFunctions functions);

  // Publishes the swap chain's waitable object (not owned): clears the
  // acquired flag and starts a new generation.
  void Publish(NativeWaitHandle handle);
  // Forgets the published handle and any acquired slot, new generation.
  // Call before closing the handle.
  void Clear();

  // True when a slot is already acquired, or when the published handle is
  // signalled within the timeout and was not replaced meanwhile. False
  // without a handle or when duplication fails; never throws for either.
  bool WaitForSlot(std::uint32_t timeout_ms);
  // Present's share: reads and clears the acquired flag.
  bool TakeAcquired();
  // Present's wait: takes an acquired slot, else waits on the owner's own
  // `handle` for at most the timeout. The wait runs in short slices that look
  // at the acquired flag again, so a slot that a concurrent WaitForSlot wins
  // from under it is taken at once instead of after the whole timeout.
  // False when the timeout passed.
  bool TakeOrWait(NativeWaitHandle handle, std::uint32_t timeout_ms);

  std::uint64_t Generation() const;
  NativeWaitHandle Published() const;

 private:
  NativePresentSlotFunctions functions_;
  mutable std::mutex mutex_;
  NativeWaitHandle published_ = nullptr;
  std::uint64_t generation_ = 0;
  bool acquired_ = false;
};

}  // namespace qel::native

/*
 * Lets one thread wait for a swap chain's present slot while another publishes, clears and
 * presents. WaitForSlot records a won slot in a flag, and TakeAcquired or TakeOrWait consumes it,
 * so one signal serves one present. The mutex guards handle, flag and generation, and is not held
 * during a wait.
 */
#include "native_graphics/backend/d3d12/native_present_slot_waiter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace qel::native {

NativePresentSlotWaiter::NativePresentSlotWaiter(NativePresentSlotFunctions functions)
    : functions_(std::move(functions)) {
  if (!functions_.duplicate || !functions_.wait || !functions_.close) {
    throw std::invalid_argument("a present-slot waiter needs duplicate, wait and close functions");
  }
}

void NativePresentSlotWaiter::Publish(NativeWaitHandle handle) {
  std::lock_guard lock(mutex_);
  published_ = handle;
  acquired_ = false;
  ++generation_;
}

void NativePresentSlotWaiter::Clear() {
  std::lock_guard lock(mutex_);
  published_ = nullptr;
  acquired_ = false;
  ++generation_;
}

bool NativePresentSlotWaiter::WaitForSlot(std::uint32_t timeout_ms) {
  NativeWaitHandle duplicate = nullptr;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // A slot not yet taken is reported again without waiting, so repeated calls do not use up a
    // second signal.
    if (acquired_) return true;
    if (published_ == nullptr) return false;
    // Duplicated under the lock: the owner closes the original only after
    // Clear, which needs the lock.
    duplicate = functions_.duplicate(published_);
    generation = generation_;
  }
  if (duplicate == nullptr) return false;
  const bool signalled = functions_.wait(duplicate, timeout_ms);
  functions_.close(duplicate);

  std::lock_guard lock(mutex_);
  // The counter is compared instead of the handle, because a new handle may have the same value as
  // the old one.
  if (!signalled || generation != generation_) return false;
  acquired_ = true;
  return true;
}

bool NativePresentSlotWaiter::TakeAcquired() {
  std::lock_guard lock(mutex_);
  return std::exchange(acquired_, false);
}

bool NativePresentSlotWaiter::TakeOrWait(NativeWaitHandle handle, std::uint32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // Real time, not slices counted: a short wait may take a whole timer tick.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // Comes before the deadline check, so a timeout of 0 can still take an acquired slot.
    if (TakeAcquired()) return true;
    // Rounding up turns 0.3 ms left into 1; rounding down would give up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (handle == nullptr || left <= 0) return false;
    const auto slice = static_cast<std::uint32_t>(std::min<std::int64_t>(kPresentWaitSliceMs, left));
    if (functions_.wait(handle, slice)) return true;
  }
}

std::uint64_t NativePresentSlotWaiter::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

NativeWaitHandle NativePresentSlotWaiter::Published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

}  // namespace qel::native

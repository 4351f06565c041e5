/*
 * Moves frames through a small ring of slots guarded by one mutex. A producer acquires a slot,
 * fills it and queues it; CopyNext then takes queued slots from the front, while VisitLatest lets
 * a second consumer read a frame without dequeuing it. Copies leave completion markers on the
 * slot, and AcquireSlot polls these to decide when the slot can be handed out again. A stored
 * failure ends all of this: acquiring, queueing and both kinds of copy rethrow it from then on.
 */
#include "native_graphics/presentation/native_presentation_queue.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace qel::native {
namespace {

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// For example, 1,500,000 ns apart gives 1.5 ms.
double MillisecondsBetween(std::int64_t from, std::int64_t to) {
  return static_cast<double>(to - from) / 1'000'000.0;
}

// A null marker counts as complete, so a slot that was never copied has nothing to wait for.
bool Complete(const std::shared_ptr<NativeBackendCompletion>& completion) {
  return !completion || completion->IsComplete();
}

// Sequences must rise but may skip: after 7, 9 is accepted and 7 is refused. Zero is never valid,
// which lets last_queued_sequence_ start at zero.
bool ValidFrame(const NativeBackendPublishedFrame& frame, std::uint64_t last_sequence) {
  return frame.texture_handle != nullptr && frame.fence_handle != nullptr && frame.fence_value != 0 &&
         frame.sequence != 0 && frame.sequence > last_sequence;
}

}  // namespace

void NativePresentationFrameQueue::Slot::Clear() {
  state = SlotState::Free;
  frame = {};
  surface.reset();
  copy_completion.reset();
  mirror_completions.clear();
}

void NativePresentationFrameQueue::Slot::Reset() {
  if (!mirror_completions.empty()) {
    // The frame and surface stay until a mirror copy is done reading them.
    state = SlotState::Copied;
    copy_completion.reset();
    return;
  }
  Clear();
}

// Needs the present copy and all mirror copies to be done; one unfinished marker keeps the frame
// and surface alive.
bool NativePresentationFrameQueue::Slot::Recyclable() const {
  if (!Complete(copy_completion)) {
    return false;
  }
  for (const auto& mirror : mirror_completions) {
    if (!Complete(mirror)) {
      return false;
    }
  }
  return true;
}

void NativePresentationFrameQueue::RethrowFailureLocked() const {
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void NativePresentationFrameQueue::DropQueuedLocked() {
  for (const std::size_t index : queued_) {
    slots_[index].Reset();
  }
  queued_.clear();
}

// Discards the oldest queued frame without copying it. The notification lets a waiting producer
// look at the slot at once.
void NativePresentationFrameQueue::PopFrontLocked() {
  slots_[queued_.front()].Reset();
  queued_.pop_front();
  changed_.notify_all();
}

std::size_t NativePresentationFrameQueue::AcquireSlot(std::int64_t deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    RethrowFailureLocked();
    for (std::size_t k = 0; k < kSlotCount; ++k) {
      const std::size_t index = (next_slot_ + k) % kSlotCount;
      Slot& slot = slots_[index];
      // Copied slots are reclaimed here, when a producer needs one, since no completion calls back
      // into the queue.
      if (slot.state == SlotState::Copied && slot.Recyclable()) {
        slot.Clear();
      }
      if (slot.state == SlotState::Free) {
        slot.state = SlotState::Acquired;
        // The next search starts after this slot, so slots are used in turn: after index 2 it
        // starts at 0.
        next_slot_ = (index + 1) % kSlotCount;
        return index;
      }
    }
    // Checked only after a full pass over the slots, so a deadline already past still succeeds if
    // a slot is free.
    if (SteadyNanoseconds() >= deadline) {
      throw std::runtime_error("presentation frame queue timed out");
    }
    // Completions are polled, never waited on: re-check at least every ms.
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void NativePresentationFrameQueue::Queue(std::size_t slot, const NativeBackendPublishedFrame& frame,
                                         std::shared_ptr<NativeBackendSharedSurface>&& surface) {
  std::unique_lock lock(mutex_);
  RethrowFailureLocked();
  if (slot >= kSlotCount) {
    throw std::out_of_range("presentation slot");
  }
  if (slots_[slot].state != SlotState::Acquired || !surface || !ValidFrame(frame, last_queued_sequence_)) {
    throw std::logic_error("invalid queued presentation frame");
  }
  if (!active_) {
    // While nobody presents, at most the newest frame waits.
    DropQueuedLocked();
  }
  // Frames are appended in rising sequence order, so the front is always the oldest one waiting.
  queued_.push_back(slot);
  Slot& target = slots_[slot];
  target.frame = frame;
  target.surface = std::move(surface);
  target.state = SlotState::Queued;
  last_queued_sequence_ = frame.sequence;
  changed_.notify_all();
  if (active_ && frame_ready_) {
    // The callback is copied under the lock and called after unlocking, so it may call back into
    // the queue and SetFrameReadyCallback may replace it meanwhile.
    std::function<void()> callback = frame_ready_;
    lock.unlock();
    callback();
  }
}

void NativePresentationFrameQueue::Fail(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
  changed_.notify_all();
}

bool NativePresentationFrameQueue::CopyNext(std::uint64_t last_sequence, const NativeFrameCopyFunction& copy,
                                            NativeFrameAcquireTiming* timing, bool newest_only) {
  // The clock is read only when the caller wants timings.
  const std::int64_t t0 = timing ? SteadyNanoseconds() : 0;
  std::unique_lock lock(mutex_);
  RethrowFailureLocked();
  std::int64_t t1 = 0;
  if (timing) {
    t1 = SteadyNanoseconds();
    *timing = {MillisecondsBetween(t0, t1), 0.0, 0.0};
  }
  if (!active_) {
    // Asking for a frame activates the queue by itself; priming then starts over.
    active_ = true;
    primed_ = false;
  }
  // Frames the caller has already shown are never shown again.
  while (!queued_.empty() && slots_[queued_.front()].frame.sequence <= last_sequence) {
    PopFrontLocked();
  }
  if (queued_.empty()) {
    primed_ = false;
    return false;
  }
  if (newest_only) {
    // Older frames are dropped until one remains, and this path skips the priming rule below.
    while (queued_.size() > 1) {
      PopFrontLocked();
    }
  } else if (queued_.size() == 1 && !primed_) {
    // After running dry, resume only with two frames waiting: one frame of
    // slack against an uneven producer.
    return false;
  }

  try {
    // Once primed, a lone frame is enough. With frames 1 and 2 waiting, 1 is copied, then 2 on the
    // next call; the call after that finds nothing and clears the flag.
    primed_ = true;
    const std::size_t index = queued_.front();
    Slot& slot = slots_[index];
    NativeBackendFrameCopied copied = copy(slot.frame);
    // A null marker would read as complete and let the slot be recycled while the GPU may still be
    // reading it.
    if (!copied.completion) {
      throw std::runtime_error("frame copy has no completion marker");
    }
    slot.copy_completion = std::move(copied.completion);
    // The slot leaves the queue but keeps its frame and surface, so VisitLatest can still find it
    // until it is recycled.
    slot.state = SlotState::Copied;
    queued_.pop_front();
    changed_.notify_all();
    if (timing) {
      timing->copy_ms = MillisecondsBetween(t1, SteadyNanoseconds());
    }
    std::function<void()> callback;
    // More frames are waiting, so the presenter is told again instead of depending on the next
    // Queue call.
    if (!queued_.empty() && frame_ready_) {
      callback = frame_ready_;
    }
    lock.unlock();
    if (callback) {
      callback();
    }
    return true;
  } catch (...) {
    // The ready callback runs unlocked, so an exception from it arrives here without the mutex
    // that failure_ needs.
    if (!lock.owns_lock()) {
      lock.lock();
    }
    failure_ = std::current_exception();
    changed_.notify_all();
    throw;
  }
}

bool NativePresentationFrameQueue::VisitLatest(std::uint64_t after_sequence, const NativeFrameCopyFunction& copy) {
  std::lock_guard lock(mutex_);
  RethrowFailureLocked();
  Slot* latest = nullptr;
  for (Slot& slot : slots_) {
    // Copied frames count as well, so a mirror can still get the newest frame after the present
    // side has taken it.
    const bool held = slot.state == SlotState::Queued || slot.state == SlotState::Copied;
    if (held && slot.frame.sequence > after_sequence && (!latest || slot.frame.sequence > latest->frame.sequence)) {
      latest = &slot;
    }
  }
  if (!latest) {
    return false;
  }
  try {
    NativeBackendFrameCopied copied = copy(latest->frame);
    if (copied.nothing_recorded) return false;
    if (!copied.completion) {
      throw std::runtime_error("mirror copy has no completion marker");
    }
    // Several mirror copies may be pending on one slot; each adds a marker that delays its reuse.
    latest->mirror_completions.push_back(std::move(copied.completion));
    return true;
  } catch (...) {
    failure_ = std::current_exception();
    changed_.notify_all();
    throw;
  }
}

void NativePresentationFrameQueue::SetActive(bool active) {
  std::lock_guard lock(mutex_);
  if (active_ == active) {
    return;
  }
  active_ = active;
  primed_ = false;
  // Deactivating frees the waiting frames for the producer, except after a failure, when the slots
  // are left as they were.
  if (!active && !failure_) {
    DropQueuedLocked();
  }
  changed_.notify_all();
}

void NativePresentationFrameQueue::SetFrameReadyCallback(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  frame_ready_ = std::move(callback);
}

NativePresentationFrameQueue::SlotState NativePresentationFrameQueue::StateOf(std::size_t slot) const {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range for an index past the last slot.
  return slots_.at(slot).state;
}

std::size_t NativePresentationFrameQueue::QueuedCount() const {
  std::lock_guard lock(mutex_);
  return queued_.size();
}

bool NativePresentationFrameQueue::Active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool NativePresentationFrameQueue::Primed() const {
  std::lock_guard lock(mutex_);
  return primed_;
}

}  // namespace qel::native

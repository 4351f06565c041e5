/*
 * Hands out runs of a fixed-size ring and reclaims them once the GPU has passed a frame's fence.
 * Allocate advances the head, CloseFrame records the head with the frame's fence value, and Retire
 * moves the tail up to the marks of completed frames. Positions only grow, so head minus tail is
 * the space in use, and tail never passes head between calls.
 */
#include "native_graphics/backend/d3d12/native_d3d12_upload_ring.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace qel::native {

NativeUploadRing::NativeUploadRing(std::uint64_t capacity) : capacity_(capacity) {
  if (capacity == 0) throw std::runtime_error("upload ring capacity must be non-zero");
}

NativeUploadRing::NativeUploadRing(NativeUploadRing&& other) noexcept {
  std::lock_guard lock(other.mutex_);
  TakeFieldsFrom(other);
}

NativeUploadRing& NativeUploadRing::operator=(NativeUploadRing&& other) noexcept {
  if (this != &other) {
    // Locks both rings without deadlock, even if two threads move them in opposite directions.
    std::scoped_lock lock(mutex_, other.mutex_);
    TakeFieldsFrom(other);
  }
  return *this;
}

// The caller holds the locks. The mutex itself is not copied, and the source keeps its values.
void NativeUploadRing::TakeFieldsFrom(const NativeUploadRing& other) {
  capacity_ = other.capacity_;
  head_ = other.head_;
  tail_ = other.tail_;
  high_water_ = other.high_water_;
  full_count_ = other.full_count_;
  allocation_count_ = other.allocation_count_;
  last_fence_ = other.last_fence_;
  open_fence_ = other.open_fence_;
  open_ = other.open_;
  history_ = other.history_;
  history_start_ = other.history_start_;
  history_count_ = other.history_count_;
}

NativeRingAllocation NativeUploadRing::Allocate(std::uint64_t size, std::uint64_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    throw std::runtime_error("upload ring alignment must be a power of two");
  }
  std::lock_guard lock(mutex_);
  if (size == 0) return {NativeRingStatus::Ok, head_};
  // Checked first so that the straddle arithmetic below cannot overflow.
  if (size > capacity_) return {NativeRingStatus::TooLarge, 0};
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Rounding up adds alignment - 1, which must not wrap around.
  if (head_ > kMax - (alignment - 1)) return {NativeRingStatus::TooLarge, 0};
  const std::uint64_t aligned = (head_ + alignment - 1) & ~(alignment - 1);
  const std::uint64_t r = aligned % capacity_;
  // A run never straddles the ring's end. With capacity 256, head 230, alignment 16 and size 32,
  // aligned is 240, 16 units remain, so skip is 16 and start is 256, offset 0.
  const std::uint64_t skip = size > capacity_ - r ? capacity_ - r : 0;
  if (aligned > kMax - skip - size) return {NativeRingStatus::TooLarge, 0};
  const std::uint64_t start = aligned + skip;
  std::uint64_t used = start + size - tail_;
  if (used > capacity_) {
    if (tail_ != head_) {
      ++full_count_;
      // Head and tail are unchanged, so the same request can be retried after Retire.
      return {NativeRingStatus::Full, 0};
    }
    // Nothing is in flight, so the units skipped to reach the lap start were
    // never handed out; counting them would refuse a fitting run forever.
    tail_ = start;
    used = size;
  }
  head_ = start + size;
  high_water_ = std::max(high_water_, used);
  ++allocation_count_;
  return {NativeRingStatus::Ok, start};
}

void NativeUploadRing::OpenFrame(std::uint64_t fence_value) {
  std::lock_guard lock(mutex_);
  if (open_) throw std::runtime_error("upload ring frame already open");
  // Checked at opening so that CloseFrame always finds a free history entry.
  if (history_count_ == kMaxFramesInFlight) {
    throw std::runtime_error("upload ring has more frames in flight than it can track");
  }
  // Retire relies on this order to stop at the first unfinished frame. Zero is refused too, since
  // last_fence_ starts at 0.
  if (fence_value <= last_fence_) throw std::runtime_error("upload ring fence values must increase");
  last_fence_ = fence_value;
  open_fence_ = fence_value;
  open_ = true;
}

void NativeUploadRing::CloseFrame() {
  std::lock_guard lock(mutex_);
  if (!open_) throw std::runtime_error("upload ring has no open frame");
  open_ = false;
  // The mark also covers runs allocated since the previous close, even before OpenFrame.
  history_[(history_start_ + history_count_) % kMaxFramesInFlight] = {open_fence_, head_};
  ++history_count_;
}

void NativeUploadRing::Retire(std::uint64_t completed_fence_value) {
  std::lock_guard lock(mutex_);
  while (history_count_ != 0 && completed_fence_value >= history_[history_start_].fence_value) {
    // Never backwards: an empty ring may have restarted past older frame marks.
    tail_ = std::max(tail_, history_[history_start_].head);
    history_start_ = (history_start_ + 1) % kMaxFramesInFlight;
    --history_count_;
  }
}

std::uint64_t NativeUploadRing::Capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

std::uint64_t NativeUploadRing::Head() const {
  std::lock_guard lock(mutex_);
  return head_;
}

std::uint64_t NativeUploadRing::Tail() const {
  std::lock_guard lock(mutex_);
  return tail_;
}

std::uint64_t NativeUploadRing::HighWater() const {
  std::lock_guard lock(mutex_);
  return high_water_;
}

std::uint64_t NativeUploadRing::FullCount() const {
  std::lock_guard lock(mutex_);
  return full_count_;
}

std::uint64_t NativeUploadRing::AllocationCount() const {
  std::lock_guard lock(mutex_);
  return allocation_count_;
}

std::uint64_t NativeUploadRing::LastFence() const {
  std::lock_guard lock(mutex_);
  return last_fence_;
}

bool NativeUploadRing::FrameOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::uint32_t NativeUploadRing::FramesInFlight() const {
  std::lock_guard lock(mutex_);
  return history_count_;
}

}  // namespace qel::native

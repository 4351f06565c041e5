#pragma once

// Guest GPU fences mirrored on the host GPU: fence sequences pushed as the
// guest signals them, or fence commands captured from the guest command
// buffer and given host completion objects when the guest submits that part
// of the buffer. Tells in sequence order which fences the host GPU has
// completed and waits for one with a deadline. Runs over Direct3D 11 event
// queries or over back-end completion markers.
//
// Thread safety: no lock of its own; the fence hooks call it with the
// bridge mutex held, also while a wait sleeps.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "native_graphics/resources/native_gpu_event_queries.h"

struct ID3D11Device;
struct ID3D11DeviceContext;

namespace qel::native {

class NativeRenderBackend;
class NativeBackendCompletion;

struct NativeFenceSequence {
  std::uint32_t sequence = 0;
  bool valid = false;
  bool operator==(const NativeFenceSequence&) const = default;
};

// The monotonic clock of waits in nanoseconds and a sleep until a point of
// it; tests pass a fake that never sleeps.
struct NativeWaitClock {
  std::function<std::int64_t()> now;
  std::function<void(std::int64_t)> sleep_until;
};
NativeWaitClock SteadyWaitClock();

// Bit 0 set: the wait is cancelled.
using NativeWaitCancel = std::shared_ptr<std::atomic<std::uint32_t>>;

class NativeCompletionQueue final {
 public:
  static constexpr std::uint64_t kMaxCapacity = 4096;

  // Windows only. "invalid native completion queue context/capacity" for a
  // capacity outside 1..4096, a context of another device or a deferred one.
  static NativeCompletionQueue ConstructOnContext(ID3D11Device* device, ID3D11DeviceContext* context,
                                                  std::uint64_t capacity);
  // "invalid backend completion capacity" (invalid argument).
  static NativeCompletionQueue ConstructOnBackend(NativeRenderBackend& backend, std::uint64_t capacity);
  // The event-query variant over any queries: ConstructOnContext's body,
  // and the seam through which tests inject query failures.
  static NativeCompletionQueue ConstructOnEvents(std::unique_ptr<NativeGpuEventQueries> events, std::uint64_t capacity);

  NativeCompletionQueue(NativeCompletionQueue&&) noexcept = default;
  NativeCompletionQueue& operator=(NativeCompletionQueue&&) noexcept = default;
  ~NativeCompletionQueue();

  void Push(std::uint32_t sequence, std::uint32_t value);
  void CaptureFence(std::uint32_t start, std::uint32_t length, std::uint32_t sequence, std::uint32_t value);
  // The number of records that received a completion object.
  std::uint64_t SubmitCaptured(std::uint32_t start, std::uint32_t length);
  std::uint64_t CountUnsubmitted() const;
  NativeFenceSequence Poll(bool flush);
  // 0 reached, 2 cannot be reached (not submitted), 3 deadline passed,
  // 4 cancelled. The deadline is a point of the wait clock.
  std::int32_t WaitFor(std::uint32_t issued, std::uint32_t target, std::int64_t deadline,
                       NativeWaitCancel cancel = nullptr);

  void SetClock(NativeWaitClock clock) { clock_ = std::move(clock); }

  std::uint64_t Capacity() const { return capacity_; }
  std::uint64_t Size() const { return records_.size(); }
  NativeFenceSequence LastSequence() const { return last_sequence_; }
  NativeFenceSequence LastSubmitted() const { return last_submitted_; }
  NativeFenceSequence LastCompleted() const { return last_completed_; }
  NativeFenceSequence LastCompletedValue() const { return last_completed_value_; }

 private:
  struct Record {
    std::uint32_t sequence = 0;
    std::uint32_t value = 0;
    std::unique_ptr<NativeGpuEventQuery> query;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::shared_ptr<NativeBackendCompletion> marker;
    bool Submitted() const { return query || marker; }
  };

  NativeCompletionQueue() = default;
  void CheckSequence(std::uint32_t sequence, const char* message) const;
  // last_submitted_ after records received their completion objects.
  void NoteSubmitted();

  NativeRenderBackend* backend_ = nullptr;
  std::unique_ptr<NativeGpuEventQueries> events_;
  std::uint64_t capacity_ = 0;
  std::deque<Record> records_;
  NativeFenceSequence last_sequence_;
  NativeFenceSequence last_submitted_;
  NativeFenceSequence last_completed_;
  NativeFenceSequence last_completed_value_;
  NativeWaitClock clock_ = SteadyWaitClock();
};

}  // namespace qel::native

#pragma once

// Three presentation slots between the scene side (a guest thread under the
// bridge lock, which renders into a shared surface and queues it) and the
// present side (the UI thread, which copies the frame onto its own device).
// A slot goes back to the producer only once every GPU copy a consumer made
// of it has completed, so the producer never renders into a surface that is
// still being read.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/presentation/native_display_layout.h"

namespace qel::native {

struct NativeBackendPublishedFrame {
  NativeSharedHandle texture_handle = nullptr;
  NativeSharedHandle fence_handle = nullptr;
  std::uint64_t fence_value = 0;  // the fence reaches it when the frame is complete
  std::uint64_t sequence = 0;
  // Changes whenever the producer makes a new shared surface for the slot,
  // so consumers may cache what they opened from texture_handle under it.
  std::uint64_t generation = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::optional<NativeDisplayGamma> gamma;
};

// What a consumer's copy returns; the queue needs only the completion.
struct NativeBackendFrameCopied {
  NativeSharedHandle fence_handle = nullptr;
  std::uint64_t fence_value = 0;
  std::shared_ptr<NativeBackendCompletion> completion;
  // The copy gave up before recording anything (it could not open the
  // frame): nothing holds the slot, and the queue carries on unharmed.
  bool nothing_recorded = false;
};

struct NativeFrameAcquireTiming {
  double lock_ms = 0.0;
  double copy_ms = 0.0;
  double release_ms = 0.0;
};

// Runs with the queue mutex held: must not call back into the queue nor
// take the bridge lock.
using NativeFrameCopyFunction = std::function<NativeBackendFrameCopied(const NativeBackendPublishedFrame&)>;

class NativePresentationFrameQueue final {
 public:
  enum class SlotState : std::uint32_t {
    Free = 0,
    Acquired = 1,
    Queued = 2,
    Copied = 3,
  };

  static constexpr std::size_t kSlotCount = 3;

  // Producer side. The deadline is steady-clock nanoseconds; "presentation
  // frame queue timed out" when no slot frees up before it.
  std::size_t AcquireSlot(std::int64_t deadline);
  // "invalid queued presentation frame" (std::logic_error) unless the slot
  // is acquired and the frame complete with a sequence above the last one.
  void Queue(std::size_t slot, const NativeBackendPublishedFrame& frame,
             std::shared_ptr<NativeBackendSharedSurface>&& surface);
  // Poisons the queue for good and wakes every waiter.
  void Fail(std::exception_ptr failure);

  // Present side: copies the oldest frame newer than last_sequence (the
  // newest with newest_only); true when a frame was copied.
  bool CopyNext(std::uint64_t last_sequence, const NativeFrameCopyFunction& copy, NativeFrameAcquireTiming* timing,
                bool newest_only);
  // A second consumer's copy of the newest frame still held; never takes a
  // frame out of the queue.
  bool VisitLatest(std::uint64_t after_sequence, const NativeFrameCopyFunction& copy);
  void SetActive(bool active);
  // Runs on the thread that queued or copied a frame, outside the mutex.
  void SetFrameReadyCallback(std::function<void()> callback);

  // For diagnostics and tests.
  SlotState StateOf(std::size_t slot) const;
  std::size_t QueuedCount() const;
  bool Active() const;
  bool Primed() const;

 private:
  struct Slot {
    SlotState state = SlotState::Free;
    NativeBackendPublishedFrame frame;
    std::shared_ptr<NativeBackendSharedSurface> surface;
    std::shared_ptr<NativeBackendCompletion> copy_completion;
    std::vector<std::shared_ptr<NativeBackendCompletion>> mirror_completions;

    void Clear();
    // Drops a queued frame; a slot a mirror copy still reads stays Copied.
    void Reset();
    bool Recyclable() const;
  };

  void RethrowFailureLocked() const;
  void DropQueuedLocked();
  void PopFrontLocked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::array<Slot, kSlotCount> slots_{};
  std::deque<std::size_t> queued_;
  std::size_t next_slot_ = 0;
  std::uint64_t last_queued_sequence_ = 0;
  bool active_ = false;
  bool primed_ = false;
  std::exception_ptr failure_;
  std::function<void()> frame_ready_;
};

// The bridge's presentation entry points. The bridge owns the one queue, so
// these are defined with the bridge; each makes sure the bridge exists.
// Neither takes the bridge lock.
bool AwaitPublishedFrame(std::uint64_t last_sequence, const NativeFrameCopyFunction& copy,
                         NativeFrameAcquireTiming* timing);
bool VisitLatestPublishedFrame(std::uint64_t after_sequence, const NativeFrameCopyFunction& copy);
void SetFrameQueueActive(bool active);
void SetFrameReadyCallback(std::function<void()> callback);
// qel_native_unlock_framerate is on and no native movie frame paces output.
bool NativeFrameRateUnlocked();

}  // namespace qel::native

#pragma once

// Guest signal commands mirrored on the host GPU: each command in the guest
// command buffer names a guest routine to run on a set of guest CPUs once
// the GPU reaches it. Captured commands are submitted in batches with one
// completion object each and collected, in order, once their batch has
// completed; delivered signals are acknowledged. Runs over Direct3D 11
// event queries or over back-end completion markers.
//
// Thread safety: no lock of its own; the fence hooks call it with the
// bridge mutex and their signal-table mutex held.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "native_graphics/resources/native_gpu_event_queries.h"

struct ID3D11Device;
struct ID3D11DeviceContext;

namespace qel::native {

class NativeRenderBackend;
class NativeBackendCompletion;

struct NativeSignal {
  std::uint32_t routine = 0;   // guest address, non-zero
  std::uint32_t argument = 0;  // passed to the routine
  std::uint32_t cpu_mask = 0;  // 1 to 63: the guest's six hardware threads
  bool operator==(const NativeSignal&) const = default;
};

// start + length of a signal command, else std::invalid_argument "invalid
// native signal command range".
std::uint64_t ValidateSignalCommandRange(std::uint32_t start, std::uint32_t length);

class NativeSignalQueue final {
 public:
  static constexpr std::uint64_t kMaxCapacity = 4096;

  // Windows only. "invalid native signal context/capacity" (invalid
  // argument) for a capacity outside 1..4096, a foreign or deferred context.
  static NativeSignalQueue ConstructOnContext(ID3D11Device* device, ID3D11DeviceContext* context,
                                              std::uint64_t capacity);
  // "invalid backend signal capacity" (invalid argument).
  static NativeSignalQueue ConstructOnBackend(NativeRenderBackend& backend, std::uint64_t capacity);
  // The event-query variant over any queries (ConstructOnContext's body, and
  // the seam through which tests inject query failures).
  static NativeSignalQueue ConstructOnEvents(std::unique_ptr<NativeGpuEventQueries> events, std::uint64_t capacity);

  NativeSignalQueue(NativeSignalQueue&&) noexcept = default;
  NativeSignalQueue& operator=(NativeSignalQueue&&) noexcept = default;
  ~NativeSignalQueue();

  void Capture(std::uint32_t start, std::uint32_t length, const NativeSignal& signal);
  // The number of signals in the new batch; 0 when the range holds none.
  std::uint64_t SubmitCaptured(std::uint32_t start, std::uint32_t length);
  // Copies of at most `maximum` completed signals, oldest first; they stay
  // until acknowledged.
  std::vector<NativeSignal> CollectCompleted(std::uint64_t maximum, bool flush);
  void Acknowledge(std::uint64_t number);

  std::uint64_t Capacity() const { return capacity_; }
  // Signals captured, submitted or completed and not yet acknowledged.
  std::uint64_t Count() const { return count_; }
  std::uint64_t CapturedCount() const { return captured_.size(); }
  std::uint64_t BatchCount() const { return batches_.size(); }

 private:
  struct Captured {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    NativeSignal signal;
  };
  struct Batch {
    std::deque<NativeSignal> signals;
    std::unique_ptr<NativeGpuEventQuery> query;
    std::shared_ptr<NativeBackendCompletion> marker;
  };

  NativeSignalQueue() = default;

  NativeRenderBackend* backend_ = nullptr;
  std::unique_ptr<NativeGpuEventQueries> events_;
  std::uint64_t capacity_ = 0;
  std::uint64_t count_ = 0;
  std::vector<Captured> captured_;
  std::deque<Batch> batches_;
  std::vector<NativeSignal> completed_;
};

// Queues of capacity 4096, as the fence hooks build them. The first is
// Windows only.
std::unique_ptr<NativeSignalQueue> MakeNativeSignalQueueOnContext(ID3D11Device* device, ID3D11DeviceContext* context);
std::unique_ptr<NativeSignalQueue> MakeNativeSignalQueueOnBackend(NativeRenderBackend& backend);

}  // namespace qel::native

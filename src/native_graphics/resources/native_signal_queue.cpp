/*
 * Carries guest signals from capture to acknowledgement. Capture records a command by its guest
 * range, SubmitCaptured moves the commands inside a submitted range into a batch with one
 * completion object, CollectCompleted drains finished batches from the oldest on into completed_,
 * and Acknowledge drops them from there. count_ spans these stages, so capacity frees up on
 * acknowledgement, not on submission or collection. A queue works through either events_ or
 * backend_, chosen at construction.
 */
#include "native_graphics/resources/native_signal_queue.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_guest_command_range.h"

namespace qel::native {

std::uint64_t ValidateSignalCommandRange(std::uint32_t start, std::uint32_t length) {
  return ValidateGuestCommandRange(start, length, "invalid native signal command range");
}

NativeSignalQueue NativeSignalQueue::ConstructOnBackend(NativeRenderBackend& backend, std::uint64_t capacity) {
  if (capacity == 0 || capacity > kMaxCapacity) throw std::invalid_argument("invalid backend signal capacity");
  NativeSignalQueue queue;
  queue.backend_ = &backend;
  queue.capacity_ = capacity;
  // Room for the full capacity lets CollectCompleted append without reallocating while no more
  // than that many signals are outstanding.
  queue.completed_.reserve(capacity);
  return queue;
}

NativeSignalQueue NativeSignalQueue::ConstructOnEvents(std::unique_ptr<NativeGpuEventQueries> events,
                                                       std::uint64_t capacity) {
  if (!events || capacity == 0 || capacity > kMaxCapacity) {
    throw std::invalid_argument("invalid native signal context/capacity");
  }
  NativeSignalQueue queue;
  queue.events_ = std::move(events);
  queue.capacity_ = capacity;
  queue.completed_.reserve(capacity);
  return queue;
}

NativeSignalQueue::~NativeSignalQueue() {
  // Queries go before the object that made them.
  batches_.clear();
}

void NativeSignalQueue::Capture(std::uint32_t start, std::uint32_t length, const NativeSignal& signal) {
  ValidateSignalCommandRange(start, length);
  if (signal.routine == 0 || signal.cpu_mask == 0 || signal.cpu_mask > 63) {
    throw std::invalid_argument("invalid native signal callback/CPU mask");
  }
  if (count_ >= capacity_) throw std::runtime_error("native signal queue capacity exceeded");
  // Compared with unsubmitted commands only; once a range is submitted, its storage may be
  // captured again.
  for (const Captured& command : captured_) {
    if (GuestRangesOverlap(command.start, command.length, start, length)) {
      throw std::runtime_error("unsubmitted native signal command storage overwritten");
    }
  }
  captured_.push_back(Captured{start, length, signal});
  ++count_;
}

std::uint64_t NativeSignalQueue::SubmitCaptured(std::uint32_t start, std::uint32_t length) {
  ValidateSignalCommandRange(start, length);
  std::vector<Captured> taken;
  for (const Captured& command : captured_) {
    if (!GuestRangesOverlap(command.start, command.length, start, length)) continue;
    // A partial overlap, such as a command at 0x100 of length 16 and a submission starting at
    // 0x108, is refused before captured_ or batches_ changes.
    if (!GuestRangeInside(command.start, command.length, start, length)) {
      throw std::runtime_error("native submission splits a captured signal");
    }
    taken.push_back(command);
  }
  if (taken.empty()) return 0;
  // Delivery within a batch follows command address, which can differ from the order of capture.
  std::stable_sort(taken.begin(), taken.end(), [](const Captured& a, const Captured& b) { return a.start < b.start; });
  Batch batch;
  for (const Captured& command : taken) batch.signals.push_back(command.signal);
  if (events_) {
    batch.query = events_->Create();
    if (!batch.query) throw std::runtime_error("native signal query creation failed");
    batches_.push_back(std::move(batch));
    events_->End(*batches_.back().query);
    events_->Flush();
  } else {
    batches_.push_back(std::move(batch));
    try {
      batches_.back().marker = backend_->CreateCompletion();
      if (!batches_.back().marker) throw std::runtime_error("backend queue completion is unavailable");
    } catch (...) {
      // Without a marker the batch could not complete; taking it back leaves the signals in
      // captured_, so the range can be submitted again.
      batches_.pop_back();
      throw;
    }
  }
  std::erase_if(captured_, [&](const Captured& command) {
    return GuestRangeInside(command.start, command.length, start, length);
  });
  return taken.size();
}

// Signals left unacknowledged count towards maximum and are returned again. With a finished batch
// of 6 and a maximum of 4, repeated calls return the same 4; after Acknowledge(4) the next returns
// the other 2.
std::vector<NativeSignal> NativeSignalQueue::CollectCompleted(std::uint64_t maximum, bool flush) {
  while (!batches_.empty() && completed_.size() < maximum) {
    Batch& oldest = batches_.front();
    bool complete = false;
    if (oldest.marker) {
      try {
        complete = oldest.marker->IsComplete();
      } catch (...) {
        // Signals already completed are handed out first; the failure is raised by a call that
        // finds completed_ empty.
        if (!completed_.empty()) break;
        throw;
      }
    } else {
      const NativeGpuEventState state = events_->Read(*oldest.query, flush);
      if (state == NativeGpuEventState::Failed) {
        if (!completed_.empty()) break;
        throw std::runtime_error("native signal completion query failed");
      }
      complete = state == NativeGpuEventState::Done;
    }
    // A later batch is not looked at before the oldest is done, which keeps batches in submission
    // order.
    if (!complete) break;
    while (!oldest.signals.empty() && completed_.size() < maximum) {
      completed_.push_back(oldest.signals.front());
      oldest.signals.pop_front();
    }
    if (oldest.signals.empty()) batches_.pop_front();
  }
  const std::size_t returned = static_cast<std::size_t>(std::min<std::uint64_t>(maximum, completed_.size()));
  return std::vector<NativeSignal>(completed_.begin(), completed_.begin() + static_cast<std::ptrdiff_t>(returned));
}

void NativeSignalQueue::Acknowledge(std::uint64_t number) {
  if (number > completed_.size()) throw std::runtime_error("native signal acknowledgement exceeds completed work");
  completed_.erase(completed_.begin(), completed_.begin() + static_cast<std::ptrdiff_t>(number));
  count_ -= number;
}

std::unique_ptr<NativeSignalQueue> MakeNativeSignalQueueOnBackend(NativeRenderBackend& backend) {
  return std::make_unique<NativeSignalQueue>(
      NativeSignalQueue::ConstructOnBackend(backend, NativeSignalQueue::kMaxCapacity));
}

}  // namespace qel::native

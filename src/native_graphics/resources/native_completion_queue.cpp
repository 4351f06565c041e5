/*
 * Tracks guest fences in sequence order and pairs each with a host completion object, either an
 * event query or a back-end marker. A fence enters already submitted through a push, or is
 * captured by command range and gets its object when that range is submitted. Polling retires
 * records from the front and remembers the last one completed, which waiting compares with its
 * target. Each queue uses one of the two completion sources, chosen at construction, and the
 * methods branch on it.
 */
#include "native_graphics/resources/native_completion_queue.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/resources/native_guest_command_range.h"

namespace qel::native {
namespace {

constexpr const char* kFenceRangeMessage = "invalid native fence command range";
// A wait polls again after at most 1 ms.
constexpr std::int64_t kWaitPollNs = 1'000'000;

}  // namespace

NativeWaitClock SteadyWaitClock() {
  NativeWaitClock clock;
  clock.now = [] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  // Whole milliseconds, rounded up: MinGW's sleep drops the part of a
  // millisecond, so the rest of a 1 ms poll (always a little under 1 ms by
  // the time it sleeps) returned at once and every poll loop spun.
  clock.sleep_until = [now = clock.now](std::int64_t at) {
    const std::int64_t rest = at - now();
    if (rest <= 0) return;
    // The remainder test adds one millisecond for any fraction: 999,400 ns gives 0 + 1 = 1 ms,
    // while 2,000,000 ns gives exactly 2 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(rest / 1'000'000 + (rest % 1'000'000 != 0)));
  };
  return clock;
}

NativeCompletionQueue NativeCompletionQueue::ConstructOnBackend(NativeRenderBackend& backend, std::uint64_t capacity) {
  if (capacity == 0 || capacity > kMaxCapacity) throw std::invalid_argument("invalid backend completion capacity");
  NativeCompletionQueue queue;
  // The queue keeps a plain pointer, so the back end must outlive it. The event variant owns its
  // query source instead.
  queue.backend_ = &backend;
  queue.capacity_ = capacity;
  return queue;
}

NativeCompletionQueue NativeCompletionQueue::ConstructOnEvents(std::unique_ptr<NativeGpuEventQueries> events,
                                                               std::uint64_t capacity) {
  if (!events || capacity == 0 || capacity > kMaxCapacity) {
    throw std::runtime_error("invalid native completion queue context/capacity");
  }
  NativeCompletionQueue queue;
  queue.events_ = std::move(events);
  queue.capacity_ = capacity;
  return queue;
}

NativeCompletionQueue::~NativeCompletionQueue() {
  // Queries go before the object that made them.
  records_.clear();
}

void NativeCompletionQueue::CheckSequence(std::uint32_t sequence, const char* message) const {
  // Sequences must advance by exactly 2, modulo 2^32, so 0xFFFFFFFE is followed by 0. The first
  // fence may have any sequence, as there is nothing to compare it with.
  if (last_sequence_.valid && sequence != static_cast<std::uint32_t>(last_sequence_.sequence + 2u)) {
    throw std::runtime_error(message);
  }
}

void NativeCompletionQueue::Push(std::uint32_t sequence, std::uint32_t value) {
  CheckSequence(sequence, "native completion fence sequence changed without reset");
  if (records_.size() >= capacity_) throw std::runtime_error("native completion queue capacity exceeded");
  if (events_) {
    // The query is created before the record is added, so a failed creation leaves the queue as it
    // was.
    std::unique_ptr<NativeGpuEventQuery> query = events_->Create();
    if (!query) throw std::runtime_error("native completion query creation failed");
    Record& record = records_.emplace_back();
    record.sequence = sequence;
    record.value = value;
    record.query = std::move(query);
    events_->End(*record.query);
    // Flushing hands the query to the GPU now; otherwise it could sit in the context's command
    // buffer and not complete.
    events_->Flush();
  } else {
    Record& record = records_.emplace_back();
    record.sequence = sequence;
    record.value = value;
    try {
      record.marker = backend_->CreateCompletion();
      if (!record.marker) throw std::runtime_error("backend queue completion is unavailable");
    } catch (...) {
      // The record was added before its marker existed, so it is removed again on failure. Left in
      // place, it would count as unsubmitted and stop polling at that point.
      records_.pop_back();
      throw;
    }
  }
  last_sequence_ = {sequence, true};
  last_submitted_ = {sequence, true};
}

void NativeCompletionQueue::CaptureFence(std::uint32_t start, std::uint32_t length, std::uint32_t sequence,
                                         std::uint32_t value) {
  ValidateGuestCommandRange(start, length, kFenceRangeMessage);
  CheckSequence(sequence, "native captured fence sequence changed without reset");
  if (records_.size() >= capacity_) throw std::runtime_error("native completion queue capacity exceeded");
  // Two unsubmitted fences may not share command storage, because a later submission of that range
  // could not tell them apart. Submitted records no longer reserve their range.
  for (const Record& record : records_) {
    if (!record.Submitted() && GuestRangesOverlap(record.start, record.length, start, length)) {
      throw std::runtime_error("unsubmitted native fence storage overwritten");
    }
  }
  Record& record = records_.emplace_back();
  record.sequence = sequence;
  record.value = value;
  record.start = start;
  record.length = length;
  // The last submitted sequence stays put: the new record has no completion object yet, and a wait
  // for it reports 2 until its range is submitted.
  last_sequence_ = {sequence, true};
}

std::uint64_t NativeCompletionQueue::SubmitCaptured(std::uint32_t start, std::uint32_t length) {
  ValidateGuestCommandRange(start, length, kFenceRangeMessage);
  // Selects unsubmitted fences that lie wholly in the submitted range. One that only partly
  // overlaps it throws, since half a fence command cannot be given a completion.
  const auto inside = [&](const Record& record) {
    if (record.Submitted() || !GuestRangesOverlap(record.start, record.length, start, length)) return false;
    if (!GuestRangeInside(record.start, record.length, start, length)) {
      throw std::runtime_error("native submission splits a captured fence");
    }
    return true;
  };
  if (!events_) {
    // One marker for all: counted first, so that a refusal changes nothing
    // and no list of them is built.
    std::uint64_t count = 0;
    for (const Record& record : records_) count += inside(record) ? 1 : 0;
    if (count == 0) return 0;
    std::shared_ptr<NativeBackendCompletion> marker = backend_->CreateCompletion();
    if (!marker) throw std::runtime_error("backend queue completion is unavailable");
    for (Record& record : records_) {
      // Testing overlap is enough here, because the counting pass has already thrown for any fence
      // that is not fully inside.
      if (!record.Submitted() && GuestRangesOverlap(record.start, record.length, start, length)) record.marker = marker;
    }
    NoteSubmitted();
    return count;
  }
  // The pointers stay valid because no record is added or removed before they are used.
  std::vector<Record*> taken;
  for (Record& record : records_) {
    if (inside(record)) taken.push_back(&record);
  }
  if (taken.empty()) return 0;
  {
    // Every query exists before any is stored, so a refusal changes nothing.
    std::vector<std::unique_ptr<NativeGpuEventQuery>> queries;
    queries.reserve(taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
      queries.push_back(events_->Create());
      if (!queries.back()) throw std::runtime_error("native captured fence query creation failed");
    }
    // Moving the pointers cannot throw, so from here every selected record gets its query. The
    // queries are then ended in record order and flushed once for the whole batch.
    for (std::size_t i = 0; i < taken.size(); ++i) taken[i]->query = std::move(queries[i]);
    for (Record* record : taken) events_->End(*record->query);
    events_->Flush();
  }
  NoteSubmitted();
  return taken.size();
}

void NativeCompletionQueue::NoteSubmitted() {
  // Stops at the first gap, so the result is the end of the unbroken submitted run. With captured
  // fences 10, 12 and 14 where only 10 and 14 were submitted, it stays at 10.
  for (const Record& record : records_) {
    if (!record.Submitted()) break;
    last_submitted_ = {record.sequence, true};
  }
}

std::uint64_t NativeCompletionQueue::CountUnsubmitted() const {
  return static_cast<std::uint64_t>(
      std::count_if(records_.begin(), records_.end(), [](const Record& record) { return !record.Submitted(); }));
}

NativeFenceSequence NativeCompletionQueue::Poll(bool flush) {
  // Works strictly from the oldest record: one that is pending or unsubmitted holds back all later
  // ones, even if their GPU work is done.
  while (!records_.empty()) {
    Record& oldest = records_.front();
    if (!oldest.Submitted()) break;
    if (oldest.marker) {
      if (!oldest.marker->IsComplete()) break;
    } else {
      const NativeGpuEventState state = events_->Read(*oldest.query, flush);
      // The failed record stays at the front, while fences retired earlier in this call keep their
      // effect.
      if (state == NativeGpuEventState::Failed) throw std::runtime_error("native completion query failed");
      if (state == NativeGpuEventState::Pending) break;
    }
    last_completed_ = {oldest.sequence, true};
    last_completed_value_ = {oldest.value, true};
    records_.pop_front();
  }
  // Returns the latest completion known, which may come from an earlier call; it is not valid
  // until a first fence completes.
  return last_completed_;
}

std::int32_t NativeCompletionQueue::WaitFor(std::uint32_t issued, std::uint32_t target, std::int64_t deadline,
                                            NativeWaitCancel cancel) {
  // Target 0 counts as already reached and returns without polling.
  if (target == 0) return 0;
  // Measures how far a sequence lies behind the issued one; unsigned subtraction keeps this right
  // across the wrap. With issued 4, target 0xFFFFFFFE is 6 behind and a completed 2 is 2 behind,
  // so the target is reached.
  const auto distance = [issued](std::uint32_t sequence) { return static_cast<std::uint32_t>(issued - sequence); };
  const auto cancelled = [&cancel] { return cancel && (cancel->load() & 1u) != 0; };
  for (;;) {
    // The order of the checks sets which result wins. Polling comes before the deadline test, so a
    // deadline already past still gets one look at the GPU. A cancelled wait skips the poll but
    // still returns 0 if the target was completed before.
    if (!cancelled()) Poll(true);
    const std::int64_t now = clock_.now();
    if (last_completed_.valid && distance(target) >= distance(last_completed_.sequence)) return 0;
    if (cancelled()) return 4;
    // A target newer than the last submitted fence has nothing on the GPU to wait for, so the wait
    // gives up without sleeping.
    if (!last_submitted_.valid || distance(target) < distance(last_submitted_.sequence)) return 2;
    if (now >= deadline) return 3;
    // The sleep is cut short at the deadline: with 0.4 ms left it asks for 0.4 ms, not the full
    // poll step.
    clock_.sleep_until(std::min(now + kWaitPollNs, deadline));
  }
}

}  // namespace qel::native

/*
 * Times spans of GPU work with a begin timestamp, an end timestamp and an optional middle one,
 * through either a timer query interface or a render back end; a non-null query interface selects
 * the first. One span can be active at a time. Ending it moves it to a queue, and Collect reads
 * that queue from the front without waiting. The present methods sit on top and keep a span open
 * from the end of one present to the end of the next.
 */
#include "native_graphics/resources/native_gpu_timer.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {
namespace {

// False means the result is not available, and the caller's tick value is then left as it was.
bool ReadTicks(NativeRenderBackend& backend, NativeBackendQuery& query, std::uint64_t& ticks) {
  std::array<std::uint8_t, 8> bytes{};
  if (!backend.ReadQuery(query, bytes)) return false;
  std::memcpy(&ticks, bytes.data(), sizeof(ticks));
  return true;
}

}  // namespace

// The back end is kept as a plain pointer, so it must outlive the timer. A frequency of 0 is
// refused because ticks could not be converted to time.
NativeGpuTimer NativeGpuTimer::ConstructOnBackend(NativeRenderBackend& backend, NativeRecorderSource recorder_source,
                                                  std::uint64_t capacity) {
  if (capacity == 0 || capacity > kMaxCapacity || !recorder_source || backend.TimestampFrequency() == 0) {
    throw std::invalid_argument("invalid backend GPU timer");
  }
  NativeGpuTimer timer;
  timer.backend_ = &backend;
  timer.recorder_source_ = std::move(recorder_source);
  timer.capacity_ = capacity;
  return timer;
}

NativeGpuTimer NativeGpuTimer::ConstructOnQueries(std::unique_ptr<NativeGpuTimerQueries> queries,
                                                  std::uint64_t capacity) {
  if (!queries || capacity == 0 || capacity > kMaxCapacity) {
    throw std::invalid_argument("invalid native GPU timer context/capacity");
  }
  NativeGpuTimer timer;
  timer.queries_ = std::move(queries);
  timer.capacity_ = capacity;
  return timer;
}

NativeGpuTimer::~NativeGpuTimer() {
  // An exception leaving a destructor would end the program, and closing the active span calls
  // into the queries.
  try {
    AbandonActiveSpan();
  } catch (...) {
    // A destructor has no one to tell; the queries are released regardless.
  }
  pending_.clear();
}

void NativeGpuTimer::BeginSpan(std::uint64_t frame) {
  if (active_) throw std::logic_error("nested native GPU timing span");
  // Only ended spans count here: with a capacity of 4, a begin is refused once four wait to be
  // collected.
  if (pending_.size() >= capacity_) throw std::runtime_error("native GPU timing capacity exceeded");
  Span span;
  span.frame = frame;
  if (queries_) {
    span.domain = queries_->CreateDomain();
    span.begin = queries_->CreateTimestamp();
    span.end = queries_->CreateTimestamp();
    // All three queries are checked before the span becomes active, so a failed creation leaves
    // the timer idle.
    if (!span.domain || !span.begin || !span.end) throw std::runtime_error("native GPU timer query creation failed");
    active_span_ = std::move(span);
    active_ = true;
    // The domain has to open before the first timestamp and close after the last, since it tells
    // whether the ticks between are comparable. Timestamp queries have no begin; End records the
    // time.
    queries_->Begin(*active_span_.domain);
    queries_->End(*active_span_.begin);
  } else {
    span.backend_begin = backend_->CreateQuery(NativeBackendQueryKind::Timestamp);
    span.backend_end = backend_->CreateQuery(NativeBackendQueryKind::Timestamp);
    if (!span.backend_begin || !span.backend_end) throw std::runtime_error("native GPU timer query creation failed");
    active_span_ = std::move(span);
    active_ = true;
    recorder_source_().EndQuery(*active_span_.backend_begin);
  }
}

// The new query is stored only once it exists, so a failed creation leaves the span unmarked and
// still usable.
void NativeGpuTimer::MarkMiddle() {
  if (!active_ || active_span_.HasMiddle()) {
    throw std::logic_error("native GPU middle marker requires an unmarked active span");
  }
  if (queries_) {
    std::unique_ptr<NativeGpuEventQuery> middle = queries_->CreateTimestamp();
    if (!middle) throw std::runtime_error("native GPU middle query creation failed");
    active_span_.middle = std::move(middle);
    queries_->End(*active_span_.middle);
  } else {
    std::unique_ptr<NativeBackendQuery> middle = backend_->CreateQuery(NativeBackendQueryKind::Timestamp);
    if (!middle) throw std::runtime_error("native GPU middle query creation failed");
    active_span_.backend_middle = std::move(middle);
    recorder_source_().EndQuery(*active_span_.backend_middle);
  }
}

void NativeGpuTimer::EndSpan() {
  if (!active_) throw std::logic_error("native GPU timing end without begin");
  // The span is queued before its closing commands are issued, so from here on the queue owns the
  // queries.
  pending_.push_back(std::move(active_span_));
  active_span_ = Span{};
  active_ = false;
  Span& span = pending_.back();
  if (queries_) {
    queries_->End(*span.end);
    queries_->End(*span.domain);
    // The flush submits the queries, so that a later Collect without flush can still find them
    // finished.
    queries_->Flush();
  } else {
    recorder_source_().EndQuery(*span.backend_end);
  }
}

// The members are cleared before the queries are called, so a throw cannot leave the span active.
// The span is not queued and gives no result.
void NativeGpuTimer::AbandonActiveSpan() {
  if (!active_) return;
  Span span = std::move(active_span_);
  active_span_ = Span{};
  active_ = false;
  // The disjoint bracket is closed so that the query can be released.
  if (queries_ && span.end && span.domain) {
    queries_->End(*span.end);
    queries_->End(*span.domain);
  }
}

// For frames 10 and 12, the first call begins span 10. Ending present 10 opens span 12, present 12
// marks its middle and then its end, so begin to middle is the time between presents and middle to
// end the present itself.
void NativeGpuTimer::BeginPresentProfiling(std::uint32_t frame) {
  if (present_span_open_ || (expected_valid_ && frame != expected_frame_)) {
    throw std::logic_error("native present profiling start out of sequence");
  }
  // The span the previous present opened gets this present's start.
  if (active_) {
    MarkMiddle();
  } else {
    BeginSpan(frame);
  }
  expected_frame_ = frame;
  expected_valid_ = true;
  present_span_open_ = true;
}

void NativeGpuTimer::EndPresentProfiling(std::uint32_t frame) {
  if (!present_span_open_ || !expected_valid_ || frame != expected_frame_) {
    throw std::logic_error("native present profiling end out of sequence");
  }
  EndSpan();
  present_span_open_ = false;
  // The expected frame is set before the next span begins. If that begin throws, for example at
  // full capacity, the next present can still start in sequence and opens its own span.
  expected_frame_ = frame + 2;
  BeginSpan(frame + 2);
}

// An unfinished front span holds back later ones, so results come in the order the spans ended. A
// result that is not present means an empty queue or a span still pending.
NativeGpuSpanResult NativeGpuTimer::Collect(bool flush) {
  if (pending_.empty()) return {};
  Span& span = pending_.front();
  NativeGpuSpanResult result = queries_ ? ReadQueriesSpan(span, flush) : ReadBackendSpan(span);
  if (result.present) pending_.pop_front();
  return result;
}

// If any timestamp is missing, the partly filled result is dropped and the span stays queued, to
// be read afresh next time.
NativeGpuSpanResult NativeGpuTimer::ReadBackendSpan(Span& span) {
  NativeGpuSpanResult result;
  result.frame = span.frame;
  result.ticks_per_second = backend_->TimestampFrequency();
  if (!ReadTicks(*backend_, *span.backend_begin, result.begin_ticks) ||
      !ReadTicks(*backend_, *span.backend_end, result.end_ticks)) {
    return {};
  }
  // Ticks out of order still give a present result, so the span leaves the queue. Begin 100,
  // middle 160 and end 150 is not ordered.
  result.ordered = result.end_ticks >= result.begin_ticks && result.ticks_per_second != 0;
  if (span.backend_middle) {
    if (!ReadTicks(*backend_, *span.backend_middle, result.middle_ticks)) return {};
    result.has_middle = true;
    result.ordered =
        result.ordered && result.begin_ticks <= result.middle_ticks && result.middle_ticks <= result.end_ticks;
  }
  result.present = true;
  return result;
}

NativeGpuSpanResult NativeGpuTimer::ReadQueriesSpan(Span& span, bool flush) {
  NativeGpuSpanResult result;
  result.frame = span.frame;
  NativeGpuTimestampDomain domain;
  // The domain is read first because it supplies the frequency and tells whether the timestamps
  // are usable.
  const NativeGpuEventState domain_state = queries_->ReadDomain(*span.domain, flush, domain);
  if (domain_state == NativeGpuEventState::Failed) throw std::runtime_error("native GPU timer domain query failed");
  if (domain_state == NativeGpuEventState::Pending) return {};
  result.ticks_per_second = domain.frequency;
  // With a disjoint domain or a frequency of 0 the timestamps are not read, yet the result is
  // present, so Collect removes the span.
  if (!domain.disjoint && domain.frequency != 0) {
    const auto read = [&](NativeGpuEventQuery& query, std::uint64_t& ticks, const char* message) {
      const NativeGpuEventState state = queries_->ReadTimestamp(query, flush, ticks);
      if (state == NativeGpuEventState::Failed) throw std::runtime_error(message);
      return state == NativeGpuEventState::Done;
    };
    if (!read(*span.begin, result.begin_ticks, "native GPU timestamp query failed") ||
        !read(*span.end, result.end_ticks, "native GPU timestamp query failed")) {
      return {};
    }
    result.ordered = result.end_ticks >= result.begin_ticks;
    if (span.middle) {
      if (!read(*span.middle, result.middle_ticks, "native GPU middle timestamp query failed")) return {};
      result.has_middle = true;
      result.ordered =
          result.ordered && result.begin_ticks <= result.middle_ticks && result.middle_ticks <= result.end_ticks;
    }
  }
  result.present = true;
  return result;
}

}  // namespace qel::native

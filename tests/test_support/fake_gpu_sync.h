/*
 * Lets a test play the GPU's part by setting plain fields. FakeTimingRecorder advances the clock
 * of the FakeGpuSyncBackend it refers to and stores the stamps in that back end's query and
 * timestamp objects; the back end hands them out once its ready flags allow. The event and timer
 * queries are a separate set built on FakeQueryControl, which numbers queries, counts calls and
 * decides their state. Back end and control are held by reference, so they must outlive whatever
 * refers to them.
 */
#pragma once

// Fakes for the GPU synchronisation models: a back end whose completion
// markers, timestamp queries and timestamp sets complete when the test says
// so, a recorder that stamps them from the back end's tick counter, and
// event and timer queries with the same control. Nothing waits or sleeps.

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/resources/native_gpu_event_queries.h"
#include "native_graphics/resources/native_gpu_timer_queries.h"
#include "test_support/fake_render_backend.h"
#include "test_support/null_recorder.h"

namespace qel::native::testing {

class FakeGpuSyncBackend final : public FakeRenderBackend {
 public:
  // Compares its serial with the owner's threshold on every check, so raising completed_through
  // completes markers already handed out. With completed_through at 2, serials 1 and 2 are
  // complete and 3 is not.
  class Marker final : public NativeBackendCompletion {
   public:
    Marker(const FakeGpuSyncBackend& owner, std::uint64_t serial) : owner_(owner), serial_(serial) {}
    bool IsComplete() override {
      // Comes before the comparison, so even a marker that has already completed throws while the
      // flag is set.
      if (owner_.fail_complete_checks) throw std::runtime_error("injected completion check failure");
      return serial_ <= owner_.completed_through;
    }
    std::uint64_t serial() const { return serial_; }

   private:
    const FakeGpuSyncBackend& owner_;
    std::uint64_t serial_;
  };
  struct Query final : NativeBackendQuery {
    std::uint64_t ticks = 0;
    // Set by FakeTimingRecorder::EndQuery. Until then ReadQuery returns false, even with
    // queries_ready set.
    bool written = false;
  };
  struct Timestamps final : NativeBackendTimestamps {
    // Slots start at 0, so an index that was never stamped reads back as 0 and not as an error.
    explicit Timestamps(std::uint32_t count) : values(count, 0) {}
    std::uint32_t Count() const override { return static_cast<std::uint32_t>(values.size()); }
    std::vector<std::uint64_t> values;
  };

  FakeGpuSyncBackend() : FakeRenderBackend("fake-gpu") {}

  std::shared_ptr<NativeBackendCompletion> CreateCompletion() override {
    // Thrown before the count goes up, so a failed attempt uses no serial.
    if (fail_completions) throw std::runtime_error("injected marker failure");
    // Serials start at 1, which lets the initial completed_through of 0 mean that no marker is
    // complete.
    ++markers_created;
    return std::make_shared<Marker>(*this, markers_created);
  }
  std::uint64_t TimestampFrequency() override { return frequency; }
  std::unique_ptr<NativeBackendQuery> CreateQuery(NativeBackendQueryKind kind) override {
    if (kind != NativeBackendQueryKind::Timestamp || fail_queries) return nullptr;
    return std::make_unique<Query>();
  }
  bool ReadQuery(NativeBackendQuery& query, NativeWritableByteSpan result) override {
    // The cast is unchecked: the query must come from this back end's CreateQuery.
    auto& own = static_cast<Query&>(query);
    // A refused read leaves the result bytes untouched; a buffer shorter than the 8-byte tick
    // value is refused too.
    if (!queries_ready || !own.written || result.size() < 8) return false;
    std::memcpy(result.data(), &own.ticks, 8);
    return true;
  }
  std::unique_ptr<NativeBackendTimestamps> CreateTimestamps(std::uint32_t count) override {
    if (!timestamps_supported) return nullptr;
    return std::make_unique<Timestamps>(count);
  }
  bool ReadTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                      std::span<std::uint64_t> values) override {
    if (!timestamps_ready) return false;
    auto& own = static_cast<Timestamps&>(timestamps);
    // A range past the end throws from at(). Values before that point are already copied by then,
    // and the read is not counted.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = own.values.at(first + i);
    ++timestamp_reads;
    return true;
  }

  // Markers up to this serial report complete.
  std::uint64_t completed_through = 0;
  std::uint64_t markers_created = 0;
  bool fail_completions = false;
  bool fail_complete_checks = false;
  bool fail_queries = false;
  bool queries_ready = true;
  bool timestamps_supported = true;
  bool timestamps_ready = true;
  std::uint64_t timestamp_reads = 0;
  std::uint64_t frequency = 1'000'000;
  // Each stamp the recorder writes takes the next tick of this clock.
  std::uint64_t ticks = 1000;
  // With the defaults the first stamp is 1010 and the second 1020. At a frequency of 1,000,000
  // ticks a second they lie 10 microseconds apart.
  std::uint64_t tick_step = 10;
};

// Stamps queries and timestamp indices from its back end's tick counter;
// every other operation does nothing.
class FakeTimingRecorder final : public NullRecorder {
 public:
  explicit FakeTimingRecorder(FakeGpuSyncBackend& backend) : backend_(backend) {}

  // Indices in the order they were stamped, repeats included, so a test can check order as well as
  // coverage.
  std::vector<std::uint32_t> written;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resolved;
  std::uint64_t query_ends = 0;

  void EndQuery(NativeBackendQuery& query) override {
    auto& own = static_cast<FakeGpuSyncBackend::Query&>(query);
    own.ticks = NextTick();
    own.written = true;
    ++query_ends;
  }
  // An index past the set's count throws from at() and is not added to `written`.
  void WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) override {
    static_cast<FakeGpuSyncBackend::Timestamps&>(timestamps).values.at(index) = NextTick();
    written.push_back(index);
  }
  // Copies nothing. ReadTimestamps sees stamped values without a resolve, so a test that cares
  // whether one was made must look at `resolved`.
  void ResolveTimestamps(NativeBackendTimestamps&, std::uint32_t first, std::uint32_t count) override {
    resolved.emplace_back(first, count);
  }

 private:
  std::uint64_t NextTick() {
    backend_.ticks += backend_.tick_step;
    return backend_.ticks;
  }
  FakeGpuSyncBackend& backend_;
};

// Event and timer queries whose results the test sets. Queries are numbered
// in creation order from 1; those at or below `done_through` are done.
struct FakeQueryControl {
  std::uint64_t created = 0;
  std::uint64_t done_through = 0;
  std::uint64_t ended = 0;
  std::uint64_t flushes = 0;
  // Creations that succeed before the next one fails (-1: never fails).
  std::int64_t creations_before_failure = -1;
  bool fail_reads = false;
  bool disjoint = false;
  std::uint64_t frequency = 1'000'000;
  std::uint64_t ticks = 0;
  // Query objects now in existence: the FakeQuery constructor raises it and the destructor lowers
  // it, so 0 means that none is still held.
  std::uint64_t live = 0;
};

class FakeQuery final : public NativeGpuEventQuery {
 public:
  FakeQuery(FakeQueryControl& control, std::uint64_t number) : control(control), number(number) { ++control.live; }
  ~FakeQuery() override { --control.live; }
  FakeQueryControl& control;
  std::uint64_t number;
  std::uint64_t ticks = 0;
};

// A limit of 2 allows two creations and then stays at 0, so every later one returns null until the
// test changes it. A negative limit is never counted down, and a failed creation takes no number.
inline std::unique_ptr<NativeGpuEventQuery> CreateFakeQuery(FakeQueryControl& control) {
  if (control.creations_before_failure == 0) return nullptr;
  if (control.creations_before_failure > 0) --control.creations_before_failure;
  return std::make_unique<FakeQuery>(control, ++control.created);
}

inline NativeGpuEventState FakeQueryState(FakeQueryControl& control, NativeGpuEventQuery& query) {
  // Wins over done_through, so queries that were already done fail as well.
  if (control.fail_reads) return NativeGpuEventState::Failed;
  return static_cast<FakeQuery&>(query).number <= control.done_through ? NativeGpuEventState::Done
                                                                       : NativeGpuEventState::Pending;
}

class FakeEventQueries final : public NativeGpuEventQueries {
 public:
  explicit FakeEventQueries(FakeQueryControl& control) : control_(control) {}
  std::unique_ptr<NativeGpuEventQuery> Create() override { return CreateFakeQuery(control_); }
  void End(NativeGpuEventQuery&) override { ++control_.ended; }
  void Flush() override { ++control_.flushes; }
  NativeGpuEventState Read(NativeGpuEventQuery& query, bool) override { return FakeQueryState(control_, query); }

 private:
  FakeQueryControl& control_;
};

class FakeTimerQueries final : public NativeGpuTimerQueries {
 public:
  explicit FakeTimerQueries(FakeQueryControl& control) : control_(control) {}
  std::unique_ptr<NativeGpuEventQuery> CreateDomain() override { return CreateFakeQuery(control_); }
  std::unique_ptr<NativeGpuEventQuery> CreateTimestamp() override { return CreateFakeQuery(control_); }
  void Begin(NativeGpuEventQuery&) override {}
  // Domains and timestamps are treated alike, so ending a domain moves the clock too: two
  // timestamps followed by their domain get 10, 20 and 30.
  void End(NativeGpuEventQuery& query) override {
    ++control_.ended;
    control_.ticks += 10;
    static_cast<FakeQuery&>(query).ticks = control_.ticks;
  }
  void Flush() override { ++control_.flushes; }
  NativeGpuEventState ReadDomain(NativeGpuEventQuery& query, bool, NativeGpuTimestampDomain& out) override {
    const NativeGpuEventState state = FakeQueryState(control_, query);
    // `out` is written only when the query is done; pending and failed reads leave the caller's
    // value as it was.
    if (state == NativeGpuEventState::Done) out = {control_.frequency, control_.disjoint};
    return state;
  }
  NativeGpuEventState ReadTimestamp(NativeGpuEventQuery& query, bool, std::uint64_t& ticks) override {
    const NativeGpuEventState state = FakeQueryState(control_, query);
    if (state == NativeGpuEventState::Done) ticks = static_cast<FakeQuery&>(query).ticks;
    return state;
  }

 private:
  FakeQueryControl& control_;
};

}  // namespace qel::native::testing

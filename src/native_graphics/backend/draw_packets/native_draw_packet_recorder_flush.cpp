// Flush, reset and the operations that cannot be deferred: pending packets
// are replayed serially on recorder 0 or split over the workers.

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_impl.h"

namespace qel::native {

// Reads steady_clock, so the difference of two readings cannot wrap when the wall clock is set
// back.
std::uint64_t NativeMonotonicNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Flush and both timestamp methods start here: once a failure is stored they throw it again rather
// than record more work.
void NativeParallelRecorder::Impl::RethrowStored() const {
  if (stored) std::rethrow_exception(stored);
}

// The first failure wins and later ones are dropped, so failure_stored runs at most once. The
// field is set before the callback, which may therefore already look at it.
void NativeParallelRecorder::Impl::Store(std::exception_ptr failure) {
  if (stored) return;
  stored = failure;
  if (failure_stored) failure_stored(failure);
}

void NativeParallelRecorder::Impl::Reset() {
  if (!pending.empty()) throw std::runtime_error("reset would discard unsubmitted geometry");
  ClearCapture();
  open_queries.clear();
  events.clear();
  last_replayed_valid = false;
  // Only a frame that used the workers passes its segment sizes on. After a serial frame
  // segments_before keeps the older sizes, and segments_now is overwritten from index 0.
  if (parallel_used) {
    segments_now.swap(segments_before);
    segments_now.clear();
  }
  parallel_used = false;
  segment_index = 0;
}

// Wraps FlushUnstored so that whatever it throws is both kept for later calls and passed on to the
// present caller.
void NativeParallelRecorder::Impl::Flush(bool reopen) {
  RethrowStored();
  try {
    FlushUnstored(reopen);
  } catch (...) {
    Store(std::current_exception());
    throw;
  }
}

void NativeParallelRecorder::Impl::FlushUnstored(bool reopen) {
  merge_vector = nullptr;
  // With nothing to replay, a reopening flush does nothing at all, while a closing one still has
  // to run the callback.
  if (pending.empty()) {
    if (reopen) return;
    flush_callback(false);
    last_replayed_valid = false;
    return;
  }
  if (segments_now.size() <= segment_index) segments_now.resize(segment_index + 1, 0);
  // Counts the whole segment, including packets that workers already received: 300 handed out and
  // 100 pending are entered as 400.
  segments_now[segment_index] = handed_out + pending.size();
  ++segment_index;
  // Once a job has been dispatched the serial path is ruled out, however few packets remain,
  // because only FlushParallel waits for the workers. Otherwise the default minimum of 32 sends 31
  // packets down the serial path and 32 to the workers.
  if (dispatched > 0 || pending.size() >= worker_minimum) {
    FlushParallel(reopen);
  } else {
    FlushSerial(reopen);
  }
}

// Emits the events due before the given packet. The caller keeps next between calls, so each event
// is recorded once, provided the list is in ascending packet_index order.
void NativeParallelRecorder::Impl::RecordEvents(NativeBackendRecorder& recorder,
                                                const std::vector<NativeTimestampEvent>& list,
                                                std::uint64_t packet_index, std::size_t& next) const {
  for (; next < list.size() && list[next].packet_index <= packet_index; ++next) {
    const NativeTimestampEvent& event = list[next];
    if (event.resolve) {
      recorder.ResolveTimestamps(*event.timestamps, event.index, event.count);
    } else {
      recorder.WriteTimestamp(*event.timestamps, event.index);
    }
  }
}

void NativeParallelRecorder::Impl::RememberReplayed(const NativeDrawPacket& packet) {
  last_replayed.bindings = packet.bindings;
  last_replayed.state = packet.state;
  last_replayed.scissor = packet.scissor;
  // Instance data is fed as stream 15, which the copied bindings do not describe, so after such a
  // packet the next one must be replayed without a base.
  last_replayed_valid = packet.instance_data == nullptr;
}

void NativeParallelRecorder::Impl::FlushSerial(bool reopen) {
  counters.serial_draws += pending.size();
  ++counters.serial_flushes;
  NativeBackendRecorder& recorder = *recorders[0];
  std::size_t next_event = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    RecordEvents(recorder, events, i, next_event);
    // Each packet is replayed as a difference from the one before it. For A, B with instance data,
    // then C: A builds on last_replayed if that is valid, B on A, and C gets no base.
    const NativeDrawPacket* base = nullptr;
    if (i == 0) {
      base = last_replayed_valid ? &last_replayed : nullptr;
    } else if (pending[i - 1].instance_data == nullptr) {
      base = &pending[i - 1];
    }
    ReplayDrawPacket(recorder, pending[i], base);
  }
  // Events added after the last draw carry packet_index equal to pending.size(), which the loop
  // never reaches; this call records them.
  RecordEvents(recorder, events, UINT64_MAX, next_event);
  // Has to come before the clear, since it reads the last packet.
  RememberReplayed(pending.back());
  pending.clear();
  events.clear();
  if (reopen) return;
  flush_callback(false);
  last_replayed_valid = false;
}

void NativeParallelRecorder::Impl::FlushParallel(bool reopen) {
  parallel_used = true;
  const std::uint64_t started = NativeMonotonicNs();
  const std::uint64_t workers = WorkerCount();
  const std::uint64_t remaining = workers - dispatched;
  const std::uint64_t total = pending.size();
  for (std::uint64_t i = 0; i < remaining; ++i) {
    NativeParallelJob& job = jobs[dispatched + i];
    // Multiplying before dividing gives gapless ranges that differ by at most one packet. With 100
    // packets, 4 workers and 1 job dispatched, jobs 1 to 3 get 0-33, 33-66 and 66-100, ends
    // excluded.
    const std::uint64_t begin = total * i / remaining;
    const std::uint64_t end = total * (i + 1) / remaining;
    const bool last_job = i + 1 == remaining;
    // Points into pending without copying, so pending must not grow or be cleared until the wait
    // below is over.
    job.packets = pending.data() + begin;
    job.count = end - begin;
    job.events.clear();
    for (const NativeTimestampEvent& event : events) {
      // An event on a boundary belongs to the job that starts there; only the last job keeps
      // events at its end. In the 100-packet case, event 33 becomes index 0 of job 2, and event
      // 100 becomes index 34 of job 3, after its 34 packets.
      if (event.packet_index < begin || (!last_job && event.packet_index >= end)) continue;
      NativeTimestampEvent moved = event;
      moved.packet_index -= begin;
      job.events.push_back(moved);
    }
  }
  for (std::uint64_t i = 0; i < remaining; ++i) {
    const auto index = static_cast<std::uint32_t>(dispatched + i);
    // A false result means the producer has already recorded the job itself, so there is no worker
    // to wake.
    if (HandOut(index)) gate->Notify(index);
  }
  {
    std::lock_guard lock(*gate);
    gate->WaitUntil(ProducerCondition(), [this] { return outstanding == 0; });
  }
  counters.wait_ns += NativeMonotonicNs() - started;
  std::exception_ptr failure;
  // Runs after the wait, when the jobs are finished. If several failed, the one with the lowest
  // job index is reported, not the earliest in time.
  for (NativeParallelJob& job : jobs) {
    counters.recording_cpu_ns += job.elapsed_ns;
    if (!failure && job.exception) failure = job.exception;
  }
  // The cycle is cleared before the rethrow, so a failed flush leaves no pending packets that
  // would make Reset throw.
  pending.clear();
  events.clear();
  dispatched = 0;
  handed_out = 0;
  threshold = 0;
  if (failure) std::rethrow_exception(failure);
  ++counters.batches;
  // Unlike FlushSerial, this runs the callback even when reopen is true, and it drops the replay
  // base in both cases.
  flush_callback(reopen);
  last_replayed_valid = false;
}

// Goes straight to recorder 0 without looking at pending, so draw order holds only if the caller
// has flushed first.
void NativeParallelRecorder::Impl::ReplayNow(const NativeDrawPacket& packet) {
  ReplayDrawPacket(*recorders[0], packet, last_replayed_valid ? &last_replayed : nullptr);
  RememberReplayed(packet);
}

void NativeParallelRecorder::Impl::FlushForPassThrough() { Flush(true); }

NativeBackendRecorder& NativeParallelRecorder::Impl::PassThrough() {
  Flush(true);
  // The caller may now bind anything on recorder 0, so last_replayed can no longer stand for what
  // is bound there.
  last_replayed_valid = false;
  return *recorders[0];
}

void NativeParallelRecorder::Impl::WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) {
  RethrowStored();
  if (index >= timestamps.Count()) throw std::runtime_error("timestamp range outside its set");
  if (pending.empty()) {
    recorders[0]->WriteTimestamp(timestamps, index);
    return;
  }
  // The current pending count places the event after the packets captured so far and before the
  // next one.
  events.push_back({pending.size(), &timestamps, index, 1, false});
}

void NativeParallelRecorder::Impl::ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                                                     std::uint32_t count) {
  RethrowStored();
  const std::uint32_t size = timestamps.Count();
  // Subtracting avoids the overflow that first + count could have, and the test before it keeps
  // the subtraction from wrapping. For size 8, first 6 and count 3, 8 - 6 = 2 is less than 3, so
  // it throws.
  if (count == 0 || first >= size || size - first < count) {
    throw std::runtime_error("timestamp range outside its set");
  }
  if (pending.empty()) {
    recorders[0]->ResolveTimestamps(timestamps, first, count);
    return;
  }
  events.push_back({pending.size(), &timestamps, first, count, true});
}

namespace {

// Compares addresses only and never dereferences object, so its type need not be known. A matching
// stream is reset whole, while a matching index binding loses just its buffer.
void ForgetIn(NativeDrawBindings& bindings, NativeRecordedState& state, const void* object) {
  for (NativeDrawStream& stream : bindings.streams) {
    if (stream.buffer != nullptr && static_cast<const void*>(stream.buffer) == object) stream = NativeDrawStream{};
  }
  if (bindings.index.buffer != nullptr && static_cast<const void*>(bindings.index.buffer) == object) {
    bindings.index.buffer = nullptr;
  }
  for (NativeBackendRenderTarget*& target : state.render_targets) {
    if (target != nullptr && static_cast<const void*>(target) == object) target = nullptr;
  }
  if (state.depth_target != nullptr && static_cast<const void*>(state.depth_target) == object) {
    state.depth_target = nullptr;
  }
  for (auto& stage : state.textures) {
    for (NativeBackendTexture*& texture : stage) {
      if (texture != nullptr && static_cast<const void*>(texture) == object) texture = nullptr;
    }
  }
}

}  // namespace

void NativeParallelRecorder::Impl::Forget(const void* object) {
  // Pending packets may still refer to the object, so they are recorded before any reference is
  // cleared.
  Flush(true);
  ForgetIn(bindings, state, object);
  snapshot = nullptr;
  // Saved states are cleaned too, or a later PopState could bring the pointer back.
  for (NativeSavedCaptureState& saved : state_stack) {
    ForgetIn(saved.bindings, saved.state, object);
    saved.snapshot = nullptr;
  }
  // Otherwise a new object at the same address could look already bound and be skipped in replay.
  last_replayed_valid = false;
}

NativeBackendStatistics NativeParallelRecorder::Impl::Statistics() const {
  NativeBackendStatistics out;
  out.draws = counters.draws;
  out.batches = counters.batches;
  out.worker_mask = counters.worker_mask;
  out.recording_cpu_ns = counters.recording_cpu_ns;
  out.wait_ns = counters.wait_ns;
  out.serial_draws = counters.serial_draws;
  out.serial_flushes = counters.serial_flushes;
  out.instancing_groups = counters.instancing_groups;
  out.folded_draws = counters.folded_draws;
  out.constants_reused = counters.constants_reused;
  out.constant_snapshot_bytes = counters.constant_snapshot_bytes;
  out.constant_images_interned = counters.constant_images_interned;
  out.constant_interned_bytes = counters.constant_interned_bytes;
  out.streamed_jobs = counters.streamed_jobs;
  out.appended_draws = counters.appended_draws;
  out.max_concurrent = max_concurrent.load();
  return out;
}

}  // namespace qel::native

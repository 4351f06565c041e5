// Geometry workers: each replays a contiguous chunk of packets into its own
// device recorder; chunks of a predicted size are handed out early while the
// producer is still capturing.

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_impl.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kMaxWorkers = 32;
constexpr std::uint64_t kSmallestThreshold = 16;

void RaiseToAtLeast(std::atomic<std::uint32_t>& maximum, std::uint32_t value) {
  std::uint32_t seen = maximum.load();
  while (seen < value && !maximum.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

NativeParallelRecorder::Impl::Impl(NativeParallelRecorderConfig config)
    : recorders(std::move(config.recorders)),
      flush_callback(std::move(config.flush)),
      worker_minimum(config.worker_minimum),
      limits(config.limits),
      failure_stored(std::move(config.failure_stored)) {
  const bool any_missing = std::any_of(recorders.begin(), recorders.end(),
                                       [](const NativeBackendRecorder* recorder) { return recorder == nullptr; });
  if (recorders.size() < 2 || recorders.size() > kMaxWorkers + 1 || !flush_callback || any_missing) {
    throw std::runtime_error("parallel recorder requires 1..32 workers and a submission callback");
  }
  gate = std::make_unique<NativeWorkerGate>(WorkerCount() + 1);
  jobs = std::vector<NativeParallelJob>(WorkerCount());
  StartWorkers();
}

NativeParallelRecorder::Impl::~Impl() {
  // First, so that the shutdown is not stopping these workers meanwhile.
  bridge_user.Release();
  StopWorkers();
}

void NativeParallelRecorder::Impl::StartWorkers() {
  threads.reserve(WorkerCount());
  try {
    for (std::uint32_t worker = 0; worker < WorkerCount(); ++worker) {
      threads.emplace_back([this, worker] { WorkerMain(worker); });
    }
    bridge_user = NativeBridgeUser("the geometry workers", [this] { StopWorkers(); });
  } catch (...) {
    StopWorkers();
    throw;
  }
}

// Jobs handed out before the stop are still recorded; later ones run on the
// producer (see RunOrHandOut), so a producer never waits for a worker that
// is gone.
void NativeParallelRecorder::Impl::StopWorkers() {
  {
    std::lock_guard lock(*gate);
    stop = true;
  }
  for (std::uint32_t worker = 0; worker < WorkerCount(); ++worker) gate->Notify(worker);
  threads.clear();
}

// Wakes are signalled after the gate is released, so that a woken thread
// does not block again at once on a gate its waker still holds.
void NativeParallelRecorder::Impl::WorkerMain(std::uint32_t worker) {
  for (;;) {
    {
      std::lock_guard lock(*gate);
      gate->WaitUntil(worker, [this, worker] { return stop || jobs[worker].ready; });
      if (!jobs[worker].ready) return;
    }
    RunJob(worker);
    bool last = false;
    {
      std::lock_guard lock(*gate);
      jobs[worker].ready = false;
      last = --outstanding == 0;
    }
    if (last) gate->Notify(ProducerCondition());
  }
}

void NativeParallelRecorder::Impl::RunJob(std::uint32_t worker) {
  NativeParallelJob& job = jobs[worker];
  const std::uint64_t started = NativeMonotonicNs();
  const bool has_packets = job.count > 0;
  if (has_packets) RaiseToAtLeast(max_concurrent, static_cast<std::uint32_t>(active_workers.fetch_add(1) + 1));
  NativeBackendRecorder& recorder = *recorders[worker + 1];
  try {
    std::size_t next_event = 0;
    for (std::uint64_t i = 0; i < job.count; ++i) {
      RecordEvents(recorder, job.events, i, next_event);
      const NativeDrawPacket* base =
          i > 0 && job.packets[i - 1].instance_data == nullptr ? &job.packets[i - 1] : nullptr;
      ReplayDrawPacket(recorder, job.packets[i], base);
    }
    RecordEvents(recorder, job.events, UINT64_MAX, next_event);
  } catch (...) {
    job.exception = std::current_exception();
  }
  if (has_packets) active_workers.fetch_sub(1);
  job.elapsed_ns = NativeMonotonicNs() - started;
}

bool NativeParallelRecorder::Impl::HandOut(std::uint32_t index) {
  {
    std::lock_guard lock(*gate);
    if (!stop) {
      MarkReady(index);
      return true;
    }
  }
  // The workers have stopped (shutdown): the producer records the job into
  // the worker's recorder itself, so the order of submission is kept.
  jobs[index].exception = nullptr;
  jobs[index].elapsed_ns = 0;
  RunJob(index);
  return false;
}

// Called with the gate locked; the caller wakes the worker after releasing it.
void NativeParallelRecorder::Impl::MarkReady(std::uint32_t index) {
  NativeParallelJob& job = jobs[index];
  job.exception = nullptr;
  job.elapsed_ns = 0;
  job.ready = true;
  if (job.count > 0) counters.worker_mask |= std::uint64_t{1} << index;
  ++outstanding;
}

void NativeParallelRecorder::Impl::ComputeThreshold() {
  const std::uint64_t workers = WorkerCount();
  const std::uint64_t expected = segment_index < segments_before.size() ? segments_before[segment_index] : 0;
  if (workers < 2 || expected < worker_minimum) {
    threshold = 0;
    return;
  }
  // Sized so that the last worker's share at the flush is about E / (4W).
  const std::uint64_t even = (expected + workers - expected / (4 * workers) - 2) / (workers - 1);
  threshold = std::max({even, std::uint64_t{worker_minimum}, kSmallestThreshold});
}

void NativeParallelRecorder::Impl::MaybeDispatchEarly() {
  if (threshold != 0 && dispatched + 1 < WorkerCount() && pending.size() > threshold) DispatchEarly();
}

void NativeParallelRecorder::Impl::DispatchEarly() {
  const auto index = static_cast<std::uint32_t>(dispatched);
  NativeParallelJob& job = jobs[index];
  job.own_packets.clear();
  job.own_packets.swap(pending);
  // The last packet stays behind: the next draw may still fold or append.
  pending.push_back(job.own_packets.back());
  job.own_packets.pop_back();
  const std::uint64_t taken = job.own_packets.size();
  job.packets = job.own_packets.data();
  job.count = taken;

  job.events.clear();
  std::size_t kept = 0;
  for (NativeTimestampEvent& event : events) {
    if (event.packet_index < taken) {
      job.events.push_back(event);
    } else {
      event.packet_index -= taken;
      events[kept++] = event;
    }
  }
  events.resize(kept);

  if (HandOut(index)) gate->Notify(index);
  ++dispatched;
  handed_out += taken;
  ++counters.streamed_jobs;
}

}  // namespace qel::native

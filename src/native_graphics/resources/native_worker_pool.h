#pragma once

// A small fixed pool of threads that runs jobs first in, first out and lets
// the submitter wait for one job by its number. With no threads every job
// runs inline in Enqueue, so callers keep one code path whatever the
// configured thread count.

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_gate.h"

namespace qel::native {

class NativeWorkerPool final {
 public:
  // Starts exactly `thread_count` workers; a thread that cannot be created
  // throws the platform's resource-unavailable system error.
  explicit NativeWorkerPool(unsigned thread_count);
  // Stops (draining the queue) unless Stop already ran.
  ~NativeWorkerPool();
  NativeWorkerPool(const NativeWorkerPool&) = delete;
  NativeWorkerPool& operator=(const NativeWorkerPool&) = delete;

  // Any thread; takes the pool's lock. Numbers start at 1 and rise by one.
  // A job that throws is logged and counts as finished.
  std::uint64_t Enqueue(std::function<void()> job);
  // Any thread; takes the pool's lock. Returns once that job has finished,
  // at once for 0, without threads, or for a number neither queued nor
  // running.
  void WaitFor(std::uint64_t sequence);
  // The owner, once; no job may be queued once it has begun. Runs every
  // queued job, then joins the workers.
  void Stop();

  // Callers split work into one part per thread plus one.
  std::size_t ThreadCount() const { return threads_.size(); }
  // Every job at or below it has finished. Takes the pool's lock.
  std::uint64_t CompletedThrough();

 private:
  struct Job {
    std::uint64_t sequence = 0;
    std::function<void()> run;
  };

  void WorkerLoop();
  // Expects the pool's lock held.
  std::uint64_t LowestPendingLocked() const;
  bool PendingLocked(std::uint64_t sequence) const;

  std::vector<std::thread> threads_;
  // Its lock guards the members below; condition kWork is signalled once per
  // queued job, kDone broadcast after every finished one. Under Wine the
  // platform's own primitives wake a thread without a server round trip.
  static constexpr std::size_t kWork = 0;
  static constexpr std::size_t kDone = 1;
  NativeWorkerGate gate_{2};
  std::vector<Job> queue_;
  std::vector<std::uint64_t> running_;
  std::uint64_t next_sequence_ = 1;
  std::uint64_t completed_through_ = 0;
  bool stop_ = false;
  bool stopped_ = false;
  // Workers asleep on kWork and threads asleep on kDone: nobody is woken
  // who is not waiting.
  std::uint32_t idle_workers_ = 0;
  std::uint32_t waiters_ = 0;
};

}  // namespace qel::native

/*
 * Numbers jobs under one lock, queues them in number order and runs them on worker threads, or
 * inline in Enqueue when the pool has none. A job moves from the queue to the running list and
 * leaves that when it ends; the worker then recomputes completed_through_ and wakes the waiters.
 * WaitFor reads the same two lists, so a number found in neither counts as finished. Stop lets the
 * workers empty the queue before it joins them.
 */
#include "native_graphics/resources/native_worker_pool.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {
namespace {

// A job's exception ends the job, not the process: its waiter must still
// return and the pool keep serving the others.
void RunJob(std::function<void()>& job, std::uint64_t sequence) noexcept {
  try {
    job();
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native worker pool job {} failed: {}", sequence, error.what());
  } catch (...) {
    kuv::GetLogger("core")->error("Native worker pool job {} failed: unknown exception", sequence);
  }
}

}  // namespace

NativeWorkerPool::NativeWorkerPool(unsigned thread_count) {
  threads_.reserve(thread_count);
  try {
    for (unsigned i = 0; i < thread_count; ++i) threads_.emplace_back([this] { WorkerLoop(); });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // ends the process, so the workers already started are joined here.
    Stop();
    throw;
  }
}

NativeWorkerPool::~NativeWorkerPool() { Stop(); }

std::uint64_t NativeWorkerPool::Enqueue(std::function<void()> job) {
  if (threads_.empty()) {
    std::uint64_t sequence = 0;
    {
      std::lock_guard lock(gate_);
      sequence = next_sequence_++;
    }
    // Runs with the lock released, so the job may itself call Enqueue.
    RunJob(job, sequence);
    std::lock_guard lock(gate_);
    completed_through_ = std::max(completed_through_, sequence);
    return sequence;
  }
  std::uint64_t sequence = 0;
  bool wake = false;
  {
    std::lock_guard lock(gate_);
    sequence = next_sequence_++;
    queue_.push_back(Job{sequence, std::move(job)});
    // A busy worker looks at the queue before it sleeps again.
    wake = idle_workers_ > 0;
  }
  if (wake) gate_.Notify(kWork);
  return sequence;
}

void NativeWorkerPool::WaitFor(std::uint64_t sequence) {
  if (sequence == 0) return;
  std::lock_guard lock(gate_);
  if (threads_.empty()) return;
  ++waiters_;
  // The second test covers jobs that end out of order: if 5 is done while 4 still runs,
  // completed_through_ stays at 3, yet a waiter for 5 may return.
  gate_.WaitUntil(kDone, [&] { return completed_through_ >= sequence || !PendingLocked(sequence); });
  --waiters_;
}

std::uint64_t NativeWorkerPool::CompletedThrough() {
  std::lock_guard lock(gate_);
  return completed_through_;
}

void NativeWorkerPool::Stop() {
  {
    std::lock_guard lock(gate_);
    if (stopped_) return;
    stopped_ = true;
    stop_ = true;
  }
  gate_.NotifyAll(kWork);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  std::lock_guard lock(gate_);
  std::vector<std::uint64_t>().swap(running_);
  std::vector<Job>().swap(queue_);
  std::vector<std::thread>().swap(threads_);
}

void NativeWorkerPool::WorkerLoop() {
  // One lock hold between two jobs: finishing one and taking the next.
  std::unique_lock lock(gate_);
  for (;;) {
    while (!stop_ && queue_.empty()) {
      ++idle_workers_;
      gate_.Wait(kWork);
      --idle_workers_;
    }
    // Empty only once stopping: the queue drains before the workers end.
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.erase(queue_.begin());
    running_.push_back(job.sequence);
    lock.unlock();
    RunJob(job.run, job.sequence);
    // Destroys what the job captured outside the lock, and before the job leaves running_, so a
    // waiter returns only after the captures are gone.
    job.run = nullptr;
    lock.lock();
    running_.erase(std::find(running_.begin(), running_.end(), job.sequence));
    // With next_sequence_ 6, an empty queue and only 4 running this gives 3, even if 5 has
    // finished; with nothing pending it gives 5.
    completed_through_ = LowestPendingLocked() - 1;
    if (waiters_ > 0) gate_.NotifyAll(kDone);
  }
}

std::uint64_t NativeWorkerPool::LowestPendingLocked() const {
  std::uint64_t lowest = next_sequence_;
  for (std::uint64_t sequence : running_) lowest = std::min(lowest, sequence);
  // The queue is in submission order: its front is its lowest.
  if (!queue_.empty()) lowest = std::min(lowest, queue_.front().sequence);
  return lowest;
}

bool NativeWorkerPool::PendingLocked(std::uint64_t sequence) const {
  if (std::find(running_.begin(), running_.end(), sequence) != running_.end()) return true;
  return std::any_of(queue_.begin(), queue_.end(), [&](const Job& job) { return job.sequence == sequence; });
}

}  // namespace qel::native

#pragma once

// Periodic host callbacks on one worker thread. The kernel keeps its
// timestamp bundle current with one; a program that updates the bundle
// itself disarms that item.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kuv::thread {

class TimerQueue;

class TimerQueueWaitItem final {
 public:
  using Callback = std::function<void()>;

  TimerQueueWaitItem(std::chrono::nanoseconds period, Callback callback);

  // No callback runs after it returns. Not from the item's own callback.
  void Disarm();
  bool armed() const;

 private:
  friend class TimerQueue;

  const std::chrono::nanoseconds period_;
  const Callback callback_;
  std::chrono::steady_clock::time_point due_;  // the queue's, under its lock
  // Held while the callback runs, so that Disarm waits for it.
  mutable std::mutex mutex_;
  bool armed_ = true;
};

class TimerQueue final {
 public:
  TimerQueue();
  // Disarms every item and joins the worker.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // First call one period from now; a late call does not cause a burst of
  // catch-up calls. The queue holds the item while it is armed.
  std::shared_ptr<TimerQueueWaitItem> CreatePeriodic(std::chrono::nanoseconds period,
                                                     TimerQueueWaitItem::Callback callback);

 private:
  void WorkerMain();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<TimerQueueWaitItem>> items_;
  std::thread worker_;
};

}  // namespace kuv::thread

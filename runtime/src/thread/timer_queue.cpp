/*
 * Runs periodic callbacks on a single worker thread, which sleeps until the earliest due time. New
 * items and shutdown wake it through the condition variable, and disarmed items are dropped at the
 * start of each round.
 */
#include "kuv/thread/timer_queue.h"

#include <algorithm>

namespace kuv::thread {

TimerQueueWaitItem::TimerQueueWaitItem(std::chrono::nanoseconds period, Callback callback)
    : period_(period), callback_(std::move(callback)) {}

// WorkerMain holds the item's mutex during the callback, so this waits for a running call, and
// none follows once it returns.
void TimerQueueWaitItem::Disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
}

bool TimerQueueWaitItem::armed() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

TimerQueue::TimerQueue() : worker_([this] { WorkerMain(); }) {}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& item : items_) item->Disarm();
  }
  changed_.notify_all();
  worker_.join();
}

std::shared_ptr<TimerQueueWaitItem> TimerQueue::CreatePeriodic(std::chrono::nanoseconds period,
                                                               TimerQueueWaitItem::Callback callback) {
  auto item = std::make_shared<TimerQueueWaitItem>(std::max(period, std::chrono::nanoseconds{1}), std::move(callback));
  {
    std::lock_guard lock(mutex_);
    item->due_ = std::chrono::steady_clock::now() + item->period_;
    if (!stopping_) items_.push_back(item);
  }
  changed_.notify_all();
  return item;
}

void TimerQueue::WorkerMain() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::erase_if(items_, [](const auto& item) { return !item->armed(); });
    if (items_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto next =
        std::min_element(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a->due_ < b->due_; });
    const auto due = (*next)->due_;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    const std::shared_ptr<TimerQueueWaitItem> item = *next;
    const auto now = std::chrono::steady_clock::now();
    item->due_ += item->period_;
    // Missed ticks are dropped, not replayed: with a period of 10 ms, due at 100 and now 135, 110
    // has passed, so the next is 145.
    if (item->due_ <= now) item->due_ = now + item->period_;
    // The queue's mutex is released so that a slow callback does not block CreatePeriodic.
    lock.unlock();
    {
      std::lock_guard item_lock(item->mutex_);
      if (item->armed_) item->callback_();
    }
    lock.lock();
  }
}

}  // namespace kuv::thread

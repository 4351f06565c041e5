/*
 * Passes functions from any thread to the UI thread, which is the thread that constructs the
 * context. Posting appends to a mutex-guarded queue and notifies the loop;
 * ExecutePendingFunctionsFromUIThread drains the queue and wakes callers blocked in
 * CallInUIThread.
 */
#include "kuv/ui/windowed_app_context.h"

namespace kuv::ui {

WindowedAppContext::WindowedAppContext() : ui_thread_(std::this_thread::get_id()) {}

WindowedAppContext::~WindowedAppContext() = default;

bool WindowedAppContext::CallInUIThreadDeferred(std::function<void()> function) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.push_back(std::move(function));
    ++posted_;
  }
  NotifyUILoopOfPendingFunctions();
  return true;
}

bool WindowedAppContext::CallInUIThread(std::function<void()> function) {
  if (IsInUIThread()) {
    function();
    return true;
  }
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  pending_.push_back(std::move(function));
  // If four functions were posted before, this one gets ticket 5 and the caller waits until
  // executed_count_ reaches 5.
  const std::uint64_t ticket = ++posted_;
  lock.unlock();
  NotifyUILoopOfPendingFunctions();
  lock.lock();
  // Functions run in posting order, so ours ran once this many have run.
  executed_.wait(lock, [&] { return executed_count_ >= ticket || (closed_ && pending_.empty()); });
  return executed_count_ >= ticket;
}

void WindowedAppContext::ExecutePendingFunctionsFromUIThread(bool is_final) {
  std::unique_lock lock(mutex_);
  if (is_final) closed_ = true;
  while (!pending_.empty()) {
    std::function<void()> function = std::move(pending_.front());
    pending_.pop_front();
    // The lock is dropped so that the function can post more work, which this same loop then runs.
    lock.unlock();
    function();
    lock.lock();
    ++executed_count_;
    executed_.notify_all();
  }
  executed_.notify_all();
}

}  // namespace kuv::ui

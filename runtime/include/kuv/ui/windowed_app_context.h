#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kuv::ui {

// The UI thread's loop and its queue of functions posted by other threads.
// Constructed on the thread that becomes the UI thread.
class WindowedAppContext {
 public:
  WindowedAppContext(const WindowedAppContext&) = delete;
  WindowedAppContext& operator=(const WindowedAppContext&) = delete;
  virtual ~WindowedAppContext();

  virtual bool Initialize() = 0;
  // Runs until QuitFromUIThread; answers the exit code.
  virtual int RunMainMessageLoop() = 0;
  virtual void QuitFromUIThread() = 0;

  bool IsInUIThread() const { return std::this_thread::get_id() == ui_thread_; }

  // Queues `function` for the UI thread and returns at once. False when the
  // queue no longer takes functions (the program is shutting down).
  bool CallInUIThreadDeferred(std::function<void()> function);
  // Runs `function` on the UI thread and waits for it; on the UI thread it
  // runs at once. False when it was refused and did not run.
  bool CallInUIThread(std::function<void()> function);
  // Runs what is queued; with `is_final` the queue refuses later posts.
  void ExecutePendingFunctionsFromUIThread(bool is_final);

 protected:
  WindowedAppContext();
  // Wakes the UI loop so that it runs the queue soon. Any thread.
  virtual void NotifyUILoopOfPendingFunctions() = 0;

 private:
  const std::thread::id ui_thread_;
  std::mutex mutex_;
  std::condition_variable executed_;
  std::deque<std::function<void()>> pending_;
  std::uint64_t posted_ = 0;
  std::uint64_t executed_count_ = 0;
  bool closed_ = false;
};

}  // namespace kuv::ui

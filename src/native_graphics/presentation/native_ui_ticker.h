#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "native_graphics/backend/native_bridge_user.h"

namespace qel::native {

// The time the ticker paces by and the wait for its next deadline; tests
// put a clock of their own in place of the steady clock.
class NativeUiTickerClock {
 public:
  virtual ~NativeUiTickerClock() = default;
  virtual std::int64_t NowNs() = 0;
  // Waits on `wake` with `lock` held until the clock reaches `deadline_ns`
  // or `done` answers true.
  virtual void WaitUntil(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock,
                         std::int64_t deadline_ns, const std::function<bool()>& done) = 0;
};

// Paces painting on the UI thread: a paint as soon as a frame is published,
// never more than one paint queued, and a fallback period (60 a second, 4 a
// second while the window is minimised) when no frame comes.
class NativeUiTicker final {
 public:
  // Hands a tick to the UI thread; false when the UI thread refuses it.
  using Dispatcher = std::function<bool(std::function<void()>)>;

  static constexpr std::int64_t kActivePeriodNs = 16'666'667;
  static constexpr std::int64_t kIdlePeriodNs = 250'000'000;

  struct State {
    std::atomic<bool> running{true};
    std::atomic<bool> in_flight{false};
    std::atomic<std::int64_t> period_ns{kActivePeriodNs};
    std::mutex mutex;
    std::condition_variable_any wake;
    bool frame_ready = false;
    bool idle = false;
    std::function<void()> before_tick;
  };

  // Without a clock the ticker paces by the steady clock.
  NativeUiTicker(Dispatcher dispatcher, std::function<void()> paint,
                 std::shared_ptr<NativeUiTickerClock> clock = nullptr);
  NativeUiTicker(const NativeUiTicker&) = delete;
  NativeUiTicker& operator=(const NativeUiTicker&) = delete;
  ~NativeUiTicker();

  // For the presentation queue: wakes the ticker when a frame is published.
  // Harmless after the ticker is gone.
  std::function<void()> FrameReadyCallback() const;
  void SetBeforeTick(std::function<void()> before_tick);
  void SetIdle(bool idle);
  void Stop();

  bool running() const { return state_->running.load(); }

 private:
  static void Run(std::stop_token stop, std::shared_ptr<State> state, Dispatcher dispatcher,
                  std::function<void()> paint, std::shared_ptr<NativeUiTickerClock> clock);

  std::shared_ptr<State> state_;
  // Registered before the thread starts: the bridge's shutdown stops it.
  NativeBridgeUser bridge_user_;
  std::jthread thread_;
};

}  // namespace qel::native

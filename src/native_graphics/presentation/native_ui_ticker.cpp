#include "native_graphics/presentation/native_ui_ticker.h"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"

namespace qel::native {
namespace {

class SteadyTickerClock final : public NativeUiTickerClock {
 public:
  std::int64_t NowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void WaitUntil(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock, std::int64_t deadline_ns,
                 const std::function<bool()>& done) override {
    const auto until = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(deadline_ns)));
    // Not the stop-token overload: its stop callback ends in a semaphore wait
    // that MinGW's libstdc++ can miss a wake-up of, and Stop then never
    // returns. Stop wakes this wait itself.
    wake.wait_until(lock, until, done);
  }
};

// Clears in_flight even when the paint throws, so pacing goes on.
struct InFlightRelease {
  std::shared_ptr<NativeUiTicker::State> state;
  ~InFlightRelease() {
    std::lock_guard lock(state->mutex);
    state->in_flight = false;
    state->wake.notify_all();
  }
};

}  // namespace

NativeUiTicker::NativeUiTicker(Dispatcher dispatcher, std::function<void()> paint,
                               std::shared_ptr<NativeUiTickerClock> clock)
    : state_(std::make_shared<State>()),
      bridge_user_("the UI ticker", [this] { Stop(); }),
      thread_(&NativeUiTicker::Run, state_, std::move(dispatcher), std::move(paint),
              clock ? std::move(clock) : std::make_shared<SteadyTickerClock>()) {}

NativeUiTicker::~NativeUiTicker() {
  // First, so that the shutdown is not stopping this ticker meanwhile.
  bridge_user_.Release();
  Stop();
}

std::function<void()> NativeUiTicker::FrameReadyCallback() const {
  return [weak = std::weak_ptr<State>(state_)] {
    const std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (!state->running) return;
    state->frame_ready = true;
    state->wake.notify_all();
  };
}

void NativeUiTicker::SetBeforeTick(std::function<void()> before_tick) {
  std::lock_guard lock(state_->mutex);
  state_->before_tick = std::move(before_tick);
}

void NativeUiTicker::SetIdle(bool idle) {
  std::lock_guard lock(state_->mutex);
  state_->idle = idle;
  state_->period_ns = idle ? kIdlePeriodNs : kActivePeriodNs;
}

void NativeUiTicker::Stop() {
  state_->running = false;
  thread_.request_stop();
  {
    // Under the mutex: the ticker is either before its check of the stop
    // request or inside the wait, never between the two.
    std::lock_guard lock(state_->mutex);
    state_->wake.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void NativeUiTicker::Run(std::stop_token stop, std::shared_ptr<State> state, Dispatcher dispatcher,
                         std::function<void()> paint, std::shared_ptr<NativeUiTickerClock> clock) {
  std::unique_lock lock(state->mutex);
  std::int64_t deadline = 0;
  while (!stop.stop_requested()) {
    if (!state->in_flight.exchange(true)) {
      state->frame_ready = false;
      std::function<void()> before_tick = state->before_tick;
      lock.unlock();
      if (before_tick) before_tick();
      auto tick = [state, paint] {
        InFlightRelease release{state};
        if (state->running) paint();
      };
      if (!dispatcher(std::move(tick))) {
        // Nothing paints from here on; say so once rather than going quiet,
        // before running() tells anyone the ticker stopped.
        kuv::GetLogger("core")->warn("Native UI ticker: the UI thread refused a paint; painting stops");
        state->in_flight = false;
        state->running = false;
        return;
      }
      lock.lock();
    }
    const std::int64_t now = clock->NowNs();
    const std::int64_t period = state->period_ns;
    if (deadline == 0) {
      deadline = now + period;
    } else {
      const std::int64_t next = deadline + period;
      deadline = next <= now ? now + period : std::min(next, now + period);
    }
    clock->WaitUntil(state->wake, lock, deadline, [&] {
      return stop.stop_requested() || (state->frame_ready && !state->idle && !state->in_flight);
    });
  }
}

}  // namespace qel::native

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "native_graphics/presentation/native_ui_ticker.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace std::chrono_literals;

// Holds posted ticks until the test runs them, as a busy UI thread would.
class HeldTicks {
 public:
  NativeUiTicker::Dispatcher Dispatcher(bool accept = true) {
    return [this, accept](std::function<void()> tick) {
      if (!accept) return false;
      std::lock_guard lock(mutex_);
      ticks_.push_back(std::move(tick));
      ++posted_;
      return true;
    };
  }
  int Posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::size_t Queued() {
    std::lock_guard lock(mutex_);
    return ticks_.size();
  }
  void RunOne() {
    std::function<void()> tick;
    {
      std::lock_guard lock(mutex_);
      ASSERT_FALSE(ticks_.empty());
      tick = std::move(ticks_.front());
      ticks_.pop_front();
    }
    tick();
  }
  bool WaitForPosted(int count, std::chrono::milliseconds limit = 2s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Posted() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> ticks_;
  int posted_ = 0;
};

// Time moves only when the test says; each wait notes how far ahead of
// now its deadline lies.
class ManualClock final : public NativeUiTickerClock {
 public:
  std::int64_t NowNs() override { return now_.load(); }
  void WaitUntil(std::condition_variable_any& wake, std::unique_lock<std::mutex>& lock, std::int64_t deadline_ns,
                 const std::function<bool()>& done) override {
    {
      std::lock_guard guard(mutex_);
      gaps_.push_back(deadline_ns - now_.load());
    }
    while (!done() && now_.load() < deadline_ns) wake.wait_for(lock, 1ms);
  }
  void Advance(std::int64_t ns) { now_ += ns; }
  // The gaps of the first `count` waits, once that many began.
  std::vector<std::int64_t> Gaps(std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    for (;;) {
      {
        std::lock_guard guard(mutex_);
        if (gaps_.size() >= count || std::chrono::steady_clock::now() > end) {
          return {gaps_.begin(), gaps_.begin() + static_cast<std::ptrdiff_t>(std::min(count, gaps_.size()))};
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  std::atomic<std::int64_t> now_{1'000'000'000};
  std::mutex mutex_;
  std::vector<std::int64_t> gaps_;
};

TEST(NativeUiTicker, FallbackPeriodsAreSixtyAndFourASecond) {
  auto clock = std::make_shared<ManualClock>();
  std::atomic<int> paints{0};
  // The tick runs at once, so none is ever left in flight.
  NativeUiTicker ticker(
      [](std::function<void()> tick) {
        tick();
        return true;
      },
      [&] { ++paints; }, clock);
  constexpr std::int64_t kActive = 16'666'667;
  constexpr std::int64_t kIdle = 250'000'000;
  EXPECT_EQ(clock->Gaps(1), (std::vector<std::int64_t>{kActive}));
  EXPECT_EQ(paints.load(), 1);

  clock->Advance(kActive);
  EXPECT_EQ(clock->Gaps(2), (std::vector<std::int64_t>{kActive, kActive}));
  EXPECT_EQ(paints.load(), 2);

  // Minimised: the deadline already waited for stays, the next is 250 ms on.
  ticker.SetIdle(true);
  clock->Advance(kActive);
  EXPECT_EQ(clock->Gaps(3).back(), kIdle);
  clock->Advance(kIdle - 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(paints.load(), 3) << "a tick before the idle period ran out";
  clock->Advance(1);
  EXPECT_EQ(clock->Gaps(4).back(), kIdle);
  EXPECT_EQ(paints.load(), 4);

  // Late by more than a period: the next deadline is a full period from now.
  ticker.SetIdle(false);
  clock->Advance(kIdle + 3 * kActive + 5);
  EXPECT_EQ(clock->Gaps(5).back(), kActive);
  EXPECT_EQ(paints.load(), 5);
  ticker.Stop();
}

TEST(NativeUiTicker, NeverQueuesASecondPaintWhileOneIsPending) {
  HeldTicks ticks;
  int paints = 0;
  NativeUiTicker ticker(ticks.Dispatcher(), [&] { ++paints; });
  ASSERT_TRUE(ticks.WaitForPosted(1));
  const auto frame_ready = ticker.FrameReadyCallback();
  for (int i = 0; i < 20; ++i) {
    frame_ready();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(ticks.Posted(), 1);
  // The frame published meanwhile is painted by one tick right after.
  ticks.RunOne();
  EXPECT_EQ(paints, 1);
  ASSERT_TRUE(ticks.WaitForPosted(2));
  EXPECT_LE(ticks.Queued(), 1u);
}

TEST(NativeUiTicker, FallsBackToThePeriodWithoutFrames) {
  HeldTicks ticks;
  // The first tick is posted after this, so the second cannot come within
  // a period of it: a loaded machine that only sees the first tick late
  // must not count against the ticker.
  const auto before_first = std::chrono::steady_clock::now();
  NativeUiTicker ticker(ticks.Dispatcher(), [] {});
  ASSERT_TRUE(ticks.WaitForPosted(1));
  ticks.RunOne();
  // Without a frame the next tick waits for the period rather than coming at
  // once. Only telling while this thread got here well within the period.
  std::this_thread::sleep_for(2ms);
  const int posted = ticks.Posted();
  if (std::chrono::steady_clock::now() - before_first < std::chrono::nanoseconds(NativeUiTicker::kActivePeriodNs / 2)) {
    EXPECT_EQ(posted, 1);
  }
  ASSERT_TRUE(ticks.WaitForPosted(2));
}

TEST(NativeUiTicker, IdleWindowIgnoresFrames) {
  HeldTicks ticks;
  NativeUiTicker ticker(ticks.Dispatcher(), [] {});
  ASSERT_TRUE(ticks.WaitForPosted(1));
  ticker.SetIdle(true);
  ticks.RunOne();
  // A tick may already be scheduled on the active period; let it pass.
  std::this_thread::sleep_for(40ms);
  while (ticks.Queued() > 0) ticks.RunOne();
  const int before = ticks.Posted();
  const auto frame_ready = ticker.FrameReadyCallback();
  for (int i = 0; i < 10; ++i) {
    frame_ready();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_LE(ticks.Posted(), before + 1);
}

TEST(NativeUiTicker, RefusedTickStopsTheTickerForGood) {
  test::LogCapture log;
  HeldTicks ticks;
  int paints = 0;
  NativeUiTicker ticker(ticks.Dispatcher(false), [&] { ++paints; });
  for (int i = 0; i < 200 && ticker.running(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(ticker.running());
  EXPECT_TRUE(log.Contains("Native UI ticker: the UI thread refused a paint; painting stops\n")) << log.Text();
  ticker.FrameReadyCallback()();
  EXPECT_EQ(paints, 0);
}

TEST(NativeUiTicker, TickQueuedBeforeStopDoesNotPaintButClearsInFlight) {
  HeldTicks ticks;
  int paints = 0;
  auto ticker = std::make_unique<NativeUiTicker>(ticks.Dispatcher(), [&] { ++paints; });
  ASSERT_TRUE(ticks.WaitForPosted(1));
  const auto frame_ready = ticker->FrameReadyCallback();
  ticker->Stop();
  ticks.RunOne();
  EXPECT_EQ(paints, 0);
  ticker.reset();
  frame_ready();  // the ticker is gone: nothing happens
}

TEST(NativeUiTicker, ThrowingPaintStillReleasesTheNextTick) {
  HeldTicks ticks;
  NativeUiTicker ticker(ticks.Dispatcher(), [] { throw std::runtime_error("paint failed"); });
  ASSERT_TRUE(ticks.WaitForPosted(1));
  EXPECT_THROW(ticks.RunOne(), std::runtime_error);
  ticker.FrameReadyCallback()();
  EXPECT_TRUE(ticks.WaitForPosted(2));
}

// Stop must return whatever the ticker thread is doing; a stop that races
// the ticker entering its wait once hung the program's shutdown.
TEST(NativeUiTicker, StopReturnsWhileTheTickerWaits) {
  for (int round = 0; round < 300; ++round) {
    HeldTicks held;
    NativeUiTicker ticker(held.Dispatcher(), [] {});
    if (round % 2 == 1) {
      ASSERT_TRUE(held.WaitForPosted(1));
    }
    ticker.Stop();
    EXPECT_FALSE(ticker.running());
  }
}

}  // namespace
}  // namespace qel::native

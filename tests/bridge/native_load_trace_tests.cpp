/*
 * Checks a load trace that logs loading events, gap-filling ticks and a window summary, using a
 * clock that the tests move by hand. Events and ticks read the clock and the timing counters fed
 * by AddLoadTiming, and print what changed since the previous reading. The fourth argument of
 * LoadTraceEvent opens a window and the fifth closes it, which prints the costliest natives. The
 * last two tests cover the engine thread handle, which the state owns and must not close while a
 * reader still uses it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "native_graphics/bridge/native_load_trace.h"
#include "native_graphics/options/native_renderer_options.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// Clock values are in nanoseconds, so one millisecond is 1'000'000.
constexpr std::int64_t kMs = 1'000'000;

// Time moves only when a test says so; thread times count the queries. A
// query of a handle that was closed meanwhile is counted as a fault.
class FakeClock final : public LoadTraceClock {
 public:
  std::int64_t NowNs() override { return now.load(); }
  std::uint64_t ThreadCpuTime(void* handle) override {
    if (!handle) return 0;
    // The yield comes before the lock. Inside it, CloseThreadHandle would be blocked and the race
    // could not show.
    std::this_thread::yield();  // widen the window in which a closer can run
    std::lock_guard lock(mutex);
    if (closed.count(handle)) ++used_after_close;
    // Thread times are in units of 100 ns, so 10'000 units make 1 ms.
    return 10'000;  // 1 ms
  }
  void CloseThreadHandle(void* handle) override {
    std::lock_guard lock(mutex);
    closed.insert(handle);
  }
  // Gives distinct non-null values that serve as identities only; nothing may dereference them.
  void* DuplicateCurrentThread() override { return reinterpret_cast<void*>(next_handle.fetch_add(1)); }

  std::atomic<std::uintptr_t> next_handle{0x1000};

  std::atomic<std::int64_t> now{1000 * kMs};
  std::mutex mutex;
  std::set<void*> closed;
  std::atomic<int> used_after_close{0};
};

class LoadTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { FLAGS_qel_native_load_trace_storage_() = true; }
  void TearDown() override { FLAGS_qel_native_load_trace_storage_() = false; }

  FakeClock clock_;
  // Declared after clock_ because it is built on it. Members are destroyed in reverse order, so
  // the clock outlives the state.
  std::unique_ptr<LoadTraceState> state_ = std::make_unique<LoadTraceState>(clock_);
};

int Count(const std::string& text, const std::string& fragment) {
  int count = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

TEST_F(LoadTraceTest, OptionOffDoesNothing) {
  FLAGS_qel_native_load_trace_storage_() = false;
  test::LogCapture log;
  LoadTraceEvent(*state_, "map_load_begin", 1, true, false);
  LoadTraceTick(*state_);
  EXPECT_FALSE(log.Contains("Native load trace"));
  EXPECT_FALSE(state_->started);
}

// The first event comes before the capture starts and serves as the baseline, so the log holds the
// second line alone. 3 * 1048576 / 2 bytes is 1.5 times 1048576 and prints as 1.50MB. Categories
// appear in a fixed order, with file.read ahead of map.load although it was added later.
TEST_F(LoadTraceTest, EventsShowTheirGapAndOnlyMovedCategories) {
  LoadTraceEvent(*state_, "map_load_begin", 0x10, false, false);
  clock_.now += 10 * kMs;
  AddLoadTiming(LoadTimingCategory::MapLoad, 3 * kMs);
  AddLoadTiming(LoadTimingCategory::FileRead, 2 * kMs, 3 * 1048576 / 2);
  test::LogCapture log;
  LoadTraceEvent(*state_, "map_load_end", 0x20, false, false);
  const std::string text = log.Text();
  EXPECT_NE(text.find("event=map_load_end detail=0x20"), std::string::npos) << text;
  EXPECT_NE(text.find("t_ms=10.0 dt_ms=10.0"), std::string::npos) << text;
  EXPECT_NE(text.find("| file.read=1/0.0+2.0ms/1.50MB map.load=1/0.0+3.0ms\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("texture"), std::string::npos);
}

TEST_F(LoadTraceTest, PlayResumedWithoutAWindowLogsTheEventOnly) {
  test::LogCapture log;
  LoadTraceEvent(*state_, "play_resumed", 0, false, true);
  EXPECT_EQ(Count(log.Text(), "Native load trace:"), 1);
  EXPECT_FALSE(log.Contains("window closed"));
}

// The three ticks fall 100, 300 and 600 ms after the event. The one at 300 ms is due but silent,
// yet it still restarts the span, which is why the last tick reports t_ms=600.0 with
// span_ms=300.0.
TEST_F(LoadTraceTest, TicksFillGapsOnlyWhenSomethingMoves) {
  LoadTraceEvent(*state_, "loading_started", 0, false, false);
  test::LogCapture log;
  clock_.now += 100 * kMs;
  LoadTraceTick(*state_);
  EXPECT_FALSE(log.Contains("tick")) << "before the deadline";
  clock_.now += 200 * kMs;
  LoadTraceTick(*state_);
  EXPECT_FALSE(log.Contains("tick")) << "nothing watched moved, no window";
  clock_.now += 300 * kMs;
  AddLoadTiming(LoadTimingCategory::TextureCreate, kMs);
  LoadTraceTick(*state_);
  EXPECT_TRUE(log.Contains("tick t_ms=600.0 span_ms=300.0")) << log.Text();
  EXPECT_TRUE(log.Contains("texture.create=1/"));
}

TEST_F(LoadTraceTest, WindowListsTheTenCostliestNatives) {
  LoadTraceEvent(*state_, "begin_loading_mission", 0, true, false);
  // Native 100 + n costs n + 1 ms, so the ten costliest run from 114 with 15 ms down to 105 with 6
  // ms. Native 104 with 5 ms is the first one left out.
  for (std::uint32_t native = 0; native < 15; ++native) state_->CountNative(100 + native, (native + 1) * kMs);
  state_->CountNative(5000, kMs / 2);  // clamped to 2047
  clock_.now += 40 * kMs;
  test::LogCapture log;
  LoadTraceEvent(*state_, "play_resumed", 0, false, true);
  const std::string text = log.Text();
  EXPECT_NE(text.find("window closed by play_resumed wall_ms=40.0"), std::string::npos) << text;
  EXPECT_NE(text.find("(mission dispatcher, inclusive) native114=1/15.0ms native113=1/14.0ms"), std::string::npos)
      << text;
  EXPECT_NE(text.find("native105=1/6.0ms \n"), std::string::npos) << "ten entries, the last one sixth" << text;
  EXPECT_EQ(text.find("native104="), std::string::npos);
  EXPECT_EQ(state_->window_open.load(), 0);
}

// The engine-step hook swaps handles while ticks and events read CPU times:
// a reader must never query a handle that has been closed.
TEST_F(LoadTraceTest, SwappedHandlesAreNeverUsedAfterClose) {
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (std::uintptr_t handle = 1; handle <= 3000; ++handle) state_->SetEngineThread(reinterpret_cast<void*>(handle));
    stop = true;
  });
  std::thread ticker([&] {
    while (!stop) {
      // Each round moves time by 300 ms, the gap after which a tick was due in the tick test, so
      // that ticks do their work instead of returning early.
      clock_.now += 300 * kMs;
      LoadTraceTick(*state_);
      state_->EngineCpuTime();
    }
  });
  while (!stop) state_->EngineCpuTime();
  swapper.join();
  ticker.join();
  // The last of the 3000 handles is still held by the state. Replacing it with null releases it,
  // and without this step only 2999 could be closed.
  state_->SetEngineThread(nullptr);
  EXPECT_EQ(clock_.used_after_close.load(), 0);
  EXPECT_EQ(clock_.closed.size(), 3000u) << "every handle is closed once its readers let go";
}

// A repeated call on the same thread returns false and keeps the handle. A call from another
// thread installs a new handle and closes the old one. The old pointer is kept only to compare
// values.
TEST_F(LoadTraceTest, EachThreadRegistersOnceAndASecondEngineThreadReplacesTheFirst) {
  EXPECT_TRUE(state_->RegisterEngineThread());
  EXPECT_FALSE(state_->RegisterEngineThread());
  const void* first = state_->engine_thread->get();
  std::thread([&] { EXPECT_TRUE(state_->RegisterEngineThread()); }).join();
  EXPECT_NE(state_->engine_thread->get(), first);
  EXPECT_EQ(clock_.closed, std::set<void*>{const_cast<void*>(first)});
  EXPECT_EQ(state_->EngineCpuTime(), 10'000u);
}

}  // namespace
}  // namespace qel::native

/*
 * Drives PresentFrameWindow over a fake clock and checks pacing, the frame statistics and the log
 * lines. A present is a BeforePresent, some guest work added to the clock, and an AfterPresent
 * that writes into FrameStats. The window carries state from one present to the next: the last
 * present's time, the pacer's arming and the running five-second totals. The expected numbers
 * therefore depend on the exact count and order of presents in each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "frame_pacer/fake_pacer_system.h"
#include "present_hook/frame_stats.h"
#include "present_hook/present_frame_window.h"
#include "test_support/log_capture.h"

namespace qel {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// A global because the window takes a plain function pointer, which can carry no state. It
// outlives a test, so SetUp clears it.
int g_memory_lines = 0;
void CountMemoryLine(double) { ++g_memory_lines; }

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

class PresentFrameWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { g_memory_lines = 0; }
  // One present taking `work_ns` of guest work.
  void Present(PresentFrameWindow& window, const PresentOptions& options, std::int64_t work_ns) {
    // The work falls between the two calls, so a wait before the present comes ahead of it and a
    // wait after the present follows it.
    window.BeforePresent(options);
    system.now += work_ns;
    window.AfterPresent(options, stats);
  }

  // The window reads this clock while the tests move it, so it has to live as long as the window a
  // test creates on it.
  test::FakePacerSystem system;
  FrameStats stats;
};

// Readers take the statistics at any time without a lock: every field's
// type must be lock-free on every target, which the compiler checks.
static_assert(decltype(FrameStats::fps)::is_always_lock_free);
static_assert(decltype(FrameStats::avg_ms)::is_always_lock_free);
static_assert(decltype(FrameStats::min_ms)::is_always_lock_free);
static_assert(decltype(FrameStats::max_ms)::is_always_lock_free);
static_assert(decltype(FrameStats::low_1pct_ms)::is_always_lock_free);
static_assert(decltype(FrameStats::frames_total)::is_always_lock_free);
// Ties the ring constant to the array's real length, since readers and the tests bound their
// indexes by the constant.
static_assert(FrameStats::kFrameRing == std::tuple_size_v<decltype(FrameStats::frame_ms)>);
static_assert(decltype(FrameStats::frame_ms)::value_type::is_always_lock_free);
static_assert(decltype(FrameStats::frame_count)::is_always_lock_free);
static_assert(decltype(FrameStats::cpu_ms)::is_always_lock_free);
static_assert(decltype(FrameStats::heartbeat_wait_ns)::is_always_lock_free);
static_assert(decltype(FrameStats::gpu_ms)::is_always_lock_free);
static_assert(decltype(FrameStats::gpu_samples)::is_always_lock_free);
static_assert(decltype(FrameStats::paused_ns)::is_always_lock_free);
static_assert(decltype(FrameStats::gpu_timing_unavailable)::is_always_lock_free);

TEST(FrameStatsTest, EveryCallerSharesTheOneProcessWideRecord) {
  FrameStats& stats = GetFrameStats();
  EXPECT_EQ(&stats, &GetFrameStats());
  const std::uint32_t before = stats.frame_count.load();
  stats.frame_count.fetch_add(1);
  EXPECT_EQ(GetFrameStats().frame_count.load(), before + 1);
  // Puts the count back, because the record is shared by the whole process and would carry the
  // change into other tests.
  stats.frame_count.store(before);
}

TEST_F(PresentFrameWindowTest, PacingComesBeforeThePresentOnlyCappedUnlockedAndWithoutVsync) {
  const struct {
    std::int32_t cap;
    bool option;
    bool vsync;
    bool unlocked;
    bool before;
  } cases[] = {
      {30, true, false, true, true},   {30, true, true, true, false}, {30, true, false, false, false},
      {30, false, false, true, false}, {0, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cap << c.option << c.vsync << c.unlocked);
    // A new window per case, so that neither placement nor arming carries over from the case
    // before.
    PresentFrameWindow window(system);
    const PresentOptions options{
        .cap = c.cap, .pace_before_present = c.option, .vsync = c.vsync, .unlocked = c.unlocked};
    Present(window, options, kMs);
    EXPECT_EQ(window.pacing_before(), c.before);
    // Placement decides only where the wait happens; a cap above zero arms the pacer after one
    // present in either place.
    EXPECT_EQ(window.pacer().armed, c.cap > 0);
  }
}

TEST_F(PresentFrameWindowTest, AChangedPlacementDisarmsAndTheNextFrameRearmsWithoutWaiting) {
  PresentFrameWindow window(system);
  PresentOptions options{.cap = 30, .vsync = false, .unlocked = true};
  for (int i = 0; i < 3; ++i) Present(window, options, kMs);
  // The first present only arms the pacer, so three presents make two waits.
  EXPECT_EQ(window.pacer().counters.waited, 2u);
  options.pace_before_present = false;
  const std::int64_t before = system.now;
  // The two halves are called by hand to look between them: the pacer is disarmed in the first and
  // armed again in the second. No work is added, so any movement of the clock would be a wait.
  window.BeforePresent(options);
  EXPECT_FALSE(window.pacer().armed);
  window.AfterPresent(options, stats);
  EXPECT_EQ(system.now, before) << "the re-arming frame does not wait";
  EXPECT_TRUE(window.pacer().armed);
  EXPECT_FALSE(window.pacing_before());
}

TEST_F(PresentFrameWindowTest, BusyTimeLeavesOutWaitingAndNeverExceedsTheFrame) {
  PresentFrameWindow window(system);
  const PresentOptions show{.show_fps = true};
  Present(window, show, 10 * kMs);
  EXPECT_EQ(stats.frame_count.load(), 0u) << "the first present pushes no sample";
  const struct {
    std::int64_t work_ns;
    std::uint64_t heartbeat_ns;
    float frame_ms;
    // A smoothed value: the first sample is taken whole, 10 - 3 = 7, and later ones enter with a
    // weight of a tenth. The second frame's busy time is held at 0 instead of -20, giving 0.9 * 7
    // = 6.3, and the third gives 0.9 * 6.3 + 0.1 * 20 = 7.67.
    float cpu_ms;
  } cases[] = {
      {10 * kMs, 3 * kMs, 10.0f, 7.0f},
      // Waiting beyond the frame: no busy time.
      {10 * kMs, 30 * kMs, 10.0f, 6.3f},
      {20 * kMs, 0, 20.0f, 7.67f},
  };
  std::uint32_t count = 0;
  for (const auto& c : cases) {
    // Stored ahead of the present, which subtracts it from that frame and sets it back to zero.
    stats.heartbeat_wait_ns.store(c.heartbeat_ns);
    Present(window, show, c.work_ns);
    EXPECT_FLOAT_EQ(stats.frame_ms[count].load(), c.frame_ms);
    EXPECT_NEAR(stats.cpu_ms.load(), c.cpu_ms, 0.001);
    EXPECT_EQ(stats.heartbeat_wait_ns.load(), 0u) << "taken each frame";
    EXPECT_EQ(stats.frame_count.load(), ++count);
  }
  // Without the overlay the ring, cpu_ms and the heartbeat's waiting stay.
  stats.heartbeat_wait_ns.store(5);
  Present(window, PresentOptions{}, 10 * kMs);
  EXPECT_EQ(stats.frame_count.load(), count);
  EXPECT_EQ(stats.heartbeat_wait_ns.load(), 5u);
}

TEST_F(PresentFrameWindowTest, TheOnePercentLowIsTheSampleAtNMinusOneMinusAHundredth) {
  std::vector<double> samples;
  for (int i = 0; i < 100; ++i) samples.push_back(i);
  // The index is n - 1 - n / 100 in whole numbers: 99 - 1 = 98 for 100 samples, 98 - 0 = 98 for
  // 99, and 249 - 2 = 247 for 250. An empty list gives zero instead of an index below the start.
  EXPECT_EQ(OnePercentLow(samples), 98.0);
  samples.pop_back();
  EXPECT_EQ(OnePercentLow(samples), 98.0) << "99 samples: the largest";
  samples.resize(250);
  for (int i = 0; i < 250; ++i) samples[i] = i;
  EXPECT_EQ(OnePercentLow(samples), 247.0);
  EXPECT_EQ(OnePercentLow({}), 0.0);
}

TEST_F(PresentFrameWindowTest, TheWindowEndsEveryFiveSecondsWithTheFpsLineWhateverTheOptions) {
  test::LogCapture log;
  PresentFrameWindow window(system, &CountMemoryLine);
  // 101 presents: 100 samples, 99 of 50 ms and one of 60 ms.
  Present(window, PresentOptions{}, 0);
  for (int i = 0; i < 99; ++i) Present(window, PresentOptions{}, 50 * kMs);
  // The clock stands at 99 * 50 = 4950 ms, just short of the window's end; the 60 ms frame carries
  // it to 5010.
  EXPECT_EQ(Count(log.Text(), "FPS: "), 0u);
  Present(window, PresentOptions{}, 60 * kMs);
  EXPECT_TRUE(log.Contains("FPS: 20.2 (frames 101 over 5.0 s, t=5 s)")) << log.Text();
  // The rate counts all 101 presents over the true 5.01 s, while the average below divides the
  // same 5010 ms by the 100 intervals between them.
  EXPECT_DOUBLE_EQ(stats.fps.load(), 101 / 5.01);
  EXPECT_DOUBLE_EQ(stats.max_ms.load(), 60.0);
  EXPECT_DOUBLE_EQ(stats.min_ms.load(), 50.0);
  EXPECT_DOUBLE_EQ(stats.low_1pct_ms.load(), 50.0) << "index 98 of 100";
  EXPECT_DOUBLE_EQ(stats.avg_ms.load(), 50.1);
  EXPECT_EQ(stats.frames_total.load(), 101u);
  EXPECT_FALSE(log.Contains("FRAMETIME"));
  EXPECT_FALSE(log.Contains("FRAMEPACER"));
  EXPECT_EQ(g_memory_lines, 0);

  // Capped at 60 after the present: the first frame arms, 300 wait.
  const PresentOptions logged{.cap = 60, .frametime_log = true, .memory_log = true};
  // The arming frame takes its 10 ms of work and the 300 others are stretched to 16.67, again 5010
  // ms in total. The window before supplies the start of the first interval, so here 301 presents
  // give 301 samples and an average of 5010 / 301 = 16.64.
  for (int i = 0; i < 301; ++i) Present(window, logged, 10 * kMs);
  EXPECT_EQ(Count(log.Text(), "FPS: "), 2u);
  EXPECT_TRUE(log.Contains("FPS: 60.1 (frames 301 over 5.0 s, t=10 s)")) << log.Text();
  EXPECT_TRUE(log.Contains("FRAMETIME: avg 16.64 ms min 10.00 max 16.67 1%-low 16.67 ms (cap 60)")) << log.Text();
  EXPECT_TRUE(log.Contains("FRAMEPACER: placement=after_present timer=high_resolution margin_us=")) << log.Text();
  EXPECT_TRUE(log.Contains("waited=300/301")) << log.Text();
  EXPECT_EQ(g_memory_lines, 1);
  EXPECT_EQ(window.pacer().counters.paced, 0u) << "reset at the window's end";

  // Uncapped, no frame is paced: no FRAMEPACER line.
  const PresentOptions uncapped{.frametime_log = true};
  // 500 frames of 10 ms reach exactly 5 s, and reaching the limit is enough to end the window.
  for (int i = 0; i < 500; ++i) Present(window, uncapped, 10 * kMs);
  EXPECT_EQ(Count(log.Text(), "FRAMETIME: "), 2u);
  EXPECT_EQ(Count(log.Text(), "FRAMEPACER: "), 1u);
}

TEST_F(PresentFrameWindowTest, AMenuPauseStartsANewIntervalInsteadOfCountingAsAFrame) {
  test::LogCapture log;
  PresentFrameWindow window(system);
  const PresentOptions show{.show_fps = true};
  Present(window, show, 0);
  for (int i = 0; i < 100; ++i) Present(window, show, 20 * kMs);
  // The menu holds the engine for 30 s, then the game goes on at 20 ms.
  constexpr std::int64_t kPause = 30'000 * kMs;
  window.BeforePresent(show);
  system.now += kPause;
  // Both values must be stored before AfterPresent, which takes them for the frame that spans the
  // pause. Without paused_ns that frame would count as one of 30 s.
  stats.paused_ns.store(kPause);
  stats.heartbeat_wait_ns.store(kPause);
  window.AfterPresent(show, stats);
  EXPECT_EQ(stats.paused_ns.load(), 0u) << "taken by the frame across the pause";
  EXPECT_EQ(stats.heartbeat_wait_ns.load(), 0u);
  for (int i = 0; i < 150; ++i) Present(window, show, 20 * kMs);

  const std::uint32_t written = stats.frame_count.load();
  // 252 presents make 251 intervals, and the one across the pause is dropped.
  EXPECT_EQ(written, 250u) << "no sample for the frame across the pause";
  // The count keeps growing while the ring is fixed, so the smaller of the two bounds the entries
  // that can be read.
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(written, FrameStats::kFrameRing); ++i) {
    EXPECT_FLOAT_EQ(stats.frame_ms[i].load(), 20.0f) << i;
  }
  // 252 presents over 5 s of play and 30 s of pause: the window ends 5 s
  // of play after its start.
  EXPECT_TRUE(log.Contains("FPS: 50.4 (frames 252 over 5.0 s, t=35 s)")) << log.Text();
  EXPECT_DOUBLE_EQ(stats.max_ms.load(), 20.0);
  EXPECT_DOUBLE_EQ(stats.avg_ms.load(), 20.0);
}

}  // namespace
}  // namespace qel

/*
 * Feeds made-up frame lengths to NativeSwapFrameTimes and checks the lines it writes: a spike line
 * for a slow frame and a report for a longer span of frames. Swaps holds the fake clock, counters
 * and phases and collects the lines, so state carries over from one Run to the next within a test.
 * The first Record call only sets the starting time, so N swaps make N - 1 frames. The last test
 * works on the shared hook phase totals instead and has to clear them first.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/fences/native_swap_frame_times.h"

namespace qel::native {
namespace {

constexpr std::int64_t kMs = 1'000'000;

std::size_t CountStarting(const std::vector<std::string>& lines, const std::string& start) {
  std::size_t count = 0;
  for (const std::string& line : lines) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

struct Swaps {
  NativeSwapFrameTimes times;
  std::int64_t now = 1000 * kMs;
  std::uint64_t pipelines = 0;
  std::vector<std::string> lines;
  std::vector<NativeTopPhase> phases;
  bool timings_on = false;

  // Moves the clock before it records, so frame_ms is the length of the frame that ends at this
  // swap. The texture counter stays at 4, which must show as a change of 0 in the spike line.
  void Run(double frame_ms, int count = 1) {
    for (int i = 0; i < count; ++i) {
      now += static_cast<std::int64_t>(frame_ms * 1e6);
      const std::array<NativeCounterDeltas::Counter, 2> counters = {{{"pipelines", pipelines}, {"textures", 4}}};
      times.Record(now, counters, phases, timings_on, lines);
    }
  }
};

TEST(NativeSwapFrameTimesTest, TheFirstSwapOnlyStartsTheClock) {
  Swaps swaps;
  swaps.Run(0.0);
  swaps.Run(40.0);
  ASSERT_EQ(swaps.lines.size(), 1u);
  EXPECT_EQ(swaps.lines[0],
            "Native frame spike: frame=1 ms=40.000 median_ms=0.000 reason=limit pipelines=0 "
            "textures=0 top_phases=off");
}

TEST(NativeSwapFrameTimesTest, SpikeReasonsCountersAndPhases) {
  Swaps swaps;
  // Forty swaps give 39 frames of 10 ms, so the next swap ends frame 40. Against a 10 ms median,
  // 21 ms is a spike by the median alone, 30 ms also passes the fixed limit, and 15 ms is no
  // spike.
  swaps.Run(10.0, 40);
  swaps.pipelines = 3;
  swaps.phases = {{"frame.native.sky", 1'250'000}, {"swap.gpu_wait", 500'000}};
  swaps.Run(21.0);
  swaps.Run(30.0);
  swaps.Run(15.0);
  ASSERT_EQ(swaps.lines.size(), 2u);
  EXPECT_EQ(swaps.lines[0],
            "Native frame spike: frame=40 ms=21.000 median_ms=10.000 reason=median pipelines=3 "
            "textures=0 top_phases=frame.native.sky:1.250,swap.gpu_wait:0.500");
  // The 75 characters end right after the reason; the counters and phases behind it are not
  // compared.
  EXPECT_EQ(swaps.lines[1].substr(0, 75),
            "Native frame spike: frame=41 ms=30.000 median_ms=10.000 reason=limit+median");
}

TEST(NativeSwapFrameTimesTest, SpikesAfterTheSixtyFourthAreCountedNotLogged) {
  Swaps swaps;
  swaps.Run(16.0);
  swaps.Run(40.0, 70);
  EXPECT_EQ(CountStarting(swaps.lines, "Native frame spike:"), kFrameSpikeLineLimit);
  EXPECT_EQ(swaps.times.suppressed_spikes(), 6u);
  // 70 frames of 40 ms and 138 of 16 ms pass 5 s: the report, then both
  // counts start again.
  swaps.Run(16.0, 137);
  // 70 * 40 + 137 * 16 = 4992 ms is still short of 5 s; one more 16 ms frame makes 5008 ms.
  EXPECT_EQ(CountStarting(swaps.lines, "Native frame times:"), 0u);
  swaps.Run(16.0);
  ASSERT_EQ(CountStarting(swaps.lines, "Native frame times:"), 1u);
  const std::string& report = swaps.lines.back();
  EXPECT_EQ(report.rfind("Native frame times: frames=208 span_ms=5008.0 p50_ms=16.000 p90_ms=40.000", 0), 0u) << report;
  EXPECT_NE(report.find(" spikes=70 suppressed_spikes=6 hist="), std::string::npos) << report;
  EXPECT_EQ(swaps.times.spikes(), 0u);
  EXPECT_EQ(swaps.times.suppressed_spikes(), 0u);
  swaps.Run(40.0);
  EXPECT_EQ(CountStarting(swaps.lines, "Native frame spike:"), kFrameSpikeLineLimit + 1);
}

TEST(NativeSwapFrameTimesTest, AReportEverySixHundredFrames) {
  Swaps swaps;
  // 600 swaps are only 599 frames. At 5 ms each, frame 600 comes at 3 s, so the frame count causes
  // the report and not the 5 s span.
  swaps.Run(5.0, 600);
  EXPECT_EQ(CountStarting(swaps.lines, "Native frame times:"), 0u);
  swaps.Run(5.0);
  ASSERT_EQ(swaps.lines.size(), 1u);
  const std::string expected =
      "Native frame times: frames=600 span_ms=3000.0 p50_ms=5.000 p90_ms=5.000 p99_ms=5.000 p99_9_ms=5.000 "
      "max_ms=5.000 mean_ms=5.000 spikes=0 suppressed_spikes=0 hist=";
  EXPECT_EQ(swaps.lines[0].substr(0, expected.size()), expected);
  EXPECT_EQ(swaps.lines[0].substr(swaps.lines[0].size() - 4), ":600") << "one bucket holds every frame";
}

TEST(NativeSwapFrameTimesTest, TopPhasesOffAndNone) {
  EXPECT_EQ(FormatTopPhases({}, false), "off");
  EXPECT_EQ(FormatTopPhases({}, true), "none");
}

TEST(NativeSwapFrameTimesTest, TheThreeLargestInnerPhasesAreTakenOnce) {
  auto& totals = HookPhaseTotals();
  for (HookPhaseTotal& total : totals) total.total_ns = 0;
  EXPECT_STREQ(HookPhaseName(67), "engine.render_helper");
  EXPECT_STREQ(HookPhaseName(97), "frame.native");
  EXPECT_STREQ(HookPhaseName(144), "load.resource.helper");
  struct Entry {
    int phase;
    std::uint64_t ns;
  };
  // Phases 67, 97 and 144 have the largest totals but are not inner phases, so 12, 20 and 8 with
  // 500, 400 and 300 ns must win.
  for (const Entry e : {Entry{8, 300}, Entry{9, 100}, Entry{12, 500}, Entry{13, 200}, Entry{67, 9000}, Entry{97, 8000},
                        Entry{144, 7000}, Entry{20, 400}}) {
    totals[static_cast<std::size_t>(e.phase)].total_ns = e.ns;
  }
  const std::vector<NativeTopPhase> top = TakeTopHookPhases();
  ASSERT_EQ(top.size(), 3u);
  EXPECT_STREQ(top[0].name, HookPhaseName(12));
  EXPECT_STREQ(top[1].name, HookPhaseName(20));
  EXPECT_STREQ(top[2].name, HookPhaseName(8));
  EXPECT_EQ(top[2].ns, 300u);
  for (const HookPhaseTotal& total : totals) EXPECT_EQ(total.total_ns.load(), 0u);
  EXPECT_TRUE(TakeTopHookPhases().empty());
}

}  // namespace
}  // namespace qel::native

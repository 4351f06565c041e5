/*
 * Checks the numbers behind the performance and shader preparation overlays without drawing
 * anything. StatsOf fills a FrameStats ring with made-up frame times; the tests hand it to
 * ComputePerfFigures with a detail level and a flag for GPU timing, then compare the rate, graph
 * and GPU line that come back. The shader preparation figures need no stats, just a running flag
 * and two counts.
 */
#include "overlays/overlay_figures.h"

#include <gtest/gtest.h>

#include <memory>

namespace qel {
namespace {

// Frame i (from 1) took times(i) ms.
template <typename Times>
std::unique_ptr<FrameStats> StatsOf(std::uint32_t frames, Times times) {
  auto stats = std::make_unique<FrameStats>();
  // Once frames passes the ring size, the modulo makes a later frame overwrite the oldest one,
  // while frame_count keeps the full total.
  for (std::uint32_t i = 0; i < frames; ++i) stats->frame_ms[i % FrameStats::kFrameRing] = times(i + 1);
  stats->frame_count = frames;
  return stats;
}

TEST(PerfFigures, NoFramesYetWaits) {
  const auto stats = StatsOf(0, [](std::uint32_t) { return 0.0f; });
  const PerfFigures figures = ComputePerfFigures(*stats, 2, true);
  EXPECT_FALSE(figures.shows_rate);
  EXPECT_FALSE(figures.shows_graph);
  EXPECT_EQ(figures.count, 0u);
  EXPECT_EQ(figures.average_ms, 0.0);
}

TEST(PerfFigures, TheGraphShowsTheLast120FramesAcrossTheRingsEnd) {
  const auto stats = StatsOf(300, [](std::uint32_t i) { return static_cast<float>(i); });
  const PerfFigures figures = ComputePerfFigures(*stats, 1, true);
  ASSERT_EQ(figures.count, 120u);
  // Of 300 frames the last 120 begin at 300 - 120 + 1 = 181, and the values run from oldest to
  // newest.
  for (std::size_t i = 0; i < 120; ++i) EXPECT_EQ(figures.values[i], 181.0f + static_cast<float>(i)) << i;
  // The average and the worst are of the last 60: 241 to 300.
  EXPECT_DOUBLE_EQ(figures.average_ms, 270.5);
  EXPECT_EQ(figures.worst_ms, 300.0f);
}

TEST(PerfFigures, ASteadyFrameTimeAndASpike) {
  const auto steady = StatsOf(90, [](std::uint32_t) { return 16.7f; });
  const PerfFigures figures = ComputePerfFigures(*steady, 1, true);
  // 1000 / 16.7 is about 59.88; adding 0.5 before the cast rounds it to 60.
  EXPECT_EQ(static_cast<int>(1000.0 / figures.average_ms + 0.5), 60);
  EXPECT_NEAR(figures.average_ms, 16.7, 1e-4);
  EXPECT_NEAR(figures.graph_max_ms, 33.4f, 1e-4);
  // Frame 80 of 90 is among the newest 60. At 50 ms it lies above 33.4, twice the steady time, so
  // the graph's top follows the spike.
  const auto spike = StatsOf(90, [](std::uint32_t i) { return i == 80 ? 50.0f : 16.7f; });
  EXPECT_EQ(ComputePerfFigures(*spike, 1, true).graph_max_ms, 50.0f);
  // One frame: the rate, no graph yet.
  const auto one = StatsOf(1, [](std::uint32_t) { return 20.0f; });
  EXPECT_TRUE(ComputePerfFigures(*one, 2, true).shows_rate);
  EXPECT_FALSE(ComputePerfFigures(*one, 2, true).shows_graph);
}

TEST(PerfFigures, DetailLevels) {
  const auto stats = StatsOf(10, [](std::uint32_t) { return 10.0f; });
  struct Case {
    std::int32_t detail;
    bool graph;
    bool times;
  };
  // A detail below 0 gives the same as 0: the rate alone.
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {-3, false, false}};
  for (const Case& c : cases) {
    const PerfFigures figures = ComputePerfFigures(*stats, c.detail, true);
    EXPECT_TRUE(figures.shows_rate) << c.detail;
    EXPECT_EQ(figures.shows_graph, c.graph) << c.detail;
    EXPECT_EQ(figures.shows_times, c.times) << c.detail;
  }
}

TEST(PerfFigures, TheGpuLineOnlyWhereGpuTimingCanWork) {
  using Line = PerfFigures::GpuLine;
  const auto stats = StatsOf(10, [](std::uint32_t) { return 10.0f; });
  // The Direct3D 11 road has no GPU timestamps: no hint to turn timing on.
  EXPECT_EQ(ComputePerfFigures(*stats, 2, false).gpu_line, Line::kNone);
  EXPECT_EQ(ComputePerfFigures(*stats, 2, true).gpu_line, Line::kHint);
  stats->gpu_timing_unavailable = true;
  EXPECT_EQ(ComputePerfFigures(*stats, 2, true).gpu_line, Line::kNone) << "a back end without timestamps";
  // A sample already taken wins over both the false flag and the unavailable mark set above.
  stats->gpu_samples = 1;
  EXPECT_EQ(ComputePerfFigures(*stats, 2, false).gpu_line, Line::kTime);
}

TEST(ShaderPrepFigures, OnlyWhileRunningWithWork) {
  EXPECT_FALSE(ComputeShaderPrepFigures(false, 10, 3).shown);
  EXPECT_FALSE(ComputeShaderPrepFigures(true, 0, 0).shown);
  const ShaderPrepFigures figures = ComputeShaderPrepFigures(true, 8, 2);
  EXPECT_TRUE(figures.shown);
  EXPECT_FLOAT_EQ(figures.fraction, 0.25f);
}

}  // namespace
}  // namespace qel

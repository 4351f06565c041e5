/*
 * Checks the recorder that turns frame times into spike flags and periodic reports, and the helper
 * that shows how counters grow. Add judges one frame against a fixed limit and a running median;
 * TakeReport hands out histogram and percentiles and starts a new window. The expected numbers are
 * small enough to be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "native_graphics/presentation/native_frame_time_recorder.h"

namespace qel::native {
namespace {

using Config = NativeFrameTimeRecorder::Config;

TEST(NativeFrameTimeRecorderTest, RefusesConfigsThatCannotReport) {
  Config small_window;
  // A window of 20 can never hold the 30 samples that the default config waits for before it gives
  // a median.
  small_window.median_window = 20;
  Config no_frames;
  no_frames.report_frames = 0;
  Config no_window;
  no_window.median_window = 0;
  // With the minimum at 0 as well, the empty window itself is the reason for the refusal.
  no_window.minimum_median_samples = 0;
  for (const Config& config : {small_window, no_frames, no_window}) {
    try {
      NativeFrameTimeRecorder recorder(config);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "frame time recorder needs a report period and a median window");
    }
  }
}

TEST(NativeFrameTimeRecorderTest, MedianWarmsUpOverThirtyFrames) {
  NativeFrameTimeRecorder recorder(Config{});
  for (int frame = 1; frame <= 30; ++frame) {
    const auto sample = recorder.Add(100.0 + frame);  // all limit spikes, never median ones
    EXPECT_EQ(sample.frame_index, static_cast<std::uint64_t>(frame));
    EXPECT_EQ(sample.median_ms, 0.0);
    EXPECT_FALSE(sample.median_spike);
  }
  // The median is taken over the frames before this one: frame 30 still saw 0, and frame 31 sees
  // the times 101 to 130, whose 16th smallest is 116.
  const auto sample = recorder.Add(400.0);
  EXPECT_EQ(sample.median_ms, 116.0) << "the 16th smallest of frames 1 to 30";
  EXPECT_TRUE(sample.median_spike);
}

TEST(NativeFrameTimeRecorderTest, LimitAndBadTimes) {
  NativeFrameTimeRecorder recorder(Config{});
  // The limit itself is still allowed; only a longer frame is a spike.
  EXPECT_FALSE(recorder.Add(25.0).limit_spike);
  EXPECT_TRUE(recorder.Add(25.001).limit_spike);
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), -3.0, std::numeric_limits<double>::infinity()}) {
    const auto sample = recorder.Add(bad);
    EXPECT_EQ(sample.frame_ms, 0.0);
    EXPECT_FALSE(sample.limit_spike || sample.median_spike);
  }
  NativeFrameTimeReport report;
  ASSERT_TRUE(recorder.TakeReport(report, true));
  // The three bad times are kept as 0 ms, so they land in the first bucket and still count as
  // frames.
  EXPECT_EQ(report.histogram[0], 3u);
  EXPECT_EQ(report.spikes, 1u);
}

TEST(NativeFrameTimeRecorderTest, BucketsAndPercentiles) {
  NativeFrameTimeRecorder recorder(Config{});
  for (const double t : {49.99, 50.0, 99.9, 100.0, 999.0, 5000.0}) recorder.Add(t);
  NativeFrameTimeReport report;
  ASSERT_TRUE(recorder.TakeReport(report, true));
  // Below 50 ms a bucket is 0.25 ms wide, so 49.99 falls in 199. Buckets 200 to 249 cover 50 to
  // 100 ms, 250 to 339 go up to 1000 ms, and 340 takes anything longer.
  for (const int bucket : {199, 200, 249, 250, 339, 340}) EXPECT_EQ(report.histogram[bucket], 1u) << bucket;

  for (const double t : {10.0, 20.0, 30.0, 40.0}) recorder.Add(t);
  ASSERT_TRUE(recorder.TakeReport(report, true));
  EXPECT_EQ(report.frames, 4u);
  // Percentiles are real samples, not interpolated: of four, the 50th is the 2nd smallest, and the
  // 90th, rank 3.6, rounds up to the 4th.
  EXPECT_EQ(report.p50_ms, 20.0);
  EXPECT_EQ(report.p90_ms, 40.0);
  EXPECT_EQ(report.p99_ms, 40.0);
  EXPECT_EQ(report.p99_9_ms, 40.0);
  EXPECT_EQ(report.max_ms, 40.0);
  EXPECT_EQ(report.mean_ms, 25.0);
  EXPECT_EQ(report.histogram[199], 0u) << "the window restarted";
}

TEST(NativeFrameTimeRecorderTest, ReportsAreDueByFramesOrPeriod) {
  struct Case {
    double frame_ms;
    std::uint64_t due_at;
  };
  // Frames of 1 ms are reported by count at 600; frames of 20 ms are reported earlier, at 250,
  // when 5000 ms have passed.
  for (const Case& due : {Case{1.0, 600}, Case{20.0, 250}}) {
    NativeFrameTimeRecorder recorder(Config{});
    NativeFrameTimeReport report;
    EXPECT_FALSE(recorder.TakeReport(report, true)) << "no samples, even forced";
    std::uint64_t reported_at = 0;
    // Stops at the first report; if none came, the value stays 0 and the check fails.
    for (std::uint64_t frame = 1; frame <= 700 && !reported_at; ++frame) {
      recorder.Add(due.frame_ms);
      if (recorder.TakeReport(report, false)) reported_at = frame;
    }
    EXPECT_EQ(reported_at, due.due_at) << due.frame_ms;
  }
}

TEST(NativeFrameTimeRecorderTest, HistogramText) {
  std::vector<std::uint32_t> counts(341, 0);
  EXPECT_EQ(FormatFrameTimeHistogram(counts), "none");
  // A bucket is named by its lower edge: 66 x 0.25 = 16.50. Empty buckets are left out.
  counts[66] = 3;   // 16.6 ms
  counts[133] = 1;  // 33.4 ms
  EXPECT_EQ(FormatFrameTimeHistogram(counts), "16.50:3,33.25:1");
}

TEST(NativeCounterDeltasTest, GrowthSinceTheLastSample) {
  NativeCounterDeltas deltas;
  const NativeCounterDeltas::Counter first[] = {{"pipelines", 4}, {"shader_compiles", 5}};
  // The first sample is only the starting point, so its growth is 0 whatever the values.
  deltas.Sample(first);
  EXPECT_EQ(deltas.Format(), "pipelines=0 shader_compiles=0");
  const NativeCounterDeltas::Counter second[] = {{"pipelines", 4}, {"shader_compiles", 7}};
  deltas.Sample(second);
  EXPECT_EQ(deltas.Format(), "pipelines=0 shader_compiles=2");
  // A counter that falls, 4 to 2, gives 0 instead of wrapping around; the other grows from 7 to
  // 10.
  const NativeCounterDeltas::Counter dropped[] = {{"pipelines", 2}, {"shader_compiles", 10}};
  deltas.Sample(dropped);
  EXPECT_EQ(deltas.Deltas(), (std::vector<std::uint64_t>{0, 3}));
  // The number of counters has changed, so this sample is a new starting point: 2 to 9 is not
  // reported as 7.
  const NativeCounterDeltas::Counter fewer[] = {{"pipelines", 9}};
  deltas.Sample(fewer);
  EXPECT_EQ(deltas.Format(), "pipelines=0");
}

}  // namespace
}  // namespace qel::native

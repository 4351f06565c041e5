/*
 * Drives per-pass GPU timing through a fake back end and recorder, checking which spans are
 * summed, dropped, skipped or counted as invalid. A frame runs from BeginFrame through BeginPass
 * and EndPass pairs to EndFrame. Its stamps are read back by a later BeginFrame, so the tests open
 * one more frame before they ask for a report. Between frames they change the fake's tick step or
 * readiness flag to imitate a slow GPU. A successful Report also starts the counters again.
 */
#include "native_graphics/resources/native_gpu_pass_timings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "test_support/fake_gpu_sync.h"

namespace qel::native {
namespace {

using testing::FakeGpuSyncBackend;
using testing::FakeTimingRecorder;

class GpuPassTimingsTest : public ::testing::Test {
 protected:
  FakeGpuSyncBackend backend;
  FakeTimingRecorder recorder{backend};

  // One frame with the named passes, each ended.
  bool Frame(NativeGpuPassTimings& timings, std::initializer_list<const char*> passes) {
    // A refused frame returns before a pass is opened. Otherwise the passes run one after another,
    // never nested, and the index from BeginPass goes straight to EndPass.
    if (!timings.BeginFrame(backend, recorder)) return false;
    for (const char* name : passes) timings.EndPass(timings.BeginPass(name, recorder), recorder);
    timings.EndFrame(recorder);
    return true;
  }
  static const NativeGpuPassReport::Pass* Find(const NativeGpuPassReport& report, const std::string& name) {
    for (const auto& pass : report.passes) {
      // The pointer leads into the caller's report, so it holds only while that report lives and
      // is not refilled.
      if (pass.name == name) return &pass;
    }
    return nullptr;
  }
};

TEST_F(GpuPassTimingsTest, ConfigurationIsChecked) {
  // Each entry breaks one rule: a ring of zero, three slots, a period of zero.
  for (NativeGpuPassTimingsConfig config :
       {NativeGpuPassTimingsConfig{0, 64, 600}, NativeGpuPassTimingsConfig{8, 3, 600},
        NativeGpuPassTimingsConfig{8, 64, 0}}) {
    try {
      NativeGpuPassTimings timings(config);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "GPU pass timings need a ring, four slots a frame and a report period");
    }
  }
  // Four slots are just enough for the frame's own two stamps and one pass. "frame" and "interval"
  // own indices 0 and 1 from the start; new names follow in order of first use, and case counts.
  NativeGpuPassTimings timings({1, 4, 1});
  EXPECT_EQ(timings.PassIndex("frame"), 0u);
  EXPECT_EQ(timings.PassIndex("interval"), 1u);
  EXPECT_EQ(timings.PassIndex("scene"), 2u);
  EXPECT_EQ(timings.PassIndex("Scene"), 3u);
  EXPECT_EQ(timings.PassIndex("scene"), 2u);
}

TEST_F(GpuPassTimingsTest, AFrameHoldsThirtyOnePassesOfSixtyFourSlots) {
  NativeGpuPassTimings timings({8, 64, 600});
  ASSERT_TRUE(timings.BeginFrame(backend, recorder));
  // A span takes two slots and the frame itself is one span, so (64 - 2) / 2 = 31 passes fit. The
  // 32nd gets -1 and shows up as one dropped span.
  for (int i = 0; i < 31; ++i) EXPECT_EQ(timings.BeginPass("pass", recorder), i);
  EXPECT_EQ(timings.BeginPass("pass", recorder), -1);
  timings.EndFrame(recorder);
  EXPECT_EQ(recorder.resolved.back(), (std::pair<std::uint32_t, std::uint32_t>{0, 64}));
  ASSERT_TRUE(timings.BeginFrame(backend, recorder));
  NativeGpuPassReport report;
  ASSERT_TRUE(timings.Report(report, true));
  EXPECT_EQ(report.dropped_spans, 1u);
  // Thirty-one unended passes: each an invalid span.
  EXPECT_EQ(report.invalid_spans, 31u);
}

TEST_F(GpuPassTimingsTest, ARingOfOneSkipsAFrameWhoseSlotIsStillWaiting) {
  NativeGpuPassTimings timings({1, 8, 600});
  backend.timestamps_ready = false;
  ASSERT_TRUE(Frame(timings, {"scene"}));
  // The single slot still holds stamps that were not read, so the frame is refused and a pass
  // asked for meanwhile gets -1.
  EXPECT_FALSE(timings.BeginFrame(backend, recorder));
  EXPECT_EQ(timings.BeginPass("scene", recorder), -1);
  backend.timestamps_ready = true;
  ASSERT_TRUE(Frame(timings, {"scene"}));
  NativeGpuPassReport report;
  ASSERT_TRUE(timings.Report(report, true));
  // The second frame's BeginFrame read the first one back; the second is itself still unread, so
  // one frame is counted.
  EXPECT_EQ(report.frames, 1u);
  EXPECT_EQ(report.skipped, 1u);
}

TEST_F(GpuPassTimingsTest, AnUnendedPassCountsOneInvalidSpan) {
  NativeGpuPassTimings timings({8, 16, 600});
  ASSERT_TRUE(timings.BeginFrame(backend, recorder));
  // The index is thrown away, so this span has a begin stamp and no end. It must not spoil "kept"
  // in the same frame.
  timings.BeginPass("lost", recorder);
  timings.EndPass(timings.BeginPass("kept", recorder), recorder);
  timings.EndFrame(recorder);
  timings.BeginFrame(backend, recorder);
  NativeGpuPassReport report;
  ASSERT_TRUE(timings.Report(report, true));
  EXPECT_EQ(report.invalid_spans, 1u);
  EXPECT_EQ(Find(report, "lost"), nullptr);
  ASSERT_NE(Find(report, "kept"), nullptr);
}

TEST_F(GpuPassTimingsTest, ANameUsedTwiceInAFrameSumsToOneSample) {
  NativeGpuPassTimings timings({8, 16, 600});
  backend.tick_step = 1000;  // 1 ms a stamp at 1 MHz
  ASSERT_TRUE(Frame(timings, {"draw", "draw"}));
  timings.BeginFrame(backend, recorder);
  NativeGpuPassReport report;
  ASSERT_TRUE(timings.Report(report, true));
  const auto* draw = Find(report, "draw");
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->frames, 1u);
  // Six stamps 1 ms apart: frame begin, two draw pairs, frame end. Each draw lasts 1 ms, so the
  // frame's sample is 2 ms, and the maximum is taken over that sum, not over single spans. The
  // frame spans five steps.
  EXPECT_DOUBLE_EQ(draw->total_ms, 2.0);
  EXPECT_DOUBLE_EQ(draw->max_ms, 2.0);
  const auto* frame = Find(report, "frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_DOUBLE_EQ(frame->total_ms, 5.0);
}

TEST_F(GpuPassTimingsTest, IntervalIsSampledOnlyBetweenConsecutiveFrames) {
  NativeGpuPassTimings timings({1, 8, 600});
  // Frames 0, 1, 3 and 4 are read back. Pairs 0-1 and 3-4 are consecutive, while the gap at frame
  // 2 gives no interval, hence two samples from four frames.
  ASSERT_TRUE(Frame(timings, {}));  // frame 0
  ASSERT_TRUE(Frame(timings, {}));  // frame 1, read 0
  backend.timestamps_ready = false;
  timings.BeginFrame(backend, recorder);  // frame 2 skipped: 1 still waiting
  backend.timestamps_ready = true;
  ASSERT_TRUE(Frame(timings, {}));        // frame 3, read 1
  ASSERT_TRUE(Frame(timings, {}));        // frame 4, read 3: not after 1
  timings.BeginFrame(backend, recorder);  // read 4: after 3
  NativeGpuPassReport report;
  ASSERT_TRUE(timings.Report(report, true));
  EXPECT_EQ(report.frames, 4u);
  const auto* interval = Find(report, "interval");
  ASSERT_NE(interval, nullptr);
  EXPECT_EQ(interval->frames, 2u);
}

TEST_F(GpuPassTimingsTest, ReportsComeOncePerPeriodAndResetTheCounters) {
  NativeGpuPassTimings timings({8, 64, 600});
  NativeGpuPassReport report;
  EXPECT_FALSE(timings.Report(report, true));
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(Frame(timings, {"scene"}));
    EXPECT_FALSE(timings.Report(report, false)) << i;
  }
  // The 600th frame is read back here, which completes the period; 600 frames have 599 gaps
  // between them.
  timings.BeginFrame(backend, recorder);
  ASSERT_TRUE(timings.Report(report, false));
  EXPECT_EQ(report.frames, 600u);
  EXPECT_EQ(Find(report, "scene")->frames, 600u);
  EXPECT_EQ(Find(report, "interval")->frames, 599u);
  // Even a forced report is refused while no frame has been read since the last one.
  EXPECT_FALSE(timings.Report(report, true));
}

TEST_F(GpuPassTimingsTest, ABackEndWithoutTimestampsSwitchesThemOff) {
  // A missing feature and a tick frequency of zero must lead to the same permanent off state, in
  // which EndFrame is still accepted and no stamp is written.
  for (bool no_frequency : {false, true}) {
    FakeGpuSyncBackend plain;
    if (no_frequency) {
      plain.frequency = 0;
    } else {
      plain.timestamps_supported = false;
    }
    FakeTimingRecorder plain_recorder(plain);
    NativeGpuPassTimings timings({8, 64, 600});
    EXPECT_FALSE(timings.BeginFrame(plain, plain_recorder));
    EXPECT_TRUE(timings.Unavailable());
    EXPECT_EQ(timings.BeginPass("scene", plain_recorder), -1);
    timings.EndFrame(plain_recorder);
    // Off for good, whatever back end comes next.
    EXPECT_FALSE(timings.BeginFrame(backend, recorder));
    EXPECT_TRUE(plain_recorder.written.empty());
  }
}

TEST_F(GpuPassTimingsTest, ANewBackEndStartsTheRingAfresh) {
  NativeGpuPassTimings timings({1, 8, 600});
  backend.timestamps_ready = false;
  ASSERT_TRUE(Frame(timings, {}));
  FakeGpuSyncBackend other;
  FakeTimingRecorder other_recorder(other);
  // The old back end's frame never became ready, and with a ring of one it would block this call
  // if the slot were carried over.
  EXPECT_TRUE(timings.BeginFrame(other, other_recorder));
}

}  // namespace
}  // namespace qel::native

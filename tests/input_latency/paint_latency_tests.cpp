/*
 * Runs paint marks against the process-wide tracker at real times. An input is first taken up to
 * submission; a paint then acquires its frame, presents it and completes the record, either from
 * display statistics or from an estimate. BeforePresent and Presented bracket the present, so they
 * are called in that order after Acquired.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "input_latency/input_latency.h"
#include "input_latency/latency_tracker.h"
#include "input_latency/paint_latency.h"

namespace qel::latency {
namespace {

// The process-wide tracker, traced from an empty start.
class PaintLatencyTest : public ::testing::Test {
 protected:
  // A changed flag is noticed at the next mark, so the extra input with the flag off is what makes
  // the tracker drop earlier records.
  void SetUp() override {
    FLAGS_qel_native_input_latency_trace_storage_() = false;
    MarkInput(InputKind::kKey);
    FLAGS_qel_native_input_latency_trace_storage_() = true;
  }
  void TearDown() override {
    FLAGS_qel_native_input_latency_trace_storage_() = false;
    MarkInput(InputKind::kKey);
  }
  // One key input up to its frame's submission as frame `sequence`.
  static void Submitted(std::uint64_t sequence) {
    MarkInput(InputKind::kKey);
    SetSimulationTick(3);
    MarkTickActive();
    MarkRecord(3);
    MarkSubmit(sequence);
  }
};

TEST_F(PaintLatencyTest, AQuickPresentIsCompletedByTheNextPaint) {
  Submitted(1);
  {
    PaintLatencyMarks paint;
    paint.Acquired(1);
    paint.BeforePresent();
    paint.Presented(5, std::nullopt);
  }
  const auto presented = Tracker().Snapshot();
  // A present that did not block waits for the next paint's start.
  if (presented.window == 0) {
    EXPECT_EQ(presented.queued[LatencyTracker::kPresented], 1u);
    PaintLatencyMarks next;
  }
  const auto records = Tracker().WindowRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].present_id, 5u);
  EXPECT_EQ(records[0].sequence, 1u);
  EXPECT_EQ(records[0].photon_estimated, 1);
  EXPECT_GE(records[0].photon_ns, records[0].present_ns);
  EXPECT_GE(records[0].present_ns, records[0].acquire_ns);
}

TEST_F(PaintLatencyTest, DisplayStatisticsCompleteTheirPresent) {
  Submitted(2);
  PaintLatencyMarks paint;
  paint.Acquired(2);
  paint.BeforePresent();
  paint.Presented(9, PaintLatencyMarks::DisplayStatistics{40, 40, 0});
  const auto records = Tracker().WindowRecords();
  ASSERT_EQ(records.size(), 1u);
  // The id from the statistics, 40, replaces the 9 passed to Presented; their time of 0 lies
  // before the present, so the present's time holds.
  EXPECT_EQ(records[0].present_id, 40u);
  EXPECT_EQ(records[0].photon_estimated, 0);
  EXPECT_EQ(records[0].photon_ns, records[0].present_ns);
}

TEST_F(PaintLatencyTest, AFrameNotYetAcquiredKeepsItsRecords) {
  Submitted(7);
  PaintLatencyMarks paint;
  // Acquiring frame 6 leaves frame 7 waiting in kSubmitted.
  paint.Acquired(6);
  paint.BeforePresent();
  paint.Presented(1, std::nullopt);
  const auto counters = Tracker().Snapshot();
  EXPECT_EQ(counters.queued[LatencyTracker::kSubmitted], 1u);
  EXPECT_EQ(counters.window, 0u);
}

}  // namespace
}  // namespace qel::latency

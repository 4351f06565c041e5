/*
 * Feeds made-up nanosecond timestamps to a latency tracker and reads back its queues, counters and
 * finished records. A record starts at an input and moves through the queues for ticked, recorded,
 * submitted, acquired and presented work; a photon time, measured or estimated, then moves it to
 * the window. The marks come in that stage order, because a mark picks up what the stage before
 * has passed on. The last test covers the vblank clock, which derives a refresh period from noted
 * times.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <type_traits>

#include "input_latency/latency_tracker.h"
#include "input_latency/vblank_clock.h"

namespace qel::latency {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// A 10 MHz performance counter.
constexpr std::int64_t kFrequency = 10'000'000;

// The last setting is the counter frequency. At 10 MHz one count lasts 100 ns, which is why tests
// divide nanoseconds by 100 for the second argument of MarkPhotons.
std::unique_ptr<LatencyTracker> MakeTracker() {
  return std::make_unique<LatencyTracker>(
      LatencySettings{[] { return std::string(); }, [] { return false; }, [] { return true; }, kFrequency});
}

// One input taken through every stage up to the present.
void Present(LatencyTracker& tracker, std::int64_t t, std::uint64_t present_id) {
  tracker.MarkInput(InputKind::kKey, t);
  // The tick has to be set before MarkTickActive, which stamps it on the record; MarkRecord then
  // looks for that same number.
  tracker.SetSimulationTick(7);
  tracker.MarkTickActive(t + 1 * kMs);
  tracker.MarkRecord(7, t + 2 * kMs);
  tracker.MarkSubmit(present_id, t + 3 * kMs);
  tracker.MarkAcquire(present_id, t + 4 * kMs);
  // The id doubles as frame sequence and present id; of the two times, the second becomes
  // present_ns.
  tracker.MarkPresent(present_id, t + 4 * kMs, t + 5 * kMs);
}

TEST(LatencyTrackerTest, ARecordPassesEveryStageInOrder) {
  auto tracker = MakeTracker();
  const std::int64_t t = 10 * kSecond;
  Present(*tracker, t, 3);
  EXPECT_EQ(tracker->Snapshot().queued[LatencyTracker::kPresented], 1u);
  // 10,009,000,000 ns become 100,090,000 counts here and convert back without loss, so photon_ns
  // can be compared exactly.
  tracker->MarkPhotons(3, (t + 9 * kMs) / 100, t + 10 * kMs);
  const auto records = tracker->WindowRecords();
  ASSERT_EQ(records.size(), 1u);
  const LatencyRecord& r = records[0];
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.input_ns, t);
  EXPECT_EQ(r.tick_ns, t + 1 * kMs);
  EXPECT_EQ(r.tick, 7u);
  EXPECT_EQ(r.record_ns, t + 2 * kMs);
  EXPECT_EQ(r.submit_ns, t + 3 * kMs);
  EXPECT_EQ(r.sequence, 3u);
  EXPECT_EQ(r.acquire_ns, t + 4 * kMs);
  EXPECT_EQ(r.present_ns, t + 5 * kMs);
  EXPECT_EQ(r.present_id, 3u);
  EXPECT_EQ(r.photon_ns, t + 9 * kMs);
  EXPECT_EQ(r.photon_estimated, 0);
}

TEST(LatencyTrackerTest, StagesStopAtTheFirstRecordThatDoesNotQualify) {
  auto tracker = MakeTracker();
  tracker->MarkInput(InputKind::kMouse, 100);
  tracker->SetSimulationTick(5);
  tracker->MarkTickActive(200);
  tracker->MarkInput(InputKind::kMouse, 300);
  tracker->SetSimulationTick(6);
  tracker->MarkTickActive(400);
  // The tick-6 record waits for its frame; an input after now stays.
  tracker->MarkInput(InputKind::kKey, 900);
  tracker->MarkTickActive(800);
  // Tick 5 is reached but tick 6 is not: one record moves on to kRecorded and the other stays in
  // kTicked.
  tracker->MarkRecord(5, 500);
  auto counters = tracker->Snapshot();
  EXPECT_EQ(counters.queued[LatencyTracker::kInput], 1u);
  EXPECT_EQ(counters.queued[LatencyTracker::kTicked], 1u);
  EXPECT_EQ(counters.queued[LatencyTracker::kRecorded], 1u);
  tracker->MarkSubmit(1, 600);
  tracker->MarkRecord(6, 700);
  tracker->MarkSubmit(2, 750);
  // Frame 1 is acquired; frame 2's record waits.
  tracker->MarkAcquire(1, 760);
  counters = tracker->Snapshot();
  EXPECT_EQ(counters.queued[LatencyTracker::kSubmitted], 1u);
  EXPECT_EQ(counters.queued[LatencyTracker::kAcquired], 1u);
}

TEST(LatencyTrackerTest, The8193rdInputOverflowsTheOldest) {
  auto tracker = MakeTracker();
  // The inputs lie 1 ns apart, so the whole run spans 8192 ns and stays far from the two-second
  // age limit; the one loss must come from the queue's capacity of 8192.
  for (int i = 0; i < 8193; ++i) tracker->MarkInput(InputKind::kMouse, kSecond + i);
  const auto counters = tracker->Snapshot();
  EXPECT_EQ(counters.queued[LatencyTracker::kInput], 8192u);
  EXPECT_EQ(counters.overflow, 1u);
  EXPECT_EQ(counters.expired, 0u);
}

TEST(LatencyTrackerTest, InputsOlderThanTwoSecondsExpireAtTheNextInput) {
  struct Case {
    std::int64_t next_input;
    std::uint64_t expired;
  };
  // The first input is at 1 s. A next input at 3 s makes it exactly two seconds old and it stays;
  // 1 ns more and it expires.
  for (const Case c : {Case{kSecond + 2 * kSecond, 0}, Case{kSecond + 2 * kSecond + 1, 1}}) {
    auto tracker = MakeTracker();
    tracker->MarkInput(InputKind::kKey, kSecond);
    tracker->MarkTickActive(kSecond + 1);
    tracker->MarkInput(InputKind::kKey, c.next_input);
    const auto counters = tracker->Snapshot();
    EXPECT_EQ(counters.expired, c.expired);
    EXPECT_EQ(counters.queued[LatencyTracker::kTicked], 1 - c.expired);
  }
}

TEST(LatencyTrackerTest, AnIdlePollDiscardsTheWaitingInputs) {
  auto tracker = MakeTracker();
  tracker->MarkInput(InputKind::kKey, 100);
  tracker->MarkInput(InputKind::kMouse, 200);
  tracker->MarkInput(InputKind::kMouse, 900);
  // Inputs at 100 and 200 are not later than the poll at 500 and are dropped; the one at 900 waits
  // for a later poll.
  tracker->MarkTickIdle(500);
  const auto counters = tracker->Snapshot();
  EXPECT_EQ(counters.discarded, 2u);
  EXPECT_EQ(counters.queued[LatencyTracker::kInput], 1u);
  EXPECT_EQ(counters.queued[LatencyTracker::kTicked], 0u);
}

TEST(LatencyTrackerTest, StatisticsForALaterPresentMarkTheRecordEstimated) {
  auto tracker = MakeTracker();
  const std::int64_t t = 10 * kSecond;
  Present(*tracker, t, 41);
  // The statistics' time lies before the present: the present's time holds.
  tracker->MarkPhotons(42, t / 100, t + 20 * kMs);
  const auto records = tracker->WindowRecords();
  ASSERT_EQ(records.size(), 1u);
  // The statistics name present 42 while the record belongs to 41, so it completes but counts as
  // estimated.
  EXPECT_EQ(records[0].photon_estimated, 1);
  EXPECT_GE(records[0].photon_ns, records[0].present_ns);
  EXPECT_EQ(records[0].photon_ns, t + 5 * kMs);
}

TEST(LatencyTrackerTest, RealPhotonsSuppressEstimatesForOneSecond) {
  auto tracker = MakeTracker();
  const std::int64_t t = 10 * kSecond;
  Present(*tracker, t, 1);
  // A completion with a matching id is real and starts the one-second hold on estimates at t + 6
  // ms.
  tracker->MarkPhotons(1, (t + 6 * kMs) / 100, t + 6 * kMs);
  Present(*tracker, t + 10 * kMs, 2);
  struct Case {
    std::int64_t vblank;
    std::size_t window;
  };
  // 999,999,999 ns after the real completion is still held back.
  for (const Case c :
       {Case{t + 6 * kMs + 500 * kMs, 1}, Case{t + 6 * kMs + kSecond - 1, 1}, Case{t + 6 * kMs + kSecond, 2}}) {
    tracker->EstimatePhotons(c.vblank, c.vblank);
    // The window holds the real record from the start, so 1 means that the estimate was held back
    // and 2 that it went through.
    EXPECT_EQ(tracker->Snapshot().window, c.window) << c.vblank - t;
  }
  const auto records = tracker->WindowRecords();
  EXPECT_EQ(records[1].photon_estimated, 1);
  EXPECT_EQ(records[1].photon_ns, t + 6 * kMs + kSecond);
}

TEST(LatencyTrackerTest, EstimatesCompleteOnlyPresentsBeforeTheVblank) {
  auto tracker = MakeTracker();
  const std::int64_t t = 10 * kSecond;
  Present(*tracker, t, 1);
  tracker->EstimatePhotons(t + 5 * kMs, t + 5 * kMs);
  EXPECT_EQ(tracker->Snapshot().window, 0u);
  tracker->EstimatePhotons(t + 5 * kMs + 1, t + 6 * kMs);
  EXPECT_EQ(tracker->Snapshot().window, 1u);
}

TEST(LatencyTrackerTest, TracingOffThenOnStartsFromNothing) {
  auto tracker = MakeTracker();
  const std::int64_t t = 10 * kSecond;
  Present(*tracker, t, 1);
  tracker->MarkPhotons(1, t / 100, t + 6 * kMs);
  for (int i = 0; i < 8193; ++i) tracker->MarkInput(InputKind::kMouse, t + 7 * kMs);
  tracker->MarkPresent(2, t, t + 8 * kMs);
  EXPECT_TRUE(tracker->active_flag().load());
  EXPECT_FALSE(tracker->Gate(false));
  EXPECT_FALSE(tracker->active_flag().load());
  EXPECT_TRUE(tracker->Gate(true));
  const auto counters = tracker->Snapshot();
  EXPECT_EQ(counters.queued, (std::array<std::size_t, LatencyTracker::kStages>{}));
  EXPECT_EQ(counters.window, 0u);
  EXPECT_EQ(counters.overflow, 0u);
  EXPECT_EQ(counters.ui_block_sum, 0.0);
  // Real photons are forgotten too: an estimate completes at once.
  Present(*tracker, t + 20 * kMs, 3);
  // Had the real photons at t + 6 ms been remembered, estimates would be held back until t + 1,006
  // ms and the window would stay empty.
  tracker->EstimatePhotons(t + 30 * kMs, t + 30 * kMs);
  EXPECT_EQ(tracker->Snapshot().window, 1u);
}

TEST(LatencyTrackerTest, AnInactiveTrackerIsGatedWithoutItsLock) {
  static_assert(std::is_same_v<decltype(std::declval<LatencyTracker&>().active_flag()), const std::atomic<bool>&>);
  auto tracker = MakeTracker();
  EXPECT_TRUE(tracker->active_flag().is_lock_free());
  std::unique_lock held(tracker->mutex_for_test());
  // Gate runs on a second thread while this one holds the lock; if it needed the lock, the wait
  // below would time out.
  auto gated = std::async(std::launch::async, [&] { return tracker->Gate(false); });
  ASSERT_EQ(gated.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(gated.get());
}

TEST(VblankClockTest, ImplausibleIntervalsAreSkippedAndEightAreNeeded) {
  VblankClock clock;
  std::int64_t t = kSecond;
  clock.Note(t);
  // 1.9 ms and 101 ms intervals only move the last vblank.
  t += 1'900'000;
  clock.Note(t);
  t += 101 * kMs;
  clock.Note(t);
  for (int i = 0; i < 7; ++i) {
    t += 16'700'000;
    clock.Note(t);
    EXPECT_EQ(clock.RefreshPeriodNs(), 0) << i;
  }
  t += 16'600'000;
  clock.Note(t);
  // The result is no mean: seven intervals of 16.7 ms and one of 16.6 ms would average 16,687,500
  // ns. It matches the shortest interval.
  EXPECT_EQ(clock.RefreshPeriodNs(), 16'600'000);
  // The bounds themselves count.
  t += 2 * kMs;
  clock.Note(t);
  EXPECT_EQ(clock.RefreshPeriodNs(), 2 * kMs);
  // After 64 more the 2 ms interval has left the ring.
  for (int i = 0; i < 64; ++i) {
    // 100 ms is the longest interval that counts; if it were skipped, the 2 ms entry would stay.
    t += 100 * kMs;
    clock.Note(t);
  }
  EXPECT_EQ(clock.RefreshPeriodNs(), 100 * kMs);
}

}  // namespace
}  // namespace qel::latency

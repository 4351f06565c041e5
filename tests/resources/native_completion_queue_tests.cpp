/*
 * Checks one set of completion queue rules over two kinds of marker, back-end completions and
 * event queries, chosen by the bool test parameter. Push adds a record that is submitted at once,
 * while CaptureFence ties a sequence to an address range that waits until SubmitCaptured covers
 * it. Poll retires finished records from the oldest on, and WaitFor repeats that through an
 * injected clock. The fixture drives both fakes together, so a test branches on the parameter just
 * where the two kinds differ.
 */
#include "native_graphics/resources/native_completion_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/fake_gpu_sync.h"

namespace qel::native {
namespace {

using testing::FakeEventQueries;
using testing::FakeGpuSyncBackend;
using testing::FakeQueryControl;

// A clock that moves only when the queue sleeps.
struct FakeClock {
  std::int64_t now = 0;
  std::vector<std::int64_t> sleeps;
  // The callbacks hold this, so the FakeClock must stay in place for as long as a queue may use
  // them.
  NativeWaitClock Clock() {
    return {[this] { return now; },
            [this](std::int64_t until) {
              sleeps.push_back(until);
              // Time lands exactly on the requested point, which lets a test compare the list of
              // sleeps to the nanosecond.
              now = until;
            }};
  }
};

// Catches std::exception, so refusals of different exception types can all be compared by their
// text. An empty result means that nothing was thrown.
template <typename F>
std::string ErrorOf(F&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// The same rules over back-end markers and over event queries.
class CompletionQueueTest : public ::testing::TestWithParam<bool> {
 protected:
  // The queue works on the fixture's fakes, so it must not outlive them. The queues here are
  // locals of a test body and are gone before the fixture is.
  NativeCompletionQueue Make(std::uint64_t capacity) {
    NativeCompletionQueue queue =
        GetParam() ? NativeCompletionQueue::ConstructOnEvents(std::make_unique<FakeEventQueries>(control), capacity)
                   : NativeCompletionQueue::ConstructOnBackend(backend, capacity);
    queue.SetClock(clock.Clock());
    return queue;
  }
  // Completes everything submitted so far.
  void CompleteAll() {
    // Copies the creation counts of the fakes, so a marker made later stays pending until the next
    // call, and a captured record that has no marker yet is not affected.
    backend.completed_through = backend.markers_created;
    control.done_through = control.created;
  }
  // Makes injected creation failures.
  void FailNextCreation() {
    backend.fail_completions = true;
    control.creations_before_failure = 0;
  }

  FakeGpuSyncBackend backend;
  FakeQueryControl control;
  FakeClock clock;
};

TEST_P(CompletionQueueTest, CapacityIsOneTo4096) {
  NativeCompletionQueue queue = Make(4096);
  // The sequences run 0, 2, 4 and so on. The refused push below carries the correct next one,
  // 8192, so the capacity is its only reason to fail.
  for (std::uint32_t i = 0; i < 4096; ++i) queue.Push(i * 2, i);
  EXPECT_EQ(ErrorOf([&] { queue.Push(4096 * 2, 0); }), "native completion queue capacity exceeded");
  EXPECT_EQ(queue.Size(), 4096u);
  const std::string expected =
      GetParam() ? "invalid native completion queue context/capacity" : "invalid backend completion capacity";
  for (std::uint64_t capacity : {0u, 4097u}) EXPECT_EQ(ErrorOf([&] { Make(capacity); }), expected) << capacity;
  if (!GetParam()) {
    EXPECT_THROW(Make(0), std::invalid_argument);
  }
}

TEST_P(CompletionQueueTest, SequencesFollowByTwoAcrossTheWrap) {
  NativeCompletionQueue queue = Make(16);
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, so the next push is a valid successor. After it 3 is
  // due, and 2 is refused by Push and CaptureFence alike.
  queue.Push(0xFFFFFFFFu, 1);
  queue.Push(1, 2);
  EXPECT_EQ(ErrorOf([&] { queue.Push(2, 3); }), "native completion fence sequence changed without reset");
  EXPECT_EQ(ErrorOf([&] { queue.CaptureFence(0x1000, 8, 2, 3); }),
            "native captured fence sequence changed without reset");
  EXPECT_EQ(queue.LastSequence(), (NativeFenceSequence{1, true}));
  EXPECT_EQ(queue.Size(), 2u);
}

TEST_P(CompletionQueueTest, ACaptureOverAnUnsubmittedRecordIsRefused) {
  NativeCompletionQueue queue = Make(16);
  queue.CaptureFence(0x1000, 8, 10, 0);
  // The first record covers 0x1000 up to 0x1008, so a start at 0x1004 falls into its second half.
  // The capture at 0x1008 only touches its end and is accepted, with the sequence 12 that the
  // refused call did not use up.
  EXPECT_EQ(ErrorOf([&] { queue.CaptureFence(0x1004, 8, 12, 0); }), "unsubmitted native fence storage overwritten");
  queue.CaptureFence(0x1008, 8, 12, 0);
  EXPECT_EQ(queue.CountUnsubmitted(), 2u);
}

TEST_P(CompletionQueueTest, BadRangesAreRefusedAndChangeNothing) {
  struct Case {
    std::uint32_t start;
    std::uint32_t length;
  };
  // In order: an empty range, a start off a 4-byte boundary, a length that is no multiple of 4,
  // and a range that ends 4 bytes beyond 2^32.
  const Case cases[] = {{0x1000, 0}, {0x1002, 8}, {0x1000, 6}, {0xFFFFFFF8u, 12}};
  NativeCompletionQueue queue = Make(16);
  queue.CaptureFence(0x2000, 8, 4, 0);
  for (const Case& c : cases) {
    // Sequence 6 is the one due after 4, so only the range can be at fault. The accepted capture
    // below uses 6 again, which shows that no refusal advanced the sequence.
    EXPECT_EQ(ErrorOf([&] { queue.CaptureFence(c.start, c.length, 6, 0); }), "invalid native fence command range");
    EXPECT_THROW(queue.SubmitCaptured(c.start, c.length), std::invalid_argument);
  }
  queue.CaptureFence(0xFFFFFFF8u, 8, 6, 0);  // ends exactly at 2^32
  EXPECT_EQ(queue.CountUnsubmitted(), 2u);
  EXPECT_EQ(queue.LastSequence(), (NativeFenceSequence{6, true}));
}

TEST_P(CompletionQueueTest, ASubmissionMustNotSplitACapturedRecord) {
  NativeCompletionQueue queue = Make(16);
  queue.CaptureFence(0x100C, 8, 2, 0);
  // The record covers 0x100C up to 0x1014 and the submission ends at 0x1010, halfway through it.
  // Nothing may be marked as submitted then.
  EXPECT_EQ(ErrorOf([&] { queue.SubmitCaptured(0x1000, 0x10); }), "native submission splits a captured fence");
  EXPECT_EQ(queue.CountUnsubmitted(), 1u);
  EXPECT_FALSE(queue.LastSubmitted().valid);
  // A range without any record in it is no error: it submits nothing and makes no marker or query.
  EXPECT_EQ(queue.SubmitCaptured(0x2000, 0x10), 0u);
  EXPECT_EQ(backend.markers_created + control.created, 0u);
  EXPECT_EQ(queue.SubmitCaptured(0x1000, 0x20), 1u);
  EXPECT_EQ(queue.LastSubmitted(), (NativeFenceSequence{2, true}));
}

TEST_P(CompletionQueueTest, ASubmissionSharesOneMarkerOrMakesOneQueryEach) {
  NativeCompletionQueue queue = Make(16);
  queue.CaptureFence(0x1000, 8, 2, 20);
  queue.CaptureFence(0x1010, 8, 4, 40);
  EXPECT_EQ(queue.SubmitCaptured(0x1000, 0x20), 2u);
  if (GetParam()) {
    EXPECT_EQ(control.created, 2u);
    // One flush serves the whole submission, however many queries it created.
    EXPECT_EQ(control.flushes, 1u);
  } else {
    EXPECT_EQ(backend.markers_created, 1u);
  }
  CompleteAll();
  EXPECT_EQ(queue.Poll(false), (NativeFenceSequence{4, true}));
  EXPECT_EQ(queue.LastCompletedValue(), (NativeFenceSequence{40, true}));
  EXPECT_EQ(queue.Size(), 0u);
}

TEST_P(CompletionQueueTest, PollStopsAtAnUnsubmittedOldestRecord) {
  NativeCompletionQueue queue = Make(16);
  queue.Push(2, 0);
  CompleteAll();
  queue.CaptureFence(0x1000, 8, 4, 0);
  queue.Push(6, 0);
  CompleteAll();
  // The marker of 6 is complete as well, but the unsubmitted 4 is older and holds it back.
  // Returning 6 here would report 4 as finished too.
  EXPECT_EQ(queue.Poll(false), (NativeFenceSequence{2, true}));
  EXPECT_EQ(queue.Size(), 2u);
  // The marker for 4 is made after the one for 6, yet the record keeps its place in sequence
  // order.
  queue.SubmitCaptured(0x1000, 8);
  CompleteAll();
  EXPECT_EQ(queue.Poll(false), (NativeFenceSequence{6, true}));
}

TEST_P(CompletionQueueTest, AFailedCreationLeavesTheQueueAsItWas) {
  NativeCompletionQueue queue = Make(16);
  queue.Push(2, 0);
  queue.CaptureFence(0x1000, 8, 4, 0);
  queue.CaptureFence(0x1008, 8, 6, 0);
  // The second query of the submission fails; the first is released.
  backend.fail_completions = true;
  control.creations_before_failure = 1;
  EXPECT_THROW(queue.SubmitCaptured(0x1000, 0x10), std::runtime_error);
  // A submission is all or nothing: neither record counts as submitted, and the last submitted
  // sequence is still that of the push.
  EXPECT_EQ(queue.CountUnsubmitted(), 2u);
  EXPECT_EQ(queue.LastSubmitted(), (NativeFenceSequence{2, true}));
  FailNextCreation();
  // 8 is the sequence due after 6, so the push gets past the sequence check and fails in the
  // creation itself.
  EXPECT_THROW(queue.Push(8, 0), std::runtime_error);
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.LastSequence(), (NativeFenceSequence{6, true}));
  if (GetParam()) {
    // Only the query of the pushed record 2 is left. One more would mean that the failed
    // submission had leaked its first query.
    EXPECT_EQ(control.live, 1u);
  }
}

// The results seen here are 0 for an empty queue or a finished target, 2 for a sequence beyond the
// last one pushed, 3 when the deadline has come, and 4 when the cancel flag is set.
TEST_P(CompletionQueueTest, WaitForOutcomes) {
  NativeCompletionQueue queue = Make(16);
  EXPECT_EQ(queue.WaitFor(10, 0, 0), 0);
  queue.Push(2, 0);
  queue.Push(4, 0);
  EXPECT_EQ(queue.WaitFor(6, 6, 1'000'000'000), 2);
  EXPECT_TRUE(clock.sleeps.empty());
  // Unreachable before the deadline: polls once a millisecond, then 3.
  clock.now = 100;
  // Starting at 100 the polls fall on 1'000'100 and 2'000'100. A full third step would reach
  // 3'000'100, so the last sleep is cut short at the deadline.
  EXPECT_EQ(queue.WaitFor(4, 4, 2'500'100), 3);
  EXPECT_EQ(clock.sleeps, (std::vector<std::int64_t>{1'000'100, 2'000'100, 2'500'100}));
  clock.sleeps.clear();
  EXPECT_EQ(queue.WaitFor(4, 4, 0), 3);
  EXPECT_TRUE(clock.sleeps.empty());
  auto cancel = std::make_shared<std::atomic<std::uint32_t>>(1u);
  EXPECT_EQ(queue.WaitFor(4, 4, 1'000'000'000, cancel), 4);
  CompleteAll();
  // The deadline 0 is long past in both calls, yet they return 0, so a finished target takes
  // precedence over an expired deadline.
  EXPECT_EQ(queue.WaitFor(4, 2, 0), 0);
  EXPECT_EQ(queue.WaitFor(4, 4, 0), 0);
}

TEST_P(CompletionQueueTest, WaitForPollsUntilTheTargetCompletes) {
  NativeCompletionQueue queue = Make(16);
  queue.Push(2, 0);
  int sleeps = 0;
  queue.SetClock({[this] { return clock.now; },
                  [&](std::int64_t until) {
                    clock.now = until;
                    // Completion arrives during the third sleep, so WaitFor has to poll again
                    // after waking. A fourth sleep would mean that it missed the change.
                    if (++sleeps == 3) CompleteAll();
                  }});
  EXPECT_EQ(queue.WaitFor(2, 2, 1'000'000'000), 0);
  EXPECT_EQ(sleeps, 3);
}

INSTANTIATE_TEST_SUITE_P(Variants, CompletionQueueTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("EventQueries") : std::string("BackendMarkers");
                         });

TEST(CompletionQueueEventTest, AFailedReadIsReported) {
  FakeQueryControl control;
  NativeCompletionQueue queue =
      NativeCompletionQueue::ConstructOnEvents(std::make_unique<FakeEventQueries>(control), 4);
  queue.Push(2, 0);
  control.fail_reads = true;
  EXPECT_EQ(ErrorOf([&] { queue.Poll(false); }), "native completion query failed");
  // A failed read must not pass for a completion, so the record stays in the queue.
  EXPECT_EQ(queue.Size(), 1u);
}

// Every wait loop sleeps through this clock: a sleep that returns before
// its time makes the loop spin instead of resting between polls.
TEST(SteadyWaitClockTest, ASleepLastsUntilItsTime) {
  const NativeWaitClock clock = SteadyWaitClock();
  // The rests lie below, at and above one millisecond, the step between polls in WaitFor. Waking
  // late is allowed, waking early is not.
  for (const std::int64_t rest : {1'000, 300'000, 999'000, 1'000'000, 1'500'000}) {
    const std::int64_t until = clock.now() + rest;
    clock.sleep_until(until);
    EXPECT_GE(clock.now(), until) << "a sleep of " << rest << " ns";
  }
}

}  // namespace
}  // namespace qel::native

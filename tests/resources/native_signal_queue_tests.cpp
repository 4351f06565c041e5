/*
 * Runs the same checks on two kinds of signal queue, one built on event queries and one on backend
 * markers. A signal is captured against a command range, joins a batch when a submission covers
 * that range, and can be collected once the batch has completed. It counts against the capacity
 * until it is acknowledged. Completion never happens by itself here: the tests move counters in
 * the fakes to decide which batches are done.
 */
#include "native_graphics/resources/native_signal_queue.h"

#include <gtest/gtest.h>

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

// Gives the message of a standard exception, or an empty string when the call returns normally, so
// comparing with "" asserts success.
template <typename F>
std::string ErrorOf(F&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

NativeSignal Signal(std::uint32_t argument, std::uint32_t mask = 1) { return {0x82100000, argument, mask}; }

class SignalQueueTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the variant: true for event queries, false for backend markers. The fake
  // queries are handed over to the queue, so a test steers them through control afterwards.
  NativeSignalQueue Make(std::uint64_t capacity) {
    return GetParam() ? NativeSignalQueue::ConstructOnEvents(std::make_unique<FakeEventQueries>(control), capacity)
                      : NativeSignalQueue::ConstructOnBackend(backend, capacity);
  }
  // Sets both fakes, so tests need not know which variant is running. Only work created so far is
  // marked done; a later submission needs another call.
  void CompleteAll() {
    backend.completed_through = backend.markers_created;
    control.done_through = control.created;
  }

  FakeGpuSyncBackend backend;
  FakeQueryControl control;
};

TEST_P(SignalQueueTest, ConstructionRefusesCapacitiesOutsideOneTo4096) {
  const std::string expected =
      GetParam() ? "invalid native signal context/capacity" : "invalid backend signal capacity";
  // The values just outside both ends of the accepted range.
  for (std::uint64_t capacity : {0u, 4097u}) {
    EXPECT_EQ(ErrorOf([&] { Make(capacity); }), expected);
    EXPECT_THROW(Make(capacity), std::invalid_argument);
  }
  EXPECT_EQ(Make(4096).Capacity(), 4096u);
}

TEST_P(SignalQueueTest, CallbacksAndMasksAreChecked) {
  struct Case {
    NativeSignal signal;
    bool accepted;
  };
  // The mask must be nonzero and stay within its low six bits, so 63 passes while 0 and 64 do not.
  // A zero callback is refused even with a good mask.
  const Case cases[] = {
      {{0x82100000, 0, 0}, false}, {{0x82100000, 0, 64}, false}, {{0, 0, 1}, false},
      {{0x82100000, 0, 63}, true}, {{0x82100000, 0, 1}, true},
  };
  NativeSignalQueue queue = Make(16);
  // Moves on by 8 for each row so that ranges never overlap and a refusal can only come from the
  // signal itself.
  std::uint32_t at = 0x1000;
  for (const Case& c : cases) {
    const std::string error = ErrorOf([&] { queue.Capture(at, 8, c.signal); });
    EXPECT_EQ(error, c.accepted ? "" : "invalid native signal callback/CPU mask") << c.signal.cpu_mask;
    at += 8;
  }
  EXPECT_EQ(queue.Count(), 2u);
}

TEST_P(SignalQueueTest, BadRangesAreRefused) {
  NativeSignalQueue queue = Make(16);
  // In turn: an empty range, a start that is not a multiple of 4, a length that is not, and a
  // range whose end, 0x100000004, passes 32 bits.
  for (auto [start, length] : {std::pair{0x1000u, 0u}, {0x1001u, 8u}, {0x1000u, 10u}, {0xFFFFFFFCu, 8u}}) {
    EXPECT_EQ(ErrorOf([&] { queue.Capture(start, length, Signal(1)); }), "invalid native signal command range");
    EXPECT_THROW(queue.SubmitCaptured(start, length), std::invalid_argument);
    EXPECT_THROW(ValidateSignalCommandRange(start, length), std::invalid_argument);
  }
  // Ending exactly at 2^32 is allowed, which is why the returned end has to be 64 bits wide.
  EXPECT_EQ(ValidateSignalCommandRange(0xFFFFFFF8u, 8), std::uint64_t{1} << 32);
  EXPECT_EQ(queue.Count(), 0u);
}

TEST_P(SignalQueueTest, CapacityCountsSignalsUntilAcknowledged) {
  NativeSignalQueue queue = Make(4096);
  for (std::uint32_t i = 0; i < 4096; ++i) queue.Capture(i * 8, 8, Signal(i));
  EXPECT_EQ(queue.SubmitCaptured(0, 4096 * 8), 4096u);
  CompleteAll();
  EXPECT_EQ(queue.CollectCompleted(4096, false).size(), 4096u);
  // All signals have been collected but none acknowledged, so no slot is free. The range starts
  // beyond the 0x8000 bytes used above, which rules out an overlap as the cause.
  EXPECT_EQ(ErrorOf([&] { queue.Capture(0x10000, 8, Signal(0)); }), "native signal queue capacity exceeded");
  queue.Acknowledge(1);
  queue.Capture(0x10000, 8, Signal(0));
  EXPECT_EQ(queue.Count(), 4096u);
}

TEST_P(SignalQueueTest, ABatchIsOrderedByCommandStart) {
  NativeSignalQueue queue = Make(16);
  queue.Capture(0x2000, 8, Signal(2));
  queue.Capture(0x1000, 8, Signal(1));
  // 0x1004 falls inside the range 0x1000 to 0x1008 that still waits for submission.
  EXPECT_EQ(ErrorOf([&] { queue.Capture(0x1004, 8, Signal(9)); }),
            "unsubmitted native signal command storage overwritten");
  // Covers 0x1000 up to 0x2008, the end of the later capture. The signals were captured in
  // reverse, so the order collected below has to come from their command addresses.
  EXPECT_EQ(queue.SubmitCaptured(0x1000, 0x1008), 2u);
  EXPECT_EQ(queue.CapturedCount(), 0u);
  CompleteAll();
  EXPECT_EQ(queue.CollectCompleted(8, true), (std::vector<NativeSignal>{Signal(1), Signal(2)}));
}

TEST_P(SignalQueueTest, ASplitSubmissionChangesNothing) {
  NativeSignalQueue queue = Make(16);
  queue.Capture(0x1004, 8, Signal(1));
  // The submission ends at 0x1008, in the middle of a capture that runs to 0x100C. It must fail
  // before anything moves, so that the wider submission below can still take the signal.
  EXPECT_EQ(ErrorOf([&] { queue.SubmitCaptured(0x1000, 8); }), "native submission splits a captured signal");
  EXPECT_EQ(queue.CapturedCount(), 1u);
  EXPECT_EQ(queue.BatchCount(), 0u);
  // Covering no captured signal is not an error; it submits nothing and returns 0.
  EXPECT_EQ(queue.SubmitCaptured(0x3000, 8), 0u);
  EXPECT_EQ(queue.SubmitCaptured(0x1000, 0x10), 1u);
}

TEST_P(SignalQueueTest, CollectingOneAtATimeKeepsTheRestOfTheBatch) {
  NativeSignalQueue queue = Make(16);
  for (std::uint32_t i = 0; i < 3; ++i) queue.Capture(0x1000 + i * 8, 8, Signal(i));
  queue.SubmitCaptured(0x1000, 0x18);
  EXPECT_TRUE(queue.CollectCompleted(1, false).empty());
  CompleteAll();
  EXPECT_EQ(queue.CollectCompleted(1, false), (std::vector<NativeSignal>{Signal(0)}));
  EXPECT_EQ(queue.BatchCount(), 1u);
  // Unacknowledged, the same signal comes back.
  EXPECT_EQ(queue.CollectCompleted(1, false), (std::vector<NativeSignal>{Signal(0)}));
  queue.Acknowledge(1);
  EXPECT_EQ(queue.CollectCompleted(1, false), (std::vector<NativeSignal>{Signal(1)}));
  queue.Acknowledge(1);
  EXPECT_EQ(queue.CollectCompleted(1, false), (std::vector<NativeSignal>{Signal(2)}));
  // The batch goes away once its last signal is handed out, before that signal is acknowledged.
  EXPECT_EQ(queue.BatchCount(), 0u);
}

TEST_P(SignalQueueTest, AcknowledgingMoreThanCompletedIsRefused) {
  NativeSignalQueue queue = Make(16);
  queue.Acknowledge(0);
  EXPECT_EQ(ErrorOf([&] { queue.Acknowledge(1); }), "native signal acknowledgement exceeds completed work");
  queue.Capture(0x1000, 8, Signal(1));
  queue.SubmitCaptured(0x1000, 8);
  // Submitted work that has not completed cannot be acknowledged, and the attempt leaves the count
  // alone.
  EXPECT_THROW(queue.Acknowledge(1), std::runtime_error);
  EXPECT_EQ(queue.Count(), 1u);
}

TEST_P(SignalQueueTest, AFailedCompletionObjectLeavesTheQueueAsItWas) {
  NativeSignalQueue queue = Make(16);
  queue.Capture(0x1000, 8, Signal(1));
  // Both fakes are told to fail, though a run uses only one of them.
  backend.fail_completions = true;
  control.creations_before_failure = 0;
  EXPECT_THROW(queue.SubmitCaptured(0x1000, 8), std::runtime_error);
  // The signal is still captured and no batch exists, so the submission can be tried again.
  EXPECT_EQ(queue.CapturedCount(), 1u);
  EXPECT_EQ(queue.BatchCount(), 0u);
  if (GetParam()) {
    EXPECT_EQ(ErrorOf([&] { queue.SubmitCaptured(0x1000, 8); }), "native signal query creation failed");
  }
}

TEST_P(SignalQueueTest, ACompletionTestFailureIsReportedOnlyWithNothingCompleted) {
  NativeSignalQueue queue = Make(16);
  queue.Capture(0x1000, 8, Signal(1));
  queue.SubmitCaptured(0x1000, 8);
  queue.Capture(0x2000, 8, Signal(2));
  queue.SubmitCaptured(0x2000, 8);
  // Completes the first of the two batches and leaves the second pending.
  backend.completed_through = 1;
  control.done_through = 1;
  EXPECT_EQ(queue.CollectCompleted(1, false).size(), 1u);
  backend.fail_complete_checks = true;
  control.fail_reads = true;
  // Signal 1 was found complete earlier and is still unacknowledged, so it is returned and the
  // failing check on the second batch stays hidden. Once it is acknowledged there is nothing to
  // return, and the same failure is thrown.
  EXPECT_EQ(queue.CollectCompleted(2, false), (std::vector<NativeSignal>{Signal(1)}));
  queue.Acknowledge(1);
  EXPECT_THROW(queue.CollectCompleted(2, false), std::runtime_error);
  if (GetParam()) {
    EXPECT_EQ(ErrorOf([&] { queue.CollectCompleted(2, false); }), "native signal completion query failed");
  }
}

// Names the two runs by variant, so a failing test shows which kind of queue broke.
INSTANTIATE_TEST_SUITE_P(Variants, SignalQueueTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("EventQueries") : std::string("BackendMarkers");
});

TEST(SignalQueueFactoryTest, MakesAQueueOf4096) {
  FakeGpuSyncBackend backend;
  EXPECT_EQ(MakeNativeSignalQueueOnBackend(backend)->Capacity(), 4096u);
}

}  // namespace
}  // namespace qel::native

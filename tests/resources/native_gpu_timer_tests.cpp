/*
 * Checks the GPU span timer's state rules against fakes, running most cases on both of its
 * variants: one built on a back end and recorder, one on a set of context queries. A span goes
 * from BeginSpan through an optional MarkMiddle to EndSpan, then stays pending until Collect finds
 * its queries finished. Present profiling drives the same spans in a chain, where the end of one
 * present opens the span of the next. Misuse is recognised by the exact exception text.
 */
#include "native_graphics/resources/native_gpu_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "test_support/fake_gpu_sync.h"

namespace qel::native {
namespace {

using testing::FakeGpuSyncBackend;
using testing::FakeQueryControl;
using testing::FakeTimerQueries;
using testing::FakeTimingRecorder;

// Gives an empty string when nothing is thrown, so a comparison with an expected message also
// fails if the call was wrongly accepted.
template <typename F>
std::string ErrorOf(F&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// The parameter picks the variant: true for context queries, false for the back end. Both sets of
// fakes exist in either case, so a test can configure both without asking which one is in use.
class GpuTimerTest : public ::testing::TestWithParam<bool> {
 protected:
  NativeGpuTimer Make(std::uint64_t capacity) {
    if (GetParam()) return NativeGpuTimer::ConstructOnQueries(std::make_unique<FakeTimerQueries>(control), capacity);
    // The recorder is handed over as a callback that captures the fixture, so the timer must not
    // outlive the test.
    return NativeGpuTimer::ConstructOnBackend(
        backend, [this]() -> NativeBackendRecorder& { return recorder; }, capacity);
  }
  void SetReady(bool ready) {
    backend.queries_ready = ready;
    // All ones marks every query as finished; zero holds them back.
    control.done_through = ready ? ~std::uint64_t{0} : 0;
  }

  FakeGpuSyncBackend backend;
  // Declared after the back end because it is constructed from it, and members are initialised in
  // declaration order.
  FakeTimingRecorder recorder{backend};
  FakeQueryControl control;
};

TEST_P(GpuTimerTest, ASpanWithAMiddleReadsBackOrdered) {
  NativeGpuTimer timer = Make(4);
  SetReady(false);
  timer.BeginSpan(42);
  timer.MarkMiddle();
  // The refused calls must leave the open span as it was: it still ends normally and reads back as
  // frame 42.
  EXPECT_EQ(ErrorOf([&] { timer.MarkMiddle(); }), "native GPU middle marker requires an unmarked active span");
  EXPECT_EQ(ErrorOf([&] { timer.BeginSpan(43); }), "nested native GPU timing span");
  timer.EndSpan();
  EXPECT_EQ(ErrorOf([&] { timer.EndSpan(); }), "native GPU timing end without begin");
  // An unfinished span is not consumed by Collect; it stays pending for a later call.
  EXPECT_FALSE(timer.Collect(false).present);
  EXPECT_EQ(timer.PendingCount(), 1u);
  SetReady(true);
  const NativeGpuSpanResult result = timer.Collect(false);
  ASSERT_TRUE(result.present);
  EXPECT_EQ(result.frame, 42u);
  EXPECT_TRUE(result.ordered);
  EXPECT_TRUE(result.has_middle);
  EXPECT_LT(result.begin_ticks, result.middle_ticks);
  EXPECT_LT(result.middle_ticks, result.end_ticks);
  EXPECT_EQ(result.ticks_per_second, 1'000'000u);
  EXPECT_EQ(timer.PendingCount(), 0u);
  EXPECT_FALSE(timer.Collect(false).present);
}

TEST_P(GpuTimerTest, CapacityLimitsUnreadSpans) {
  NativeGpuTimer timer = Make(2);
  SetReady(false);
  for (int i = 0; i < 2; ++i) {
    timer.BeginSpan(i);
    timer.EndSpan();
  }
  // Ended spans that nobody has read still occupy capacity. Collecting frame 0 frees one of the
  // two places, after which frame 2 can begin.
  EXPECT_EQ(ErrorOf([&] { timer.BeginSpan(2); }), "native GPU timing capacity exceeded");
  SetReady(true);
  EXPECT_EQ(timer.Collect(false).frame, 0u);
  timer.BeginSpan(2);
  EXPECT_TRUE(timer.Active());
}

TEST_P(GpuTimerTest, PresentProfilingChainsSpans) {
  NativeGpuTimer timer = Make(8);
  timer.BeginPresentProfiling(7);
  EXPECT_EQ(ErrorOf([&] { timer.BeginPresentProfiling(7); }), "native present profiling start out of sequence");
  EXPECT_EQ(ErrorOf([&] { timer.EndPresentProfiling(9); }), "native present profiling end out of sequence");
  // Closes the span of 7 and opens that of 9 in one step; presents advance by two here.
  timer.EndPresentProfiling(7);
  // The end begins the next present's span; its start marks the middle.
  timer.BeginPresentProfiling(9);
  // The start for 9 has already set this span's middle, so a second marker is refused.
  EXPECT_EQ(ErrorOf([&] { timer.MarkMiddle(); }), "native GPU middle marker requires an unmarked active span");
  timer.EndPresentProfiling(9);
  // Ending 9 opened the span for 11, so a start for 13 skips one.
  EXPECT_EQ(ErrorOf([&] { timer.BeginPresentProfiling(13); }), "native present profiling start out of sequence");
  SetReady(true);
  const NativeGpuSpanResult first = timer.Collect(false);
  EXPECT_EQ(first.frame, 7u);
  // The first span was opened by its own start, not by an earlier end, so it has no middle.
  EXPECT_FALSE(first.has_middle);
  const NativeGpuSpanResult second = timer.Collect(false);
  EXPECT_EQ(second.frame, 9u);
  EXPECT_TRUE(second.has_middle);
  EXPECT_TRUE(second.ordered);
  // The span opened for 11 is still running after both finished ones are read.
  EXPECT_TRUE(timer.Active());
}

TEST_P(GpuTimerTest, BeginningForElevenAfterSevenIsRefused) {
  NativeGpuTimer timer = Make(8);
  timer.BeginPresentProfiling(7);
  timer.EndPresentProfiling(7);
  EXPECT_EQ(ErrorOf([&] { timer.BeginPresentProfiling(11); }), "native present profiling start out of sequence");
  // The refused 11 must not move the chain on: 9 is still the next start accepted.
  timer.BeginPresentProfiling(9);
}

TEST_P(GpuTimerTest, AFailedQueryCreationStartsNoSpan) {
  NativeGpuTimer timer = Make(8);
  backend.fail_queries = true;
  // Two queries are created before the third fails, so this variant has a partly built span to
  // discard. A value of -1 turns the failure off.
  control.creations_before_failure = 2;
  EXPECT_EQ(ErrorOf([&] { timer.BeginSpan(1); }), "native GPU timer query creation failed");
  EXPECT_FALSE(timer.Active());
  backend.fail_queries = false;
  control.creations_before_failure = -1;
  timer.BeginSpan(1);
  backend.fail_queries = true;
  control.creations_before_failure = 0;
  // The middle query is created on demand, so it can fail inside a span that began well; that span
  // stays active.
  EXPECT_EQ(ErrorOf([&] { timer.MarkMiddle(); }), "native GPU middle query creation failed");
  EXPECT_TRUE(timer.Active());
}

TEST_P(GpuTimerTest, AnAbandonedSpanNeverBecomesPending) {
  NativeGpuTimer timer = Make(8);
  timer.BeginSpan(1);
  timer.AbandonActiveSpan();
  EXPECT_FALSE(timer.Active());
  EXPECT_EQ(timer.PendingCount(), 0u);
  // Abandoning clears the active state, so the next begin is not taken for a nested one.
  timer.BeginSpan(2);
}

INSTANTIATE_TEST_SUITE_P(Variants, GpuTimerTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("ContextQueries") : std::string("Backend");
});

TEST(GpuTimerQueriesTest, ADisjointIntervalGivesAnUnorderedResultAndLeavesPending) {
  FakeQueryControl control;
  NativeGpuTimer timer = NativeGpuTimer::ConstructOnQueries(std::make_unique<FakeTimerQueries>(control), 4);
  timer.BeginSpan(5);
  timer.EndSpan();
  control.done_through = ~std::uint64_t{0};
  control.disjoint = true;
  const NativeGpuSpanResult result = timer.Collect(true);
  ASSERT_TRUE(result.present);
  // A disjoint interval has no usable ticks, so they come back as zero with ordered false. The
  // span still counts as read, and its queries are released while the timer lives on.
  EXPECT_EQ(result.begin_ticks, 0u);
  EXPECT_EQ(result.end_ticks, 0u);
  EXPECT_FALSE(result.ordered);
  EXPECT_EQ(timer.PendingCount(), 0u);
  EXPECT_EQ(control.live, 0u);
}

TEST(GpuTimerQueriesTest, ReadFailuresAreReported) {
  FakeQueryControl control;
  NativeGpuTimer timer = NativeGpuTimer::ConstructOnQueries(std::make_unique<FakeTimerQueries>(control), 4);
  timer.BeginSpan(5);
  timer.EndSpan();
  control.fail_reads = true;
  EXPECT_EQ(ErrorOf([&] { timer.Collect(false); }), "native GPU timer domain query failed");
  // A failed read throws without dropping the span.
  EXPECT_EQ(timer.PendingCount(), 1u);
}

TEST(GpuTimerConstructionTest, RefusesBadArguments) {
  FakeGpuSyncBackend backend;
  FakeTimingRecorder recorder(backend);
  const NativeRecorderSource source = [&]() -> NativeBackendRecorder& { return recorder; };
  EXPECT_THROW(NativeGpuTimer::ConstructOnBackend(backend, source, 0), std::invalid_argument);
  EXPECT_THROW(NativeGpuTimer::ConstructOnBackend(backend, source, 4097), std::invalid_argument);
  EXPECT_THROW(NativeGpuTimer::ConstructOnBackend(backend, nullptr, 4), std::invalid_argument);
  // Set only now, so that the three refusals above come from their own arguments.
  backend.frequency = 0;
  EXPECT_EQ(ErrorOf([&] { NativeGpuTimer::ConstructOnBackend(backend, source, 4); }), "invalid backend GPU timer");
  FakeQueryControl control;
  EXPECT_EQ(ErrorOf([&] { NativeGpuTimer::ConstructOnQueries(std::make_unique<FakeTimerQueries>(control), 0); }),
            "invalid native GPU timer context/capacity");
}

}  // namespace
}  // namespace qel::native

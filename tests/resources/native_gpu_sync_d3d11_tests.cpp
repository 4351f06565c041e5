// The Direct3D 11 variants of the completion queue, the signal queue and
// the GPU timer on the real device; one device serves the whole suite.

#include <gtest/gtest.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "d3d11/native_d3d11_test_device.h"
#include "native_graphics/resources/native_completion_queue.h"
#include "native_graphics/resources/native_gpu_pass_timings.h"
#include "native_graphics/resources/native_gpu_timer.h"
#include "native_graphics/resources/native_signal_queue.h"

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

// Deadlines are absolute nanoseconds on the wait clock. The seconds are widened first, since 10 *
// 1,000,000,000 does not fit in 32 bits.
std::int64_t SecondsFromNow(int seconds) { return SteadyWaitClock().now() + std::int64_t{seconds} * 1'000'000'000; }

// Holds the one device that the tests share. State left on its context therefore carries over from
// test to test, while each test builds its own queue or timer on top.
class GpuSyncD3D11Test : public ::testing::Test {
 protected:
  // The fixture takes ownership out of the smart pointer here, and TearDownTestSuite must delete
  // it.
  static void SetUpTestSuite() { backend_ = test::MakeTestBackend().release(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  static ID3D11Device* Device() { return backend_->device(); }
  static ID3D11DeviceContext* Context() { return backend_->context(); }
  // Supplies a context of the wrong kind: the queues and the timer accept the immediate context
  // and refuse a deferred one.
  static ComPtr<ID3D11DeviceContext> Deferred() {
    ComPtr<ID3D11DeviceContext> deferred;
    if (FAILED(Device()->CreateDeferredContext(0, &deferred))) throw std::runtime_error("no deferred context");
    return deferred;
  }
  // Some GPU work for the queries to follow.
  static void Clear() {
    NativeBackendTextureDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.format = 28;
    desc.render_target = true;
    std::unique_ptr<NativeBackendRenderTarget> target = backend_->CreateRenderTarget(desc);
    // The recorder is used between BeginFrame and Submit, and the target stays alive until the
    // work has been submitted.
    backend_->BeginFrame();
    backend_->Recorder(0).ClearColor(*target, {0.25f, 0.5f, 0.75f, 1.0f});
    backend_->Submit();
  }

  static D3D11Backend* backend_;
};
D3D11Backend* GpuSyncD3D11Test::backend_ = nullptr;

TEST_F(GpuSyncD3D11Test, ContextsAndCapacitiesAreChecked) {
  EXPECT_EQ(NativeCompletionQueue::ConstructOnContext(Device(), Context(), 4096).Capacity(), 4096u);
  const ComPtr<ID3D11DeviceContext> deferred = Deferred();
  // The first two pairs have a good context and a capacity just outside 1 to 4096. The third has a
  // good capacity, so its refusal can come only from the deferred context.
  for (auto [context, capacity] :
       {std::pair{Context(), std::uint64_t{0}}, {Context(), std::uint64_t{4097}}, {deferred.Get(), std::uint64_t{4}}}) {
    EXPECT_EQ(test::ErrorOf([&] { NativeCompletionQueue::ConstructOnContext(Device(), context, capacity); }),
              "invalid native completion queue context/capacity");
    EXPECT_THROW(NativeSignalQueue::ConstructOnContext(Device(), context, capacity), std::invalid_argument);
    EXPECT_EQ(test::ErrorOf([&] { NativeGpuTimer::ConstructOnContext(Device(), context, capacity); }),
              "invalid native GPU timer context/capacity");
  }
  EXPECT_EQ(MakeNativeSignalQueueOnContext(Device(), Context())->Capacity(), 4096u);
}

TEST_F(GpuSyncD3D11Test, PushedAndCapturedFencesComplete) {
  NativeCompletionQueue queue = NativeCompletionQueue::ConstructOnContext(Device(), Context(), 4096);
  Clear();
  // A pushed fence is in flight at once, while a captured one waits until a submission covers its
  // storage. Polling therefore leaves one unsubmitted entry.
  queue.Push(2, 20);
  queue.CaptureFence(0x1000, 8, 4, 40);
  queue.Poll(false);
  EXPECT_EQ(queue.CountUnsubmitted(), 1u);
  Clear();
  // The range 0x1000 to 0x100F contains the fence's eight bytes at 0x1000 to 0x1007, so one
  // capture is released.
  EXPECT_EQ(queue.SubmitCaptured(0x1000, 0x10), 1u);
  EXPECT_EQ(queue.WaitFor(4, 4, SecondsFromNow(10)), 0);
  EXPECT_EQ(queue.LastCompleted(), (NativeFenceSequence{4, true}));
  EXPECT_EQ(queue.LastCompletedValue(), (NativeFenceSequence{40, true}));
  EXPECT_EQ(queue.Size(), 0u);
  // Sequence 8 was never queued, so the wait gives 2 instead of using up its ten seconds.
  EXPECT_EQ(queue.WaitFor(8, 8, SecondsFromNow(10)), 2);
}

// The queue's rules with real event queries (the fake-backed cases cover
// the outcomes that need a GPU that does not finish).
TEST_F(GpuSyncD3D11Test, TheCompletionRulesHoldOnTheDevice) {
  NativeCompletionQueue full = NativeCompletionQueue::ConstructOnContext(Device(), Context(), 4096);
  for (std::uint32_t i = 0; i < 4096; ++i) full.Push(0xFFFFFFFFu + 2 * i, i);  // wraps past 0 at the second
  // The sequence goes on in the same steps of two, so capacity is the one reason left to refuse
  // the 4097th entry.
  EXPECT_EQ(test::ErrorOf([&] { full.Push(0xFFFFFFFFu + 2 * 4096, 0); }), "native completion queue capacity exceeded");

  NativeCompletionQueue queue = NativeCompletionQueue::ConstructOnContext(Device(), Context(), 16);
  queue.Push(0xFFFFFFFFu, 0);
  // A step of one after 0xFFFFFFFF is refused, although the step of two to 1, which also wraps, is
  // accepted below.
  EXPECT_EQ(test::ErrorOf([&] { queue.Push(0, 0); }), "native completion fence sequence changed without reset");
  queue.CaptureFence(0x1000, 8, 1, 0);
  // Eight bytes at 0x1004 overlap the waiting fence at 0x1000 to 0x1007. The refusal leaves
  // sequence 3 free for the next capture.
  EXPECT_EQ(test::ErrorOf([&] { queue.CaptureFence(0x1004, 8, 3, 0); }),
            "unsubmitted native fence storage overwritten");
  queue.CaptureFence(0x100C, 8, 3, 0);
  // The submission ends at 0x100F but the second fence covers 0x100C to 0x1013. Nothing is
  // released, not even the first fence, which lies wholly inside; the count of two below shows it.
  EXPECT_EQ(test::ErrorOf([&] { queue.SubmitCaptured(0x1000, 0x10); }), "native submission splits a captured fence");
  EXPECT_EQ(queue.SubmitCaptured(0x2000, 0x10), 0u);
  EXPECT_EQ(queue.CountUnsubmitted(), 2u);
  // The unsubmitted capture at 0x1000 holds back everything after it.
  EXPECT_EQ(queue.WaitFor(0xFFFFFFFFu, 0xFFFFFFFFu, SecondsFromNow(10)), 0);
  EXPECT_EQ(queue.WaitFor(3, 0, 0), 0);
  // Fence 3 is still unsubmitted, so waiting could not finish it and the result is 2.
  EXPECT_EQ(queue.WaitFor(3, 3, SecondsFromNow(10)), 2);
  auto cancel = std::make_shared<std::atomic<std::uint32_t>>(1u);
  queue.Push(5, 0);
  // The cancel flag is already set, which gives 4 well before the deadline.
  EXPECT_EQ(queue.WaitFor(5, 5, SecondsFromNow(10), cancel), 4);
  EXPECT_EQ(queue.Poll(true), (NativeFenceSequence{0xFFFFFFFFu, true}));
  // The longer range reaches 0x101F and covers both captures, so 1, 3 and the pushed 5 behind them
  // can now complete.
  EXPECT_EQ(queue.SubmitCaptured(0x1000, 0x20), 2u);
  EXPECT_EQ(queue.WaitFor(5, 5, SecondsFromNow(10)), 0);
  EXPECT_EQ(queue.Size(), 0u);
}

TEST_F(GpuSyncD3D11Test, SignalsCompleteInBatches) {
  NativeSignalQueue queue = NativeSignalQueue::ConstructOnContext(Device(), Context(), 16);
  queue.Capture(0x2000, 12, {0x82100000, 2, 1});
  queue.Capture(0x1000, 12, {0x82100000, 1, 63});
  Clear();
  // The range runs from 0x1000 to 0x200F and so includes both twelve-byte captures.
  EXPECT_EQ(queue.SubmitCaptured(0x1000, 0x1010), 2u);
  std::vector<NativeSignal> collected;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each turn replaces the previous batch, so the loop ends early only when one call returns both
  // signals. Collected signals stay queued until Acknowledge.
  while (collected.size() < 2 && std::chrono::steady_clock::now() < deadline)
    collected = queue.CollectCompleted(2, true);
  ASSERT_EQ(collected.size(), 2u);
  // The signal at the lower address comes first although it was captured second.
  EXPECT_EQ(collected[0].argument, 1u);
  EXPECT_EQ(collected[1].argument, 2u);
  queue.Acknowledge(2);
  EXPECT_EQ(queue.Count(), 0u);
}

TEST_F(GpuSyncD3D11Test, ASpanAroundAClearHasOrderedTicks) {
  // A device that cannot create this query cannot run the timer, so the test is skipped rather
  // than failed.
  D3D11_QUERY_DESC probe{};
  probe.Query = D3D11_QUERY_TIMESTAMP_DISJOINT;
  ComPtr<ID3D11Query> query;
  if (FAILED(Device()->CreateQuery(&probe, &query))) GTEST_SKIP() << "the device makes no timestamp-disjoint queries";
  NativeGpuTimer timer = NativeGpuTimer::ConstructOnContext(Device(), Context(), 4);
  timer.BeginSpan(3);
  Clear();
  timer.MarkMiddle();
  Clear();
  timer.EndSpan();
  NativeGpuSpanResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!result.present && std::chrono::steady_clock::now() < deadline) result = timer.Collect(true);
  ASSERT_TRUE(result.present);
  EXPECT_EQ(result.frame, 3u);
  EXPECT_TRUE(result.ordered) << result.begin_ticks << " " << result.middle_ticks << " " << result.end_ticks;
  EXPECT_TRUE(result.has_middle);
  EXPECT_GT(result.ticks_per_second, 0u);
  // Equality is allowed because two stamps may fall on the same tick.
  EXPECT_LE(result.begin_ticks, result.end_ticks);
}

TEST_F(GpuSyncD3D11Test, TheDirect3D11BackEndSwitchesPassTimingsOff) {
  NativeGpuPassTimings timings({8, 64, 600});
  backend_->BeginFrame();
  // Refusal here must not disturb the back end's own frame: EndFrame is still accepted and the
  // submission goes ahead.
  EXPECT_FALSE(timings.BeginFrame(*backend_, backend_->Recorder(0)));
  EXPECT_EQ(timings.BeginPass("clear", backend_->Recorder(0)), -1);
  timings.EndFrame(backend_->Recorder(0));
  backend_->Submit();
  EXPECT_TRUE(timings.Unavailable());
}

}  // namespace
}  // namespace qel::native

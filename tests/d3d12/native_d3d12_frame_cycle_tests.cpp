/*
 * Runs a back end through BeginFrame, recording and Submit and checks what each step leaves
 * behind. A buffer's state lives in two places: the shared value behind its tracked resource, and
 * the recorder's own tracking, which runs ahead inside a frame and is carried over at Submit.
 * Initial contents given to CreateBuffer wait as pending uploads until BeginFrame records them.
 * Buffers may be destroyed on another thread, and a failure on that path is kept and raised by
 * later frame calls.
 */
#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"

#include "d3d12/d3d12_backend_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qel::native {
namespace {

using test::ErrorOf;
using test::MakeTestBackend;

constexpr std::uint32_t kVertex = D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
constexpr std::uint32_t kCopyDest = D3D12_RESOURCE_STATE_COPY_DEST;
constexpr std::uint32_t kCopySource = D3D12_RESOURCE_STATE_COPY_SOURCE;

// The cast is unchecked; it holds because the buffers passed in come from a D3D12 back end.
D3D12Buffer& Own(std::unique_ptr<NativeBackendBuffer>& buffer) { return static_cast<D3D12Buffer&>(*buffer); }

TEST(D3D12FrameCycleTest, LaterRecordersStartFromTheStateEarlierOnesLeft) {
  NativeD3D12Options options = test::SmallBackendOptions();
  options.recorders = 2;
  auto backend = MakeTestBackend(options);
  auto buffer = backend->CreateBuffer({256, true, false, false, false}, {});
  const TrackedResource& tracked = Own(buffer).Tracked();
  backend->BeginFrame();
  // Recorder 1 is used first, but the end state must follow the recorder index: recorder 0 leaves
  // kCopyDest, then recorder 1 leaves kVertex. Going by call order would end in kCopyDest.
  backend->DeviceRecorder(1).RequireState(tracked, kVertex);
  backend->DeviceRecorder(0).RequireState(tracked, kCopyDest);
  // A first use is only noted by the recorder; the shared state stays at 0 until Submit joins the
  // recorders.
  EXPECT_EQ(*tracked.state, 0u);
  backend->Submit();
  EXPECT_EQ(*tracked.state, kVertex);
  backend->DeviceObject().WaitIdle();
  EXPECT_TRUE(backend->ValidationMessages().empty());
}

TEST(D3D12FrameCycleTest, KnownResourcesChangeStateAtOnceAndOnlyInsideAFrame) {
  auto backend = MakeTestBackend();
  auto buffer = backend->CreateBuffer({256, true, false, false, false}, {});
  const TrackedResource& tracked = Own(buffer).Tracked();
  D3D12RecorderBase& recorder = backend->DeviceRecorder(0);
  backend->BeginFrame();
  recorder.RequireState(tracked, kCopyDest);
  recorder.RequireState(tracked, kCopySource);
  EXPECT_EQ(recorder.Tracking().LastState(tracked.state.get()), kCopySource);
  backend->Submit();
  EXPECT_EQ(*tracked.state, kCopySource);
  EXPECT_EQ(recorder.Tracking().Size(), 0u);
  // Outside a frame a first use records nothing; a change would need a list.
  recorder.RequireState(tracked, kVertex);
  // The call above left kVertex as the known state, so this one needs a real transition and with
  // it an open list.
  EXPECT_EQ(ErrorOf([&] { recorder.RequireState(tracked, kCopyDest); }), "the D3D12 recorder is not inside a frame");
  EXPECT_EQ(ErrorOf([&] { recorder.OpenCommandList(); }), "the D3D12 recorder is not inside a frame");
}

TEST(D3D12FrameCycleTest, BeginFrameResetsEveryRecorder) {
  auto backend = MakeTestBackend();
  auto& recorder = static_cast<test::TrackingOnlyRecorder&>(backend->DeviceRecorder(0));
  backend->BeginFrame();
  backend->Submit();
  backend->BeginFrame();
  EXPECT_EQ(recorder.resets, 2);
  backend->Submit();
}

// Uploads that do not fit the recorder's ring in one frame: the ones that fit
// are submitted once, the one that failed and those after it stay pending.
TEST(D3D12FrameCycleTest, APendingUploadThatFailsIsRetriedAndNoneIsAppliedTwice) {
  NativeD3D12Options options = test::SmallBackendOptions();
  // Four uploads of 24 KiB meet a 64 KiB ring: two take 48 KiB, and a third would bring it to 72
  // KiB, so two stay pending.
  options.upload_bytes = 64 * 1024;
  options.buffer_pool_heap_bytes = 0;
  auto backend = MakeTestBackend(options);
  std::vector<std::vector<std::uint8_t>> contents;
  std::vector<std::unique_ptr<NativeBackendBuffer>> buffers;
  for (std::uint8_t i = 0; i < 4; ++i) {
    contents.push_back(test::Pattern(24 * 1024, static_cast<std::uint8_t>(10 * i)));
    buffers.push_back(backend->CreateBuffer({24 * 1024, true, false, false, false}, contents.back()));
  }
  const std::string error = ErrorOf([&] { backend->BeginFrame(); });
  EXPECT_NE(error.find("D3D12 upload ring"), std::string::npos) << error;
  // The failed call leaves no frame open, so BeginFrame may be called again, yet it counts as a
  // frame because the two uploads that fit were submitted.
  EXPECT_FALSE(backend->FrameOpen());
  EXPECT_EQ(backend->Statistics().frames, 1u);
  EXPECT_EQ(backend->PendingBufferUploads(), 2u);
  backend->BeginFrame();
  EXPECT_EQ(backend->PendingBufferUploads(), 0u);
  backend->Submit();
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    D3D12Buffer& own = Own(buffers[i]);
    EXPECT_EQ(test::ReadBack(*backend, own.Resource(), own.Tracked().state, 0, 24 * 1024), contents[i]) << i;
  }
}

TEST(D3D12FrameCycleTest, ABufferDestroyedBeforeTheFrameIsNeverUploaded) {
  auto backend = MakeTestBackend();
  const std::vector<std::uint8_t> bytes = test::Pattern(64, 1);
  auto buffer = backend->CreateBuffer({64, true, false, false, false}, bytes);
  // The join completes the destruction before BeginFrame, so the pending upload has to be
  // withdrawn from a thread that does not run the frames.
  std::thread([&] { buffer.reset(); }).join();
  backend->BeginFrame();
  EXPECT_EQ(backend->DeviceRecorder(0).Tracking().Size(), 0u);
  EXPECT_EQ(backend->PendingBufferUploads(), 0u);
  backend->Submit();
}

class FakeParallelRecorder final : public D3D12ParallelRecorder {
 public:
  FakeParallelRecorder(D3D12RecorderBase& first, std::function<void(bool)> flush)
      : first_(first), flush_(std::move(flush)) {}
  NativeBackendRecorder& Recorder() override { return first_; }
  void BeginFrame() override { ++begins; }
  void Flush(bool reopen) override { flush_(reopen); }
  // Counts before it throws, so a call that failed can be told from no call at all.
  void Forget(const void*) override {
    ++forgotten;
    throw std::runtime_error("forget failed");
  }
  void FillStatistics(NativeBackendStatistics& statistics) const override { statistics.draws = 7; }
  int begins = 0;
  int forgotten = 0;

 private:
  D3D12RecorderBase& first_;
  std::function<void(bool)> flush_;
};

TEST(D3D12FrameCycleTest, ADestructionCallbackFailureIsRethrownByEveryLaterFrameCall) {
  NativeD3D12Options options = test::SmallBackendOptions();
  options.geometry_workers = 1;
  D3D12BackendParts parts = test::TrackingOnlyParts();
  FakeParallelRecorder* fake = nullptr;
  parts.parallel_recorder = [&fake](std::span<D3D12RecorderBase* const> recorders, std::function<void(bool)> flush,
                                    std::uint32_t, D3D12ParallelFailureSink) {
    auto made = std::make_unique<FakeParallelRecorder>(*recorders[0], std::move(flush));
    // The back end owns the recorder; this pointer is good for as long as backend lives.
    fake = made.get();
    return made;
  };
  auto backend = std::make_unique<D3D12Backend>(options, std::move(parts));
  EXPECT_EQ(backend->DeviceRecorderCount(), 2u);
  EXPECT_EQ(backend->RecorderCount(), 1u);
  EXPECT_FALSE(backend->HasParallelRecorders());
  EXPECT_EQ(backend->Statistics().draws, 7u);
  backend->BeginFrame();
  EXPECT_EQ(fake->begins, 1);
  EXPECT_EQ(ErrorOf([&] { backend->Recorder(1); }), "the draw-packet recorder is owned by one producer");
  backend->Submit();
  auto buffer = backend->CreateBuffer({64, true, false, false, false}, {});
  // An exception leaving the thread function would end the process, so the failure has to be held
  // back and raised by a later call.
  std::thread([&] { buffer.reset(); }).join();
  EXPECT_EQ(fake->forgotten, 1);
  // Asked twice because raising the stored failure must not clear it.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ErrorOf([&] { backend->BeginFrame(); }), "forget failed");
  EXPECT_EQ(ErrorOf([&] { backend->Recorder(0); }), "forget failed");
  auto second = backend->CreateBuffer({64, true, false, false, false}, {});
  second.reset();
  // Once a failure is stored, a further destruction no longer reaches Forget, so the count stays
  // at 1.
  EXPECT_EQ(fake->forgotten, 1);
}

}  // namespace
}  // namespace qel::native

/*
 * Runs the D3D12 device through frames, fences, upload and descriptor slices and deferred releases
 * on the real queue. QueueGate makes the GPU stall on purpose, so the tests can see what the CPU
 * side does while older frames are unfinished. CountedObject reports its final release, which
 * shows when the device drops a deferred object. The usual order is BeginFrame, allocate or
 * record, Submit; WaitIdle then finishes the GPU work, but deferred objects go at a later
 * BeginFrame or at destruction. Debug layer state belongs to the process, so some checks depend on
 * which devices were created earlier.
 */
#include "native_graphics/backend/d3d12/native_d3d12_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

const std::string kDebugLayerAfterDevice =
    "the D3D12 debug layer was asked for after a device already existed; turning it on now would remove that "
    "device, so this one runs without it";
const std::string kDebugLayerMissing = "the D3D12 debug layer was asked for but is not installed on this machine";

// These sizes are the base for the numbers expected below: with one recorder the upload slice is
// the full 65536 bytes, and with two it is 32768.
NativeD3D12Options SmallOptions() {
  NativeD3D12Options options;
  options.upload_bytes = 64 * 1024;
  options.view_descriptors = 1024;
  options.sampler_tables = 16;
  return options;
}

template <typename Call>
std::string ErrorOf(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  // A call that does not throw gives this text, so a comparison with an expected message fails
  // visibly.
  return "no error";
}

// Holds every later piece of queue work until Open: frames then stay in
// flight for as long as a test needs.
class QueueGate {
 public:
  // The fence starts at 0 and the queue waits for 1, so work submitted later stalls on the GPU
  // while the CPU carries on. Create the gate after the device, so that it is destroyed first and
  // the device's own shutdown does not meet a stalled queue.
  explicit QueueGate(NativeD3D12Device& device) {
    EXPECT_HRESULT_SUCCEEDED(device.Device()->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence_)));
    EXPECT_HRESULT_SUCCEEDED(device.Queue()->Wait(fence_.Get(), 1));
  }
  ~QueueGate() {
    // Opening comes first, so the queue runs again even if a test ended early. The join is needed
    // because destroying a joinable std::thread ends the program.
    Open();
    if (opener_.joinable()) opener_.join();
  }
  // Opening twice leaves the fence at 1, so the destructor may repeat a call made by the test or
  // the opener thread.
  void Open() { fence_->Signal(1); }
  // The signal has to come from a second thread: the test's own thread is about to block inside
  // the device. Call this once per gate, since assigning over a joinable thread ends the program.
  void OpenAfter(std::chrono::milliseconds delay) {
    opener_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      Open();
    });
  }

 private:
  ComPtr<ID3D12Fence> fence_;
  std::thread opener_;
};

// Counts its final release; `on_release` runs just before it goes.
class CountedObject final : public IUnknown {
 public:
  // The counter is held by reference, so it must be declared before the device that may still own
  // this object.
  CountedObject(std::atomic<int>& released, std::function<void()> on_release)
      : released_(released), on_release_(std::move(on_release)) {}

  static ComPtr<IUnknown> Make(std::atomic<int>& released, std::function<void()> on_release = {}) {
    // The ComPtr's own AddRef takes the count from 0 to 1.
    return ComPtr<IUnknown>(new CountedObject(released, std::move(on_release)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The object answers to IUnknown alone; for other interfaces it clears the output and refuses,
    // as COM requires.
    if (iid != __uuidof(IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    // The caller receives a reference of its own and has to release it.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the object may be deleted before the return.
    const ULONG left = --references_;
    if (left == 0) {
      // The callback runs before the counter moves and before the delete, so it can still use its
      // captures, and a test that sees the count knows the callback has finished.
      if (on_release_) on_release_();
      released_.fetch_add(1);
      delete this;
    }
    return left;
  }

 private:
  std::atomic<int>& released_;
  std::function<void()> on_release_;
  std::atomic<ULONG> references_{0};
};

TEST(NativeD3D12DeviceTest, CreatesOnTheDefaultAdapterWithClosedLists) {
  NativeD3D12Options options = SmallOptions();
  options.recorders = 3;
  options.view_descriptors = 65536;
  NativeD3D12Device device(options);
  EXPECT_FALSE(device.IsWarp());
  EXPECT_NE(device.VendorId(), 0u);
  EXPECT_FALSE(device.AdapterName().empty());
  EXPECT_EQ(device.RecorderCount(), 3u);
  // 65536 / 3 is 21845 with one view left over. The heap is created with 3 * 21845 = 65535, so the
  // leftover is not allocated.
  EXPECT_EQ(device.ViewDescriptorsPerRecorder(), 21845u);
  EXPECT_EQ(device.ViewHeap()->GetDesc().NumDescriptors, 65535u);
  // 65536 / 3 = 21845 bytes is rounded down to 85 * 256 = 21760.
  EXPECT_EQ(device.UploadSliceBytes(), 21760u);
  EXPECT_EQ(device.FenceValue(), 0u);
  EXPECT_FALSE(device.FrameOpen());
  EXPECT_EQ(device.SamplerCache().TableCount(), 16u);
  // A closed list refuses a second Close.
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Direct3D offers no call that tells whether a list is closed, so the failing Close is the
    // evidence.
    EXPECT_TRUE(FAILED(device.CommandList(i)->Close()));
    EXPECT_TRUE(FAILED(device.PreambleList(i)->Close()));
  }
}

TEST(NativeD3D12DeviceTest, RefusedShapesLeaveTheProcessStateAlone) {
  const NativeD3D12DebugLayerState before = NativeD3D12ProcessDebugLayerStateForTest();
  struct Case {
    std::uint32_t frames;
    std::uint32_t recorders;
    std::uint64_t upload_bytes;
    const char* message;
  };
  const Case cases[] = {
      {0, 1, 1 << 20, "D3D12 needs at least one frame in flight"},
      {3, 0, 1 << 20, "D3D12 needs at least one recorder"},
      {3, 33, 8000, "upload_bytes is too small to split between recorders"},
  };
  for (const Case& c : cases) {
    NativeD3D12Options options = SmallOptions();
    // The layer is asked for on purpose: if the shape were checked after the debug layer decision,
    // a refused device would already have changed the process state compared below.
    options.debug_layer = true;
    options.frames_in_flight = c.frames;
    options.recorders = c.recorders;
    options.upload_bytes = c.upload_bytes;
    EXPECT_EQ(ErrorOf([&] { NativeD3D12Device device(options); }), c.message);
  }
  const NativeD3D12DebugLayerState after = NativeD3D12ProcessDebugLayerStateForTest();
  EXPECT_EQ(after.device_created, before.device_created);
  EXPECT_EQ(after.debug_layer_on, before.debug_layer_on);
}

TEST(NativeD3D12DeviceTest, WarpNeedsTheWarpAdapter) {
  ComPtr<IDXGIFactory4> factory;
  ASSERT_HRESULT_SUCCEEDED(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)));
  ComPtr<IDXGIAdapter1> warp;
  // The result is kept because the device's message must contain the same code.
  const HRESULT result = factory->EnumWarpAdapter(IID_PPV_ARGS(&warp));
  NativeD3D12Options options = SmallOptions();
  options.warp = true;
  if (FAILED(result)) {
    // Wine has no WARP adapter: the enumeration's own failure is the answer.
    char expected[80];
    std::snprintf(expected, sizeof(expected), "D3D12 WARP adapter enumeration failed: 0x%08lx",
                  static_cast<unsigned long>(result));
    EXPECT_EQ(ErrorOf([&] { NativeD3D12Device device(options); }), expected);
  } else {
    NativeD3D12Device device(options);
    EXPECT_TRUE(device.IsWarp());
  }
}

TEST(NativeD3D12DeviceTest, DebugLayerRequestsBecomeNotesReportedOnce) {
  ComPtr<ID3D12Debug> debug;
  const bool installed = SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(&debug)));
  debug.Reset();
  // Other tests in this process may have created devices first, so the checks below depend on the
  // state found here.
  const NativeD3D12DebugLayerState before = NativeD3D12ProcessDebugLayerStateForTest();

  NativeD3D12Options plain = SmallOptions();
  NativeD3D12Device first(plain);
  // If an earlier device had turned the layer on, this one would get a note saying so; the empty
  // list is certain just for the first device of the process.
  if (!before.device_created) {
    EXPECT_TRUE(first.ValidationMessages().empty());
  }

  NativeD3D12Options asked = SmallOptions();
  asked.debug_layer = true;
  NativeD3D12Device second(asked);
  // With the layer off, the request came too late because a device already exists. With the layer
  // on there is nothing to report, and this block is skipped.
  if (!NativeD3D12ProcessDebugLayerStateForTest().debug_layer_on) {
    EXPECT_FALSE(second.DebugLayerOn());
    // Reading hands the messages over and empties the list, which is why the same call below must
    // return nothing.
    EXPECT_EQ(second.ValidationMessages(), std::vector<std::string>{kDebugLayerAfterDevice});
  }
  EXPECT_TRUE(second.ValidationMessages().empty());
  if (!before.device_created && !installed) {
    EXPECT_FALSE(NativeD3D12ProcessDebugLayerStateForTest().debug_layer_on);
  }
}

// Run alone (as ctest does), this is the process's first device.
TEST(NativeD3D12DeviceTest, FirstDeviceAskingForAMissingLayerRunsWithoutIt) {
  ComPtr<ID3D12Debug> debug;
  const bool installed = SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(&debug)));
  debug.Reset();
  const NativeD3D12DebugLayerState before = NativeD3D12ProcessDebugLayerStateForTest();
  // The first-device decision is made once per process, so after another device, or with the layer
  // installed, the missing-layer note cannot be produced.
  if (before.device_created || installed) GTEST_SKIP() << "needs a fresh process on a machine without the layer";
  NativeD3D12Options asked = SmallOptions();
  asked.debug_layer = true;
  NativeD3D12Device device(asked);
  EXPECT_FALSE(device.DebugLayerOn());
  EXPECT_EQ(device.ValidationMessages(), std::vector<std::string>{kDebugLayerMissing});
  EXPECT_TRUE(device.ValidationMessages().empty());
}

TEST(NativeD3D12DeviceTest, FramesOpenAndCloseInOrder) {
  NativeD3D12Device device(SmallOptions());
  EXPECT_EQ(ErrorOf([&] { device.Submit(); }), "D3D12 has no open frame");
  device.BeginFrame();
  // Opening a frame takes the next fence value at once, before Submit, so objects used in the
  // frame can be stamped with it.
  EXPECT_EQ(device.FenceValue(), 1u);
  EXPECT_EQ(ErrorOf([&] { device.BeginFrame(); }), "D3D12 frame already open");
  device.Submit();
  EXPECT_EQ(device.FramesSubmitted(), 1u);
  device.WaitIdle();
  // WaitIdle signals a value of its own, 2, and waits for it. The next frame therefore gets 3.
  EXPECT_EQ(device.FenceValue(), 2u);
  EXPECT_GE(device.CompletedFenceValue(), 2u);
  device.BeginFrame();
  EXPECT_EQ(device.FenceValue(), 3u);
  // The slot follows the number of frames, not the fence value: the second frame uses slot 1
  // although its value is 3.
  EXPECT_EQ(device.CurrentFrameSlot(), 1u);
  device.Submit();
}

TEST(NativeD3D12DeviceTest, FourthFrameWaitsForTheFirstFramesFence) {
  NativeD3D12Options options = SmallOptions();
  options.frames_in_flight = 3;
  NativeD3D12Device device(options);
  QueueGate gate(device);
  // Three frames fill the three slots without waiting, because no slot is reused yet. The closed
  // gate keeps their fences unfinished.
  for (int frame = 0; frame < 3; ++frame) {
    device.BeginFrame();
    device.Submit();
  }
  EXPECT_EQ(device.FrameWaits(), 0u);
  EXPECT_EQ(device.CompletedFenceValue(), 0u);
  // The delayed opening must be set up before BeginFrame. The fourth frame reuses slot 0 and
  // blocks until fence value 1 has passed; with no opener it would run into the fence timeout.
  gate.OpenAfter(std::chrono::milliseconds(200));
  device.BeginFrame();
  EXPECT_EQ(device.FrameWaits(), 1u);
  EXPECT_GE(device.CompletedFenceValue(), 1u);
  // The bound is half of the 200 ms delay, since the delay starts running a little before the wait
  // does.
  EXPECT_GE(device.FrameWaitNanoseconds(), 100'000'000u);
  EXPECT_EQ(device.CurrentFrameSlot(), 0u);
  device.Submit();
}

TEST(NativeD3D12DeviceTest, FenceWaitsReturnOrGiveUpAfterTenSeconds) {
  NativeD3D12Device device(SmallOptions());
  // The fence starts at 0, so waiting for 0 returns at once.
  device.WaitForFenceValue(0);
  device.WaitIdle();
  // WaitIdle has already completed the latest value, so this returns without a new signal.
  device.WaitForFenceValue(device.FenceValue());

  // Nothing in this test signals a value this far ahead, so the wait has to end by its own time
  // limit.
  const std::uint64_t never = device.FenceValue() + 100;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = ErrorOf([&] { device.WaitForFenceValue(never); });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, "D3D12 waited 10 seconds for fence value " + std::to_string(never) + " (completed " +
                       std::to_string(device.CompletedFenceValue()) + "); the device reports no removal reason");
  // The bound sits half a second under the ten-second limit, so small timing differences do not
  // fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
}

TEST(NativeD3D12DeviceTest, UploadedBytesReachTheGpuAtTheAllocationsOffset) {
  NativeD3D12Options options = SmallOptions();
  options.recorders = 2;
  NativeD3D12Device device(options);

  D3D12_HEAP_PROPERTIES heap = {};
  // A read-back heap is memory the CPU can read. Direct3D requires its resources to be created in
  // the copy destination state and to stay there, so no barrier is needed.
  heap.Type = D3D12_HEAP_TYPE_READBACK;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = 256;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  ComPtr<ID3D12Resource> readback;
  ASSERT_HRESULT_SUCCEEDED(device.Device()->CreateCommittedResource(
      &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&readback)));

  device.BeginFrame();
  // This allocation just moves the position: 100 bytes are used, so the next one, aligned to 256,
  // lands at 256 within the slice. Recorder 1's slice begins at 32768, which makes the buffer
  // offset 33024.
  device.AllocateUpload(1, 100, 16);
  const NativeD3D12UploadAllocation upload = device.AllocateUpload(1, 64, 256);
  EXPECT_EQ(upload.offset, device.UploadSliceBytes() + 256);
  // Values run from 0 to 189 and do not repeat, so a copy from a shifted offset would not match.
  for (int i = 0; i < 64; ++i) static_cast<std::uint8_t*>(upload.cpu_address)[i] = static_cast<std::uint8_t>(i * 3);
  device.CommandList(1)->CopyBufferRegion(readback.Get(), 0, upload.buffer, upload.offset, 64);
  device.Submit();
  // The CPU may read the result after the GPU has finished the copy, not merely after Submit.
  device.WaitIdle();

  void* mapped = nullptr;
  const D3D12_RANGE read = {0, 64};
  ASSERT_HRESULT_SUCCEEDED(readback->Map(0, &read, &mapped));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(static_cast<std::uint8_t*>(mapped)[i], static_cast<std::uint8_t>(i * 3)) << i;
  // An empty range tells Direct3D that the CPU wrote nothing.
  const D3D12_RANGE written = {0, 0};
  readback->Unmap(0, &written);
}

TEST(NativeD3D12DeviceTest, UploadsThatDoNotFitFailOrWaitForOlderFrames) {
  NativeD3D12Device device(SmallOptions());  // one 64 KiB slice
  device.BeginFrame();
  // 70000 is more than the full ring, so no wait could help and the message names the ring's size.
  EXPECT_EQ(ErrorOf([&] { device.AllocateUpload(0, 70000, 16); }),
            "D3D12 upload of 70000 bytes exceeds this recorder's upload ring of 65536 bytes");
  device.AllocateUpload(0, 40960, 256);
  // 40960 twice is 81920, more than 65536. The first block belongs to the frame still open, so
  // waiting for older frames cannot free it and the call has to fail.
  EXPECT_EQ(ErrorOf([&] { device.AllocateUpload(0, 40960, 256); }),
            "D3D12 upload ring of 65536 bytes cannot satisfy one frame; high water 40960 bytes");
  // With one recorder, index 1 is outside the list. The exception type differs from the runtime
  // error used for a full ring.
  EXPECT_THROW(device.AllocateUpload(1, 16, 16), std::out_of_range);
  // Of the refusals above, one counts as a wait: the request that would fit an empty ring but
  // found too little room.
  EXPECT_EQ(device.UploadWaits(), 1u);
  device.Submit();
  device.WaitIdle();

  // The first frame is still on the GPU: the next one's upload waits for it.
  QueueGate gate(device);
  device.BeginFrame();
  device.AllocateUpload(0, 40960, 256);
  device.Submit();
  device.BeginFrame();
  // The frame before holds 40960 of the 65536 bytes and is stuck behind the gate, so the upload
  // below blocks until the gate opens from the other thread.
  gate.OpenAfter(std::chrono::milliseconds(100));
  const NativeD3D12UploadAllocation upload = device.AllocateUpload(0, 40960, 256);
  // Once the older frame has finished, the ring is free again and the block starts at its
  // beginning.
  EXPECT_EQ(upload.offset, 0u);
  EXPECT_EQ(device.UploadWaits(), 2u);
  device.Submit();
}

TEST(NativeD3D12DeviceTest, ViewDescriptorRunsComeFromTheRecordersSlice) {
  NativeD3D12Options options = SmallOptions();
  options.recorders = 2;
  options.view_descriptors = 64;
  NativeD3D12Device device(options);
  const UINT increment = device.Device()->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  device.BeginFrame();
  const NativeD3D12DescriptorRun run = device.AllocateViewDescriptors(1, 8);
  // 64 views between two recorders give 32 each, so recorder 1 starts at index 32.
  EXPECT_EQ(run.cpu.ptr, device.ViewHeap()->GetCPUDescriptorHandleForHeapStart().ptr + 32 * increment);
  EXPECT_EQ(run.gpu.ptr, device.ViewHeap()->GetGPUDescriptorHandleForHeapStart().ptr + 32 * increment);
  EXPECT_EQ(ErrorOf([&] { device.AllocateViewDescriptors(1, 33); }),
            "D3D12 view descriptor heap slice of 32 cannot satisfy a run of 33; high water 8");
  // 8 + 20 = 28 descriptors are now in use, so a further 8 would need 36 of the 32.
  device.AllocateViewDescriptors(1, 20);
  EXPECT_EQ(ErrorOf([&] { device.AllocateViewDescriptors(1, 8); }),
            "D3D12 view descriptor heap slice of 32 cannot satisfy a run of 8; high water 28");
  // Two refusals but one counted wait: 33 exceeds the slice outright, while 8 is short only of
  // free room.
  EXPECT_EQ(device.DescriptorWaits(), 1u);
  EXPECT_THROW(device.AllocateViewDescriptors(2, 1), std::out_of_range);
  device.Submit();
}

TEST(NativeD3D12DeviceTest, DeferredObjectsWaitForTheFrameThatWasOpen) {
  NativeD3D12Device device(SmallOptions());
  std::atomic<int> released{0};
  QueueGate gate(device);
  device.BeginFrame();
  device.DeferRelease(CountedObject::Make(released));
  // A null pointer is ignored. The count of 1 below comes from the real object.
  device.DeferRelease(ComPtr<IUnknown>());
  device.Submit();
  EXPECT_EQ(device.Retiring(), 1u);
  device.BeginFrame();  // the GPU has not passed frame 1
  EXPECT_EQ(released.load(), 0);
  device.Submit();
  gate.Open();
  device.WaitIdle();
  // Finishing the GPU work is not enough: WaitIdle leaves the object alone, and the next
  // BeginFrame releases it once its frame's fence has passed.
  EXPECT_EQ(released.load(), 0);
  device.BeginFrame();
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(device.Retiring(), 0u);
  device.Submit();
}

TEST(NativeD3D12DeviceTest, ReleasingAnObjectMayDeferAnother) {
  NativeD3D12Device device(SmallOptions());
  std::atomic<int> released{0};
  device.BeginFrame();
  // The callback calls DeferRelease while the device is releasing the first object, so the device
  // must cope with its list growing during that pass. The second object joins the frame then open
  // and has to wait for that frame in turn.
  device.DeferRelease(CountedObject::Make(released, [&] { device.DeferRelease(CountedObject::Make(released)); }));
  device.Submit();
  device.WaitIdle();
  device.BeginFrame();  // releases the first, which defers the second
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(device.Retiring(), 1u);
  device.Submit();
  device.WaitIdle();
  device.BeginFrame();
  EXPECT_EQ(released.load(), 2);
  device.Submit();
}

TEST(NativeD3D12DeviceTest, DeferralFromManyThreadsLosesNothing) {
  constexpr int kThreads = 4;
  constexpr int kObjectsPerThread = 500;
  std::atomic<int> released{0};
  {
    NativeD3D12Device device(SmallOptions());
    // The flag holds the threads back until they have been created, so their deferrals overlap
    // with each other and with the frames below.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kObjectsPerThread; ++i) device.DeferRelease(CountedObject::Make(released));
      });
    }
    go.store(true);
    // Frames open and close while the threads defer, so objects arrive both inside and between
    // frames, and releases run at the same time as additions.
    for (int frame = 0; frame < 30; ++frame) {
      device.BeginFrame();
      device.Submit();
    }
    // Joining before the last WaitIdle matters: an object deferred after it could miss the final
    // BeginFrame and fail the count.
    for (std::thread& thread : threads) thread.join();
    device.WaitIdle();
    device.BeginFrame();
    device.Submit();
    // 4 threads with 500 objects make 2000. A smaller number would mean a lost object.
    EXPECT_EQ(released.load(), kThreads * kObjectsPerThread);
    EXPECT_EQ(device.Retiring(), 0u);
  }
  // The count must not change when the device goes, which shows that no object was released a
  // second time.
  EXPECT_EQ(released.load(), kThreads * kObjectsPerThread);
}

TEST(NativeD3D12DeviceTest, DestructionReleasesWhatIsStillDeferred) {
  // The counter is declared outside the block because the object touches it during the device's
  // destruction.
  std::atomic<int> released{0};
  {
    NativeD3D12Device device(SmallOptions());
    device.BeginFrame();
    device.DeferRelease(CountedObject::Make(released));
    // No later BeginFrame comes to release the object, so the destructor has to do it.
    device.Submit();
  }
  EXPECT_EQ(released.load(), 1);
}

}  // namespace
}  // namespace qel::native

// The back-end preview on its own thread and window, fed by a frame source
// of the test's own: a Direct3D 11 WARP texture for the copy route, handles
// no device can open for the shared and snapshot routes.

#include "native_graphics/presentation/native_d3d12_preview.h"

#include <d3d11.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/presentation/native_presentation_queue.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

// Polls every 10 ms and gives up after the limit, so a preview that never gets there fails the
// test instead of hanging it. The condition is tested before the deadline, so one that already
// holds returns true at once. It runs on the test's thread: whatever it shares with the preview's
// thread has to be atomic or locked.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A published frame on a WARP device: its image as the hand-off would show it.
struct WarpFrame {
  WarpFrame(std::uint32_t width, std::uint32_t height, std::uint8_t red) {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    // WARP renders in software, so the frame needs no graphics hardware.
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device, nullptr,
                      &context);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // Red is the lowest byte of each little-endian pixel and alpha the highest, so 0xFF000000 with
    // red 0 is opaque black and with red 255 is opaque red.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFF000000u | red);
    // The pitch is the byte length of one row, 256 for a width of 64. The pixels are copied when
    // the texture is created, so the vector may go away afterwards.
    const D3D11_SUBRESOURCE_DATA data{pixels.data(), width * 4, 0};
    device->CreateTexture2D(&desc, &data, &texture);
    device->CreateShaderResourceView(texture.Get(), nullptr, &view);
  }

  // Stands in for the renderer handing over its newest frame. The count goes up on each call,
  // whether or not the preview then draws, and the same sequence is offered until a test changes
  // it.
  bool Consume(const NativeFrameConsumer& consumer) {
    consumed.fetch_add(1);
    consumer(*device.Get(), *context.Get(), *view.Get(), sequence, NativeFrameKind{}, nullptr);
    return true;
  }

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11ShaderResourceView> view;
  // A preview that has drawn this number does not draw it again; a test raises it to get another
  // draw.
  std::uint64_t sequence = 1;
  // Raised from the preview's callback while the test's thread polls it, hence atomic.
  std::atomic<int> consumed{0};
};

class NativeD3D12PreviewTest : public ::testing::Test {
 protected:
  // The previews below are built from back-end names, so the names have to be registered before
  // the first test runs.
  static void SetUpTestSuite() {
    RegisterD3D11Backends();
    RegisterD3D12Backends();
  }
};

// Both refusals leave the constructor as exceptions on the calling thread, so an empty frame
// source is enough here.
TEST_F(NativeD3D12PreviewTest, RefusesTheAdoptedD3D11BackendAndUnknownNames) {
  try {
    NativeD3D12Preview preview("d3d11", {});
    ADD_FAILURE() << "d3d11 must be refused";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "the backend preview cannot use the adopted d3d11 backend: it shares the renderer's immediate "
                 "context, which only one thread may drive");
  }
  EXPECT_THROW(NativeD3D12Preview("no-such-backend", {}), std::exception);
}

// The copy route on d3d11-warp: cadence, non_black, a failed shared route's
// one line, and the close button ending the thread.
TEST_F(NativeD3D12PreviewTest, CopyRouteOnWarpWithAFailedSharedRouteAndClose) {
  test::LogCapture log;
  WarpFrame frame(64, 32, 0);
  int shared_asks = 0;
  NativePreviewFrameSource source;
  // Claims that a shared frame is ready but gives handles that nothing can open. The preview
  // therefore has to try the route, fail, and fall back to consume.
  source.published_shared = [&](NativeCrossDeviceFrame& out, std::uint64_t& count) {
    ++shared_asks;
    out.texture_handle = reinterpret_cast<HANDLE>(0x4242);
    out.fence_handle = reinterpret_cast<HANDLE>(0x4343);
    out.width = 64;
    out.height = 32;
    out.format = 28;
    count = 7;
    return true;
  };
  source.consume = [&](const NativeFrameConsumer& consumer) { return frame.Consume(consumer); };
  // Declared after the log, the frame and the counter, so it is destroyed before the objects its
  // callbacks refer to.
  NativeD3D12Preview preview("d3d11-warp", source);
  // The count goes up before the frame's line is logged.
  ASSERT_TRUE(WaitFor([&] { return log.Contains("D3D12 preview: presented=1,") || !preview.Running(); }));
  ASSERT_TRUE(preview.Running()) << log.Text();
  EXPECT_TRUE(preview.SharedRouteDisabled());
  EXPECT_TRUE(log.Contains("D3D12 preview: the d3d11-warp backend cannot open a shared surface; using the copy path"))
      << log.Text();
  EXPECT_TRUE(log.Contains("D3D12 preview: presented=1, frame=64x32 format=28, window="));
  // The frame was made with red 0, so none of the 32 samples counts as non-black, although alpha
  // is 255 in each.
  EXPECT_TRUE(log.Contains("sequence=1, non_black=0/32 sampled source pixels; every pixel in this window was drawn "
                           "and presented by the d3d11-warp backend"))
      << log.Text();

  // The same sequence again is not drawn again.
  const int consumed = frame.consumed.load();
  // More than three further calls prove that the preview kept asking. With 5 calls so far the wait
  // ends at 9, and the presented count must still be 1.
  ASSERT_TRUE(WaitFor([&] { return frame.consumed.load() > consumed + 3; }));
  EXPECT_EQ(preview.Presented(), 1u);
  EXPECT_EQ(shared_asks, 1) << "the shared route is given up for good";

  // Posting returns before the message is handled, so the end of the thread has to be waited for.
  // The window handle must read null once the thread has ended.
  PostMessageW(preview.Window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !preview.Running(); }));
  EXPECT_EQ(preview.Window(), nullptr);
}

// The owned snapshot cannot open the scene texture here (no device shares
// resources under Wine): route 1 ends with one line and the renderer's queue
// stays usable.
TEST_F(NativeD3D12PreviewTest, AFailedSnapshotLeavesTheRenderersQueueUnpoisoned) {
  test::LogCapture log;
  NativePresentationFrameQueue queue;
  queue.SetActive(true);
  // Size, format, fence value and handles agree with the published frame below, so the two
  // descriptions give no mismatch to fail on; only the handles are unusable.
  struct Surface final : NativeBackendSharedSurface {
    NativeSharedHandle TextureHandle() const override { return reinterpret_cast<HANDLE>(0x5151); }
    NativeSharedHandle FenceHandle() const override { return reinterpret_cast<HANDLE>(0x5252); }
    std::uint32_t Width() const override { return 64; }
    std::uint32_t Height() const override { return 32; }
    std::uint32_t Format() const override { return 28; }
    std::uint64_t FenceValue() const override { return 1; }
  };
  NativeBackendPublishedFrame published;
  published.texture_handle = reinterpret_cast<HANDLE>(0x5151);
  published.fence_handle = reinterpret_cast<HANDLE>(0x5252);
  published.sequence = 1;
  published.generation = 1;
  published.fence_value = 1;
  published.width = 64;
  published.height = 32;
  published.format = 28;
  queue.Queue(queue.AcquireSlot(std::chrono::steady_clock::now().time_since_epoch().count() + 1000000000),
              published, std::make_shared<Surface>());

  // The visit callback writes both counters while the preview runs, and the test reads them, hence
  // atomic.
  std::atomic<int> visits{0};
  std::atomic<int> refused{0};
  WarpFrame frame(64, 32, 200);
  NativePreviewFrameSource source;
  // Passes the queue's own answer through unchanged and only counts, so the preview meets a real
  // refusal. No shared callback is set, which leaves the copy route to deliver the picture.
  source.visit_latest = [&](std::uint64_t after, const NativeFrameCopyFunction& copy) {
    ++visits;
    const bool copied = queue.VisitLatest(after, copy);
    if (!copied) ++refused;
    return copied;
  };
  source.consume = [&](const NativeFrameConsumer& consumer) { return frame.Consume(consumer); };
  NativeD3D12Preview preview("d3d12", source);
  // The count goes up before the frame's line is logged.
  ASSERT_TRUE(WaitFor([&] { return log.Contains("D3D12 preview: presented=1,") || !preview.Running(); }));
  ASSERT_TRUE(preview.Running()) << log.Text();
  EXPECT_TRUE(preview.SnapshotRouteGivenUp());
  // One visit and one refusal together show that the failed import was not retried on later
  // frames.
  EXPECT_EQ(visits.load(), 1) << "route 1 is tried once";
  EXPECT_EQ(refused.load(), 1);
  EXPECT_TRUE(log.Contains("D3D12 preview: no owned snapshot (D3D12 preview scene import failed); using the shared "
                           "and copy routes"))
      << log.Text();
  // Red 200 makes every sample non-black, the counterpart of 0/32 in the test before.
  EXPECT_TRUE(log.Contains("non_black=32/32 sampled source pixels; every pixel in this window was drawn and "
                           "presented by the d3d12 backend"))
      << log.Text();
  // The renderer's consumer still gets its frame.
  bool renderer_copied = false;
  // Asking for a frame after 0 must still find sequence 1. The callback opens no handle; it notes
  // that it was called and returns a completion that is already done.
  EXPECT_TRUE(queue.CopyNext(0, [&](const NativeBackendPublishedFrame&) {
    renderer_copied = true;
    struct Done final : NativeBackendCompletion {
      bool IsComplete() override { return true; }
    };
    return NativeBackendFrameCopied{nullptr, 0, std::make_shared<Done>()};
  }, nullptr, true));
  EXPECT_TRUE(renderer_copied);
}

// The window itself: a 1920 x 1080 frame in a 960 x 580 client area is
// centred with black bars above and below, not repeated edge rows.
TEST_F(NativeD3D12PreviewTest, TheWindowShowsAWideFrameWithBlackBars) {
  WarpFrame frame(1920, 1080, 255);
  std::mutex mutex;
  std::vector<std::uint8_t> shown;
  std::uint32_t shown_width = 0;
  NativePreviewFrameSource source;
  source.consume = [&](const NativeFrameConsumer& consumer) { return frame.Consume(consumer); };
  source.inspect_back_buffer = [&](NativeRenderBackend& backend, NativeBackendRenderTarget& back_buffer,
                                   std::uint32_t width, std::uint32_t height) {
    // Draws at another window size, such as those before the resize, are ignored.
    if (width != 960 || height != 580) return;
    // Read back before the lock is taken, so the test's polling is not held up by the copy.
    std::vector<std::uint8_t> pixels = backend.ReadRenderTarget(back_buffer);
    std::lock_guard lock(mutex);
    shown = std::move(pixels);
    shown_width = width;
  };
  NativeD3D12Preview preview("d3d11-warp", source);
  ASSERT_TRUE(WaitFor([&] { return preview.Window() != nullptr; }));
  // Grows the wanted client area to the outer window size. Left and top become negative, so the
  // size has to be taken as differences; the style given here has to match the window's for the
  // client area to come out at 960 x 580.
  RECT outer{0, 0, 960, 580};
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_NOACTIVATE);
  SetWindowPos(preview.Window(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A new sequence so that the resized window draws again.
  frame.sequence = 2;
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return !shown.empty();
  })) << "the window never drew at 960 x 580";
  // The preview is still running and could replace the pixels, so the lock is kept while they are
  // checked.
  std::lock_guard lock(mutex);
  ASSERT_EQ(shown.size(), 960u * 580u * 4u);
  // Four bytes a pixel with red first and no padding between rows: column 480 of row 22 starts at
  // (22 x 960 + 480) x 4 = 86400.
  const auto red_at = [&](std::uint32_t x, std::uint32_t y) { return shown[(y * shown_width + x) * 4u]; };
  // The rows nearest the edges, 18 and 561 here and 22 and 557 below, keep a small distance from
  // 20 and 560, so blending at the border cannot decide the result. Repeated edge rows would read
  // 255 in the bars.
  for (std::uint32_t y : {0u, 10u, 18u, 561u, 579u}) EXPECT_EQ(red_at(480, y), 0) << "bar row " << y;
  for (std::uint32_t y : {22u, 290u, 557u}) EXPECT_EQ(red_at(480, y), 255) << "image row " << y;
}

}  // namespace
}  // namespace qel::native

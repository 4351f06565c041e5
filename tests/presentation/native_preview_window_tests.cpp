// The Direct3D 11 preview window on the test's thread, beside a real frame
// hand-off on a WARP device.

#include "native_graphics/presentation/native_preview_window.h"

#include <d3d11_1.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "native_graphics/presentation/native_frame_handoff.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

void Pump(HWND window) {
  MSG message;
  while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

TEST(NativePreviewWindow, ShowsTheNewestHandedOffFrame) {
  test::LogCapture log;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                              nullptr, &context),
            S_OK);
  NativeFrameHandoff handoff(device.Get(), context.Get());
  NativePreviewWindowSource source;
  source.consume = [&](const NativeFrameConsumer& consumer) { return handoff.Visit(consumer); };
  source.consume_context = [&](const NativeContextConsumer& consumer) {
    handoff.VisitContext(consumer);
    return true;
  };
  NativePreviewWindow preview(source);
  ASSERT_NE(preview.window(), nullptr);
  Pump(preview.window());

  // No frame yet: each attempt says so and nothing is made.
  const std::uint64_t before = preview.attempts();
  preview.Paint();
  EXPECT_EQ(preview.attempts(), before + 1);
  EXPECT_FALSE(preview.has_graphics());
  EXPECT_TRUE(log.Contains("Native preview tick: attempt=1, available=false, unchanged=false, occluded=false, "
                           "last_presented=0"))
      << log.Text();

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = 64;
  desc.Height = 32;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  std::vector<std::uint32_t> pixels(64 * 32, 0xFF00FF00u);
  const D3D11_SUBRESOURCE_DATA data{pixels.data(), 64 * 4, 0};
  ComPtr<ID3D11Texture2D> frame;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, &frame), S_OK);
  handoff.Publish(frame.Get(), NativeFrameKind::Scene, nullptr);

  preview.Paint();
  EXPECT_EQ(preview.last_presented(), 1u) << log.Text();
  EXPECT_EQ(preview.presents(), 1u);
  EXPECT_TRUE(log.Contains("Native host preview: presented sequence=1, kind=partial scene, ")) << log.Text();
  preview.Paint();
  EXPECT_EQ(preview.presents(), 1u) << "the same frame at the same size is not drawn again";

  // A repaint redraws the same frame; so does a resize.
  InvalidateRect(preview.window(), nullptr, FALSE);
  UpdateWindow(preview.window());
  EXPECT_EQ(preview.presents(), 2u);
  // The display may also send the resized window a paint of its own, so the
  // resize draws at least once more.
  SetWindowPos(preview.window(), nullptr, 0, 0, 700, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Pump(preview.window());
  preview.Paint();
  EXPECT_GE(preview.presents(), 3u);

  // Minimised: no work, no attempt.
  ShowWindow(preview.window(), SW_MINIMIZE);
  const std::uint64_t minimised = preview.attempts();
  preview.Paint();
  EXPECT_EQ(preview.attempts(), minimised);
  ShowWindow(preview.window(), SW_RESTORE);

  // A second window registers the same class.
  NativePreviewWindow second(source);
  EXPECT_NE(second.window(), nullptr);

  // The close button destroys the window and releases the graphics on the
  // hand-off's context; the object stays and paints nothing.
  SendMessageW(preview.window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(preview.window(), nullptr);
  EXPECT_FALSE(preview.has_graphics());
  const std::uint64_t closed = preview.attempts();
  preview.Paint();
  EXPECT_EQ(preview.attempts(), closed);
  EXPECT_FALSE(preview.stopped());
}

}  // namespace
}  // namespace qel::native

// A quad placed with the canvas constants of a 2560 x 1080 target with
// letterbox covers exactly the pixels the rectangle mapping gives, read
// back from the Direct3D 11 device.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "guest_records_ui_draws.h"
#include "kuv/byte_order.h"
#include "native_d3d11_test_device.h"
#include "native_graphics/materials/native_ui_canvas_math.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kWidth = 2560;
constexpr std::uint32_t kHeight = 1080;

// The canvas rectangle's corners (target pixels) in device coordinates,
// moved by the font draw's "Scale" and "Offset" constants.
std::vector<std::uint8_t> QuadVertices(const NativeGuestRect& rect, const NativeUiCanvasTransform& t) {
  const demo::GuestFontConstants font = demo::FontConstants(1.0f, 1.0f, 0.0f, 0.0f);
  const auto scale = BuildNativeCanvasConstant(font.scale, 1.0f, 1.0f, t, false);
  const auto offset = BuildNativeCanvasConstant(font.offset, 1.0f, 1.0f, t, true);
  const float sx = kuv::LoadBEFloat(scale.data()), sy = kuv::LoadBEFloat(scale.data() + 4);
  const float ox = kuv::LoadBEFloat(offset.data()), oy = kuv::LoadBEFloat(offset.data() + 4);
  const auto x = [&](std::int32_t px) { return (2.0f * px / kWidth - 1.0f) * sx + ox; };
  const auto y = [&](std::int32_t py) { return (1.0f - 2.0f * py / kHeight) * sy + oy; };
  const std::array<float, 12> corners = {x(rect.left),  y(rect.top),    x(rect.right), y(rect.top),
                                         x(rect.right), y(rect.bottom), x(rect.left),  y(rect.top),
                                         x(rect.right), y(rect.bottom), x(rect.left),  y(rect.bottom)};
  std::vector<std::uint8_t> bytes(sizeof(corners));
  std::memcpy(bytes.data(), corners.data(), bytes.size());
  return bytes;
}

TEST(UiCanvasD3D11Test, TheLetterboxedQuadCoversTheMappedRectangle) {
  auto backend = test::MakeTestBackend();
  auto target = backend->CreateRenderTarget({.width = kWidth, .height = kHeight, .format = DXGI_FORMAT_R8G8B8A8_UNORM});
  NativeBackendPipeline* pipeline = backend->CreatePipeline(test::TrianglePipelineDesc(test::kOpaqueState));
  ASSERT_NE(pipeline, nullptr);
  const NativeUiCanvasTransform t = ComputeNativeUiCanvasTransform(kWidth, kHeight, true);
  ASSERT_EQ(t, (NativeUiCanvasTransform{0.75f, 0.0f, 1.0f, 0.0f}));

  for (const NativeGuestRect rect : {NativeGuestRect{0, 0, 2560, 1080}, NativeGuestRect{256, 108, 1280, 540}}) {
    const NativeGuestRect expected = MapNativeUiRectToCanvas(rect, t, kWidth, kHeight);
    backend->BeginFrame();
    NativeBackendRecorder& recorder = backend->Recorder(0);
    NativeBackendRenderTarget* colors[] = {target.get()};
    recorder.SetRenderTargets(colors, nullptr);
    recorder.SetViewport({0.0f, 0.0f, float{kWidth}, float{kHeight}, 0.0f, 1.0f});
    recorder.SetScissor({0, 0, kWidth, kHeight}, false);
    recorder.ClearColor(*target, {0.0f, 0.0f, 0.0f, 1.0f});
    recorder.SetPipeline(*pipeline);
    const std::array<float, 4> white = {1.0f, 1.0f, 1.0f, 1.0f};
    recorder.SetConstants(NativeShaderStage::Pixel, 0, test::AsBytes(white));
    recorder.SetTopology(NativeBackendTopology::TriangleList);
    recorder.SetTransientVertices(0, QuadVertices(rect, t), 8);
    recorder.Draw(6, 0);
    backend->Submit();
    const std::vector<std::uint8_t> pixels = backend->ReadRenderTarget(*target);
    ASSERT_EQ(pixels.size(), std::size_t{kWidth} * kHeight * 4);
    std::uint64_t wrong = 0;
    for (std::uint32_t py = 0; py < kHeight; ++py) {
      for (std::uint32_t px = 0; px < kWidth; ++px) {
        const bool inside = std::int32_t(px) >= expected.left && std::int32_t(px) < expected.right &&
                            std::int32_t(py) >= expected.top && std::int32_t(py) < expected.bottom;
        const std::uint8_t red = pixels[(std::size_t{py} * kWidth + px) * 4];
        if ((red == 0xFF) != inside) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u) << expected.left << "," << expected.top << "," << expected.right << "," << expected.bottom;
  }
}

}  // namespace
}  // namespace qel::native

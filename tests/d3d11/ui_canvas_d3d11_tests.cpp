// A quad placed with the canvas constants of a 2560 x 1080 target with
// letterbox covers exactly the pixels the rectangle mapping gives, read
// back from the Direct3D 11 device.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "materials/ui_canvas_quad.h"
#include "native_d3d11_test_device.h"
#include "native_graphics/materials/native_ui_canvas_math.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kWidth = 2560;
constexpr std::uint32_t kHeight = 1080;

TEST(UiCanvasD3D11Test, TheLetterboxedQuadCoversTheMappedRectangle) {
  auto backend = test::MakeTestBackend();
  auto target = backend->CreateRenderTarget({.width = kWidth, .height = kHeight, .format = DXGI_FORMAT_R8G8B8A8_UNORM});
  NativeBackendPipeline* pipeline = backend->CreatePipeline(test::TrianglePipelineDesc(test::kOpaqueState));
  ASSERT_NE(pipeline, nullptr);
  const NativeUiCanvasTransform t = ComputeNativeUiCanvasTransform(kWidth, kHeight, true);
  // A 16:9 picture in this 64:27 target takes (16/9) / (64/27) = 0.75 of the width, so 1920 of
  // 2560 columns, and the full height. Fixing the transform first means a later pixel error points
  // at the placing or the drawing.
  ASSERT_EQ(t, (NativeUiCanvasTransform{0.75f, 0.0f, 1.0f, 0.0f}));

  for (const NativeGuestRect rect : {NativeGuestRect{0, 0, 2560, 1080}, NativeGuestRect{256, 108, 1280, 540}}) {
    const NativeGuestRect expected = MapNativeUiRectToCanvas(rect, t, kWidth, kHeight);
    backend->BeginFrame();
    NativeBackendRecorder& recorder = backend->Recorder(0);
    NativeBackendRenderTarget* colors[] = {target.get()};
    recorder.SetRenderTargets(colors, nullptr);
    // Viewport and scissor both span the whole target, so the bars can come only from where the
    // vertices were placed.
    recorder.SetViewport({0.0f, 0.0f, float{kWidth}, float{kHeight}, 0.0f, 1.0f});
    recorder.SetScissor({0, 0, kWidth, kHeight}, false);
    // The target is reused by both passes. Without this clear the larger first quad would stay
    // white around the smaller second one and count as wrong pixels.
    recorder.ClearColor(*target, {0.0f, 0.0f, 0.0f, 1.0f});
    recorder.SetPipeline(*pipeline);
    const std::array<float, 4> white = {1.0f, 1.0f, 1.0f, 1.0f};
    recorder.SetConstants(NativeShaderStage::Pixel, 0, test::AsBytes(white));
    recorder.SetTopology(NativeBackendTopology::TriangleList);
    recorder.SetTransientVertices(0, test::BuildCanvasQuad(rect, t, kWidth, kHeight).placed, 8);
    recorder.Draw(6, 0);
    backend->Submit();
    const std::vector<std::uint8_t> pixels = backend->ReadRenderTarget(*target);
    // The size is checked before the scan reads by width and height. Widening the first factor
    // keeps the whole product in size_t.
    ASSERT_EQ(pixels.size(), std::size_t{kWidth} * kHeight * 4);
    const std::uint64_t wrong = test::PixelsOutsideTheRectangle(pixels, kWidth, kHeight, expected);
    EXPECT_EQ(wrong, 0u) << expected.left << "," << expected.top << "," << expected.right << "," << expected.bottom;
  }
}

}  // namespace
}  // namespace qel::native

// A quad placed with the canvas constants of a 2560 x 1080 target with
// letterbox covers exactly the pixels the rectangle mapping gives, read
// back from the Direct3D 12 scene back end: the vertex shader adds the
// "Offset" constant.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "d3d12/d3d12_recorder_test_support.h"
#include "materials/ui_canvas_quad.h"
#include "native_graphics/backend/d3d12/native_d3d12_recorder.h"
#include "native_graphics/materials/native_ui_canvas_math.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kWidth = 2560;
constexpr std::uint32_t kHeight = 1080;

// One pipeline and one target serve both rectangles. The black clear at the start of each pass
// removes what the previous quad left, so the second check can't be helped by the first.
TEST(UiCanvasD3D12Test, TheLetterboxedQuadCoversTheMappedRectangle) {
  auto backend = test::MakeRecorderBackend();
  auto state = test::MakeRecorderPipelineState(backend->Device(), backend->RootSignature(), false);
  D3D12Pipeline pipeline(state.Get(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, false, false);
  auto target = backend->CreateRenderTarget(test::ColourDesc(kWidth, kHeight, true));
  const NativeUiCanvasTransform t = ComputeNativeUiCanvasTransform(kWidth, kHeight, true);

  for (const NativeGuestRect rect : {NativeGuestRect{0, 0, 2560, 1080}, NativeGuestRect{256, 108, 1280, 540}}) {
    // The expectation comes from the rectangle mapping and the drawn quad from BuildCanvasQuad,
    // both with the same transform, so the test compares two roads to one result.
    const NativeGuestRect expected = MapNativeUiRectToCanvas(rect, t, kWidth, kHeight);
    const test::CanvasQuad quad = test::BuildCanvasQuad(rect, t, kWidth, kHeight);
    backend->BeginFrame();
    NativeBackendRecorder& recorder = backend->Recorder(0);
    recorder.ClearColor(*target, {0.0f, 0.0f, 0.0f, 1.0f});
    NativeBackendRenderTarget* colours[] = {target.get()};
    recorder.SetRenderTargets(colours, nullptr);
    recorder.SetViewport({0.0f, 0.0f, float{kWidth}, float{kHeight}, 0.0f, 1.0f});
    recorder.SetScissor({0, 0, kWidth, kHeight}, false);
    recorder.SetPipeline(pipeline);
    // The quad's offset goes to the vertex stage as raw bytes in slot 0; slot 0 of the pixel stage
    // is separate and gets the white colour.
    recorder.SetConstants(NativeShaderStage::Vertex, 0,
                          {reinterpret_cast<const std::uint8_t*>(quad.offset.data()), sizeof(quad.offset)});
    const std::array<float, 4> white = {1.0f, 1.0f, 1.0f, 1.0f};
    recorder.SetConstants(NativeShaderStage::Pixel, 0, {reinterpret_cast<const std::uint8_t*>(white.data()), 16});
    recorder.SetTransientVertices(0, quad.scaled, 8);
    recorder.Draw(6, 0);
    backend->Submit();
    const std::vector<std::uint8_t> pixels = backend->ReadRenderTarget(*target);
    // Four bytes a pixel make 11,059,200 bytes. A short read-back has to stop the test before the
    // pixels are indexed.
    ASSERT_EQ(pixels.size(), std::size_t{kWidth} * kHeight * 4);
    EXPECT_EQ(test::PixelsOutsideTheRectangle(pixels, kWidth, kHeight, expected), 0u)
        << expected.left << "," << expected.top << "," << expected.right << "," << expected.bottom;
  }
  // The GPU must be done before the target and the pipeline state are released at the end of the
  // scope.
  backend->DeviceObject().WaitIdle();
}

}  // namespace
}  // namespace qel::native

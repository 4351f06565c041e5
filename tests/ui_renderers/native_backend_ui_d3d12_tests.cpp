/*
 * Draws through the immediate drawer on a real Direct3D 12 back end and checks the pixels read
 * back. Each drawing test clears a target, sets it on the drawer, draws, takes it off again,
 * submits the frame and only then reads the target. Where sampled draws can't be checked, the
 * fixture's drawer gets a pixel program that ignores the texture, and the expected colours change
 * with it.
 */
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/ui/native_backend_immediate_drawer.h"

#include <windows.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/immediate_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "test_support/imgui_text_dialog.h"
#include "test_support/sampled_draws.h"

namespace qel::native {
namespace {

using kuv::ui::AppUIDrawContext;
using kuv::ui::ImmediateDraw;
using kuv::ui::ImmediateDrawBatch;
using kuv::ui::ImmediatePrimitiveType;
using kuv::ui::ImmediateTextureFilter;
using kuv::ui::ImmediateVertex;
using Pixel = std::array<int, 4>;

// As a vertex colour, white leaves the texel's own colour unchanged.
constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;
// Yellow at half opacity: R, G, B, A bytes in memory order.
constexpr std::uint32_t kHalfYellow = 0x8000FFFFu;

NativeBackendTextureDesc TargetDesc(std::uint32_t size) {
  NativeBackendTextureDesc desc;
  desc.width = size;
  desc.height = size;
  desc.format = 28;  // R8G8B8A8_UNORM
  desc.render_target = true;
  return desc;
}

// Assumes four bytes a pixel and rows with no padding, which the tests check through the total
// size first. Pixel (8, 10) of a 64 wide image starts at (10 * 64 + 8) * 4 = 2592. A position past
// the end throws from at().
Pixel PixelAt(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {pixels.at(at), pixels.at(at + 1), pixels.at(at + 2), pixels.at(at + 3)};
}

// Channels are ints, so the difference may go below zero before abs. The margin of 2 leaves room
// for rounding in blending.
void ExpectNear(const Pixel& actual, const Pixel& expected) {
  for (std::size_t i = 0; i < 4; ++i) EXPECT_LE(std::abs(actual[i] - expected[i]), 2) << "channel " << i;
}

// Where sampled draws read zeros the pixel program shows the vertex colour
// alone: geometry, projection, scissor and blending are still checked.
bool SampledDrawsWork() { return testing::SampledDrawsCanBeChecked(); }

// Throws with the compiler's message if the source doesn't compile. The bytes are copied into the
// vector, because the blob is released on return.
std::vector<std::uint8_t> Compile(const std::string& source, const char* entry, const char* target) {
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  if (FAILED(D3DCompile(source.data(), source.size(), "ui_test", nullptr, nullptr, entry, target, 0, 0, &code,
                        &errors))) {
    throw std::runtime_error(errors ? static_cast<const char*>(errors->GetBufferPointer()) : "no message");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  return {bytes, bytes + code->GetBufferSize()};
}

// The replacement pixel program is added to the UI's own source, so it shares the Varying struct
// and the vertex program under test stays the same.
NativeBackendUiShaderCode TestShaderCode() {
  if (SampledDrawsWork()) return CompileNativeBackendUiShaders();
  const std::string source = std::string(NativeUiShaderSource()) +
                             "float4 VertexColourPS(Varying input) : SV_TARGET { return input.color; }\n";
  return {Compile(source, "VS", "vs_5_0"), Compile(source, "VertexColourPS", "ps_5_0")};
}

class BackendUiD3D12Test : public ::testing::Test {
 protected:
  // Each test gets its own back end. It is declared before drawer_, whose initialiser uses it.
  std::shared_ptr<NativeRenderBackend> backend_ = CreateNativeD3D12Backend(false, 0);
  NativeBackendImmediateDrawer drawer_{backend_, TestShaderCode()};
};

// Compiles the UI's own shaders even where the fixture's drawer uses the replacement, and builds a
// second drawer without passing any code in.
TEST_F(BackendUiD3D12Test, TheUiShaderCompilesAndItsPipelinesBuild) {
  const NativeBackendUiShaderCode code = CompileNativeBackendUiShaders();
  EXPECT_FALSE(code.vertex.empty());
  EXPECT_FALSE(code.pixel.empty());
  NativeBackendImmediateDrawer drawer(backend_);
  const std::uint8_t texel[4] = {1, 2, 3, 4};
  EXPECT_NE(drawer.CreateTexture(1, 1, ImmediateTextureFilter::kLinear, true, texel), nullptr);
}

TEST_F(BackendUiD3D12Test, DrawsATexturedQuadAndABlendedTriangleIntoATarget) {
  constexpr std::uint32_t kSize = 64;
  auto target = backend_->CreateRenderTarget(TargetDesc(kSize));
  // Two texels, red on the left and green on the right. Nearest filtering keeps them from mixing
  // at the seam.
  const std::uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255};
  auto texture = drawer_.CreateTexture(2, 1, ImmediateTextureFilter::kNearest, false, texels);

  backend_->BeginFrame();
  backend_->Recorder(0).ClearColor(*target, {0.0f, 0.0f, 1.0f, 1.0f});
  drawer_.SetTarget(target.get());
  AppUIDrawContext context(nullptr, kSize, kSize);
  // Coordinates are half the target's pixels.
  drawer_.Begin(context, 32.0f, 32.0f);

  // Covers the left half of the target: 16 by 32 units are 32 by 64 pixels. Red fills pixel
  // columns 0 to 15 and green 16 to 31.
  const ImmediateVertex quad[] = {{0.0f, 0.0f, 0.0f, 0.0f, kOpaqueWhite},
                                  {16.0f, 0.0f, 1.0f, 0.0f, kOpaqueWhite},
                                  {16.0f, 32.0f, 1.0f, 1.0f, kOpaqueWhite},
                                  {0.0f, 32.0f, 0.0f, 1.0f, kOpaqueWhite}};
  const std::uint16_t quad_indices[] = {0, 1, 2, 2, 3, 0};
  drawer_.BeginBatch({quad, 4, quad_indices, 6});
  ImmediateDraw textured;
  textured.primitive_type = ImmediatePrimitiveType::kTriangles;
  textured.count = 6;
  textured.texture = texture.get();
  textured.scissor = true;
  textured.scissor_right = 32.0f;
  // 24 units are 48 pixels, so row 56 lies inside the quad but is cut off and keeps the clear
  // colour.
  textured.scissor_bottom = 24.0f;
  drawer_.Draw(textured);
  drawer_.EndBatch();

  // Fills the upper right of the target's other half, with pixel corners (32, 0), (64, 0) and (64,
  // 64). Pixel (60, 4) is inside, while (36, 60) lies below the long edge and stays blue. The
  // alpha of 128 gives 255 * 128 / 255 = 128 for red and green, and leaves 127 of the blue.
  const ImmediateVertex triangle[] = {{16.0f, 0.0f, 0.0f, 0.0f, kHalfYellow},
                                      {32.0f, 0.0f, 0.0f, 0.0f, kHalfYellow},
                                      {32.0f, 32.0f, 0.0f, 0.0f, kHalfYellow}};
  // With no indices the vertices are drawn in order.
  drawer_.BeginBatch({triangle, 3, nullptr, 0});
  ImmediateDraw solid;
  solid.primitive_type = ImmediatePrimitiveType::kTriangles;
  solid.count = 3;
  drawer_.Draw(solid);
  drawer_.EndBatch();
  drawer_.End();
  drawer_.SetTarget(nullptr);
  backend_->Submit();

  const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target);
  ASSERT_EQ(pixels.size(), kSize * kSize * 4);
  const Pixel blue = {0, 0, 255, 255};
  // Without sampling the quad shows its white vertex colour in place of red and green. The other
  // expected pixels don't depend on the texture.
  const bool sampled = SampledDrawsWork();
  ExpectNear(PixelAt(pixels, kSize, 8, 10), sampled ? Pixel{255, 0, 0, 255} : Pixel{255, 255, 255, 255});
  ExpectNear(PixelAt(pixels, kSize, 24, 10), sampled ? Pixel{0, 255, 0, 255} : Pixel{255, 255, 255, 255});
  // Below the scissor.
  ExpectNear(PixelAt(pixels, kSize, 8, 56), blue);
  // Half yellow over blue; alpha adds up and saturates.
  ExpectNear(PixelAt(pixels, kSize, 60, 4), {128, 128, 127, 255});
  ExpectNear(PixelAt(pixels, kSize, 36, 60), blue);
  EXPECT_TRUE(backend_->ValidationMessages().empty());
}

using test::TextDialog;

// Runs the ImGui layer over the same drawer. The test sets only the target: it never calls Begin
// or End itself, as the pass is left to imgui.Draw.
TEST_F(BackendUiD3D12Test, TheImGuiLayerDrawsThroughTheDrawer) {
  constexpr std::uint32_t kSize = 128;
  auto target = backend_->CreateRenderTarget(TargetDesc(kSize));
  kuv::ui::ImGuiDrawer imgui(nullptr, 64);
  imgui.SetImmediateDrawer(&drawer_);
  TextDialog dialog(&imgui);

  backend_->BeginFrame();
  backend_->Recorder(0).ClearColor(*target, {0.0f, 0.0f, 0.0f, 1.0f});
  drawer_.SetTarget(target.get());
  imgui.Draw(AppUIDrawContext(nullptr, kSize, kSize));
  drawer_.SetTarget(nullptr);
  backend_->Submit();

  const std::vector<std::uint8_t> pixels = backend_->ReadRenderTarget(*target);
  ASSERT_EQ(pixels.size(), kSize * kSize * 4);
  // Counts the pixels in the top left 100 by 100 that are no longer the black clear colour. More
  // than 9000 of the 10000 must have changed.
  std::size_t inside = 0;
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) inside += PixelAt(pixels, kSize, x, y) != Pixel{0, 0, 0, 255};
  }
  std::size_t outside = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Row and column 100 belong to neither count, so the window's edge may fall on either side
      // of them.
      if (x >= 101 || y >= 101) outside += PixelAt(pixels, kSize, x, y) != Pixel{0, 0, 0, 255};
    }
  }
  EXPECT_GT(inside, 9000u) << "the window's background covers its rectangle";
  EXPECT_EQ(outside, 0u);
  // Detaches the layer while the fixture's drawer is still alive; the dialog, declared after
  // imgui, is destroyed before it.
  imgui.SetImmediateDrawer(nullptr);
}

}  // namespace
}  // namespace qel::native

/*
 * Runs the immediate drawer on a real Direct3D 11 device and judges it by its error texts, the
 * references it holds and the pixels it leaves in a target. A pass follows one order: a render
 * target is bound on the context, Begin takes it from there, BeginBatch hands over vertices and
 * optional indices, Draw draws ranges of them, and EndBatch and End close what was opened. The
 * last test reaches the same drawer through the ImGui layer.
 */
#include "native_graphics/ui/native_immediate_drawer.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d3d11_road/native_ui_renderer_d3d11_test_support.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/immediate_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "test_support/imgui_text_dialog.h"

namespace qel::native {
namespace {

using kuv::ui::AppUIDrawContext;
using kuv::ui::ImmediateDraw;
using kuv::ui::ImmediatePrimitiveType;
using kuv::ui::ImmediateTextureFilter;
using kuv::ui::ImmediateVertex;
using Microsoft::WRL::ComPtr;
using test::ErrorOf;
using test::Pixel;

constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;
// Yellow at half opacity: R, G, B, A bytes in memory order.
constexpr std::uint32_t kHalfYellow = 0x8000FFFFu;

// A texture class the drawer does not know, with a size but no Direct3D resource behind it.
class OtherTexture final : public kuv::ui::ImmediateTexture {
 public:
  OtherTexture() : ImmediateTexture(1, 1) {}
};

// Leaves the rest, scissor included, at the defaults of ImmediateDraw. The count means indices
// when the batch has them and vertices otherwise: the quad below passes 6 for its 4 vertices and 6
// indices.
ImmediateDraw TriangleDraw(std::int32_t count, kuv::ui::ImmediateTexture* texture = nullptr) {
  ImmediateDraw draw;
  draw.primitive_type = ImmediatePrimitiveType::kTriangles;
  draw.count = count;
  draw.texture = texture;
  return draw;
}

class D3D11ImmediateDrawerTest : public ::testing::Test {
 protected:
  void Bind(ID3D11RenderTargetView* view) {
    ID3D11RenderTargetView* const views[] = {view};
    gpu_.context->OMSetRenderTargets(1, views, nullptr);
  }
  std::vector<std::uint8_t> Read(const test::UiTestTarget& target) {
    return test::ReadTexture(*gpu_.device.Get(), *gpu_.context.Get(), *target.texture.Get());
  }

  test::UiTestDevice gpu_ = test::MakeUiTestDevice();
  // Has to follow gpu_, since members are built in the order they are declared and the drawer is
  // built from that device and context.
  NativeImmediateDrawer drawer_{*gpu_.device.Get(), *gpu_.context.Get()};
};

// The two contexts fail for different reasons: the deferred one belongs to the right device but is
// not immediate, the other is immediate but belongs to another device.
TEST_F(D3D11ImmediateDrawerTest, NeedsTheImmediateContextOfItsDevice) {
  ComPtr<ID3D11DeviceContext> deferred;
  ASSERT_TRUE(SUCCEEDED(gpu_.device->CreateDeferredContext(0, &deferred)));
  test::UiTestDevice other = test::MakeUiTestDevice();
  EXPECT_EQ(ErrorOf([&] { NativeImmediateDrawer drawer(*gpu_.device.Get(), *deferred.Get()); }),
            "native immediate drawer context mismatch");
  EXPECT_EQ(ErrorOf([&] { NativeImmediateDrawer drawer(*gpu_.device.Get(), *other.context.Get()); }),
            "native immediate drawer context mismatch");
}

TEST_F(D3D11ImmediateDrawerTest, BeginCapturesTheBoundTargetUntilEnd) {
  AppUIDrawContext context(nullptr, 64, 64);
  Bind(nullptr);
  EXPECT_EQ(ErrorOf([&] { drawer_.Begin(context, 64.0f, 64.0f); }), "native UI has no bound target");
  // The failed Begin has opened no pass that a batch could belong to.
  EXPECT_EQ(ErrorOf([&] { drawer_.BeginBatch({}); }), "native UI batch lifecycle violation");

  const test::UiTestTarget first = test::MakeUiTestTarget(*gpu_.device.Get(), 64, 64);
  const test::UiTestTarget second = test::MakeUiTestTarget(*gpu_.device.Get(), 64, 64);
  Bind(first.view.Get());
  // Taken after the bind and before Begin, so the difference of one seen below is the drawer's own
  // reference, which End has to give back.
  const ULONG references = test::ReferenceCount(first.view.Get());
  drawer_.Begin(context, 64.0f, 64.0f);
  EXPECT_EQ(drawer_.BoundTarget(), first.view.Get());
  EXPECT_EQ(test::ReferenceCount(first.view.Get()), references + 1);
  // Binding another target mid-pass does not move the pass.
  Bind(second.view.Get());
  EXPECT_EQ(drawer_.BoundTarget(), first.view.Get());
  drawer_.End();
  EXPECT_EQ(drawer_.BoundTarget(), nullptr);
  EXPECT_EQ(test::ReferenceCount(first.view.Get()), references);
}

TEST_F(D3D11ImmediateDrawerTest, RefusesTexturesItDidNotMake) {
  // Same device and context as drawer_, so the refusal shows that a texture belongs to the drawer
  // that made it and not to the device.
  NativeImmediateDrawer other(*gpu_.device.Get(), *gpu_.context.Get());
  const std::uint8_t texel[4] = {1, 2, 3, 4};
  const auto theirs = other.CreateTexture(1, 1, ImmediateTextureFilter::kNearest, false, texel);
  OtherTexture unknown;
  const test::UiTestTarget target = test::MakeUiTestTarget(*gpu_.device.Get(), 64, 64);
  Bind(target.view.Get());
  AppUIDrawContext context(nullptr, 64, 64);
  const ImmediateVertex vertices[3] = {};
  drawer_.Begin(context, 64.0f, 64.0f);
  drawer_.BeginBatch({vertices, 3, nullptr, 0});
  // The cast gives both elements the same pointer type, which a braced list in a range-for needs.
  for (kuv::ui::ImmediateTexture* texture : {theirs.get(), static_cast<kuv::ui::ImmediateTexture*>(&unknown)}) {
    EXPECT_EQ(ErrorOf([&] { drawer_.Draw(TriangleDraw(3, texture)); }), "native UI received a foreign SDK texture");
  }
  drawer_.EndBatch();
  drawer_.End();
}

TEST_F(D3D11ImmediateDrawerTest, EndRecoversFromAFailureInsideABatch) {
  const test::UiTestTarget target = test::MakeUiTestTarget(*gpu_.device.Get(), 64, 64);
  Bind(target.view.Get());
  AppUIDrawContext context(nullptr, 64, 64);
  const ImmediateVertex vertices[3] = {};
  const std::uint16_t indices[3] = {0, 1, 2};
  drawer_.Begin(context, 64.0f, 64.0f);
  // Three indices with no vertices to point at. The refusal must leave no batch open, as the next
  // BeginBatch follows without an EndBatch.
  EXPECT_EQ(ErrorOf([&] { drawer_.BeginBatch({nullptr, 0, indices, 3}); }), "native UI batch exceeds bounds");
  drawer_.BeginBatch({vertices, 3, nullptr, 0});
  EXPECT_EQ(ErrorOf([&] { drawer_.Draw(TriangleDraw(6)); }), "native UI vertex range out of bounds");
  // No EndBatch comes first: End has to close the open batch itself, or the second pass below
  // could not start.
  drawer_.End();
  EXPECT_EQ(drawer_.BoundTarget(), nullptr);
  // ClearState in the failed pass's draws must not matter: bind again and go.
  Bind(target.view.Get());
  drawer_.Begin(context, 64.0f, 64.0f);
  drawer_.BeginBatch({vertices, 3, nullptr, 0});
  drawer_.Draw(TriangleDraw(3));
  drawer_.EndBatch();
  drawer_.End();
}

TEST_F(D3D11ImmediateDrawerTest, DrawsATexturedQuadAndABlendedTriangleIntoTheBoundTarget) {
  constexpr std::uint32_t kSize = 64;
  const test::UiTestTarget target = test::MakeUiTestTarget(*gpu_.device.Get(), kSize, kSize);
  const std::uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255};
  const auto texture = drawer_.CreateTexture(2, 1, ImmediateTextureFilter::kNearest, false, texels);
  test::ClearTarget(*gpu_.context.Get(), *target.view.Get(), {0.0f, 0.0f, 1.0f, 1.0f});
  Bind(target.view.Get());
  AppUIDrawContext context(nullptr, kSize, kSize);
  // Coordinates are half the target's pixels.
  drawer_.Begin(context, 32.0f, 32.0f);

  // One unit is two pixels, so the quad covers columns 0 to 31 over the full height. With u
  // running from 0 to 1, the red texel fills columns 0 to 15 and the green one columns 16 to 31.
  const ImmediateVertex quad[] = {{0.0f, 0.0f, 0.0f, 0.0f, kOpaqueWhite},
                                  {16.0f, 0.0f, 1.0f, 0.0f, kOpaqueWhite},
                                  {16.0f, 32.0f, 1.0f, 1.0f, kOpaqueWhite},
                                  {0.0f, 32.0f, 0.0f, 1.0f, kOpaqueWhite}};
  const std::uint16_t quad_indices[] = {0, 1, 2, 2, 3, 0};
  drawer_.BeginBatch({quad, 4, quad_indices, 6});
  ImmediateDraw textured = TriangleDraw(6, texture.get());
  // Scissors use the same units as the vertices: a bottom of 24 cuts at pixel row 48, so row 56
  // stays blue although the quad itself reaches row 63.
  textured.scissor = true;
  textured.scissor_right = 32.0f;
  textured.scissor_bottom = 24.0f;
  drawer_.Draw(textured);
  // Wholly outside the target: skipped.
  ImmediateDraw outside = TriangleDraw(6);
  // A left edge of 40 units is pixel 80, past the 64 pixel target. Were the scissor ignored, this
  // untextured quad would paint white over the texels just drawn.
  outside.scissor = true;
  outside.scissor_left = 40.0f;
  outside.scissor_right = 50.0f;
  outside.scissor_bottom = 32.0f;
  drawer_.Draw(outside);
  drawer_.EndBatch();

  // In pixels the corners are (32, 0), (64, 0) and (64, 64), so the slanted edge follows y = 2 *
  // (x - 32). Pixel (60, 4) lies above that edge, inside the triangle, and (36, 60) below it,
  // outside.
  const ImmediateVertex triangle[] = {{16.0f, 0.0f, 0.0f, 0.0f, kHalfYellow},
                                      {32.0f, 0.0f, 0.0f, 0.0f, kHalfYellow},
                                      {32.0f, 32.0f, 0.0f, 0.0f, kHalfYellow}};
  drawer_.BeginBatch({triangle, 3, nullptr, 0});
  drawer_.Draw(TriangleDraw(3));
  drawer_.EndBatch();
  drawer_.End();

  const std::vector<std::uint8_t> pixels = Read(target);
  struct Case {
    const char* name;
    std::uint32_t x;
    std::uint32_t y;
    Pixel expected;
  };
  // For the blended pixel the source alpha is 0x80, or 128 of 255: red and green become 255 * 128
  // / 255 = 128, and the blue background keeps 255 * 127 / 255 = 127.
  const Case cases[] = {
      {"left texel, sampled", 8, 10, {255, 0, 0, 255}},
      {"right texel, sampled", 24, 10, {0, 255, 0, 255}},
      {"below the scissor", 8, 56, {0, 0, 255, 255}},
      // Half yellow over blue; alpha adds up and saturates.
      {"blended triangle", 60, 4, {128, 128, 127, 255}},
      {"beside the triangle", 36, 60, {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    const Pixel actual = test::PixelAt(pixels, kSize, c.x, c.y);
    EXPECT_TRUE(test::Near(actual, c.expected))
        << c.name << ": " << actual[0] << "," << actual[1] << "," << actual[2] << "," << actual[3];
  }
}

using test::TextDialog;

TEST_F(D3D11ImmediateDrawerTest, TheImGuiLayerDrawsADialogWithTextThroughTheDrawer) {
  constexpr std::uint32_t kSize = 128;
  const test::UiTestTarget target = test::MakeUiTestTarget(*gpu_.device.Get(), kSize, kSize);
  kuv::ui::ImGuiDrawer imgui(nullptr, 64);
  imgui.SetImmediateDrawer(&drawer_);
  TextDialog dialog(&imgui);
  test::ClearTarget(*gpu_.context.Get(), *target.view.Get(), {0.0f, 0.0f, 0.0f, 1.0f});
  Bind(target.view.Get());
  imgui.Draw(AppUIDrawContext(nullptr, kSize, kSize));
  const std::vector<std::uint8_t> pixels = Read(target);
  imgui.SetImmediateDrawer(nullptr);

  const Pixel black = {0, 0, 0, 255};
  std::size_t outside = 0;
  std::size_t background = 0;
  std::size_t bright = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const Pixel pixel = test::PixelAt(pixels, kSize, x, y);
      // The first 101 columns and rows count as the window's area, 101 * 101 = 10201 pixels, of
      // which the check below wants more than 9000 painted. What lies beyond must keep the exact
      // clear colour.
      if (x >= 101 || y >= 101) {
        outside += pixel != black;
        continue;
      }
      background += pixel != black;
      // Text (and the title bar) are far brighter than the dark background;
      // they only show when the font atlas is really sampled.
      bright += pixel[0] + pixel[1] + pixel[2] > 3 * 150;
    }
  }
  EXPECT_GT(background, 9000u) << "the window's background covers its rectangle";
  EXPECT_GT(bright, 20u) << "the text's glyphs show";
  // Solid boxes would mean the glyph coverage was not sampled.
  EXPECT_LT(bright, 700u) << "the glyphs have their shapes";
  EXPECT_EQ(outside, 0u);
}

}  // namespace
}  // namespace qel::native

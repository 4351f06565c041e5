/*
 * Builds render states from six guest words, binds them to a real device context and reads the
 * result back through the Direct3D getters, so the checks see what the context holds. Viewport and
 * scissor are checked the same way. Each test that needs a device makes its own back end, so no
 * bound state carries over between tests; inside a test the context is shared and a later bind
 * replaces the earlier one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "native_d3d11_test_device.h"
#include "native_graphics/backend/d3d11/native_render_state_d3d11.h"

namespace qel::native {
namespace {

using test::ErrorOf;

struct BoundStates {
  D3D11_BLEND_DESC blend{};
  std::array<float, 4> factor{};
  D3D11_DEPTH_STENCIL_DESC depth{};
  D3D11_RASTERIZER_DESC raster{};
};

// Call this only after a state has been bound. The getters hand back null for a default state, and
// the GetDesc calls would then go through a null pointer. Each getter adds a reference, which the
// ComPtr releases; the sample mask and stencil reference are read but not reported.
BoundStates Bound(ID3D11DeviceContext* context) {
  BoundStates bound;
  Microsoft::WRL::ComPtr<ID3D11BlendState> blend;
  UINT mask = 0;
  context->OMGetBlendState(&blend, bound.factor.data(), &mask);
  blend->GetDesc(&bound.blend);
  Microsoft::WRL::ComPtr<ID3D11DepthStencilState> depth;
  UINT reference = 0;
  context->OMGetDepthStencilState(&depth, &reference);
  depth->GetDesc(&bound.depth);
  Microsoft::WRL::ComPtr<ID3D11RasterizerState> raster;
  context->RSGetState(&raster);
  raster->GetDesc(&bound.raster);
  return bound;
}

TEST(NativeRenderStateD3D11Test, BindsTheStateObjectsOfTheTranslation) {
  auto backend = test::MakeTestBackend();
  // The fields after the words are the expected values. Rows are initialised by position, so a new
  // field in the middle means editing each row.
  struct Case {
    std::array<std::uint32_t, 6> words;
    BOOL blend_enable;
    D3D11_BLEND src_color;
    D3D11_BLEND dst_color;
    UINT8 write_mask;
    BOOL depth_enable;
    D3D11_DEPTH_WRITE_MASK depth_write;
    D3D11_COMPARISON_FUNC depth_func;
    D3D11_FILL_MODE fill;
    D3D11_CULL_MODE cull;
    BOOL front_ccw;
    BOOL scissor;
  };
  // The rows pair each word with its result. In word 0 the low byte gives the source factor and
  // the next byte the destination: 0x0706 gives SRC_ALPHA from 6 and INV_SRC_ALPHA from 7. In word
  // 1, 0x02 enables the depth test without writes, while 0x36 adds writes and LESS_EQUAL. Word 4
  // is the colour write mask and word 5 switches the scissor.
  const Case cases[] = {
      {{0x00010001, 0, 0, 0, 15, 0},
       FALSE,
       D3D11_BLEND_ONE,
       D3D11_BLEND_ZERO,
       15,
       FALSE,
       D3D11_DEPTH_WRITE_MASK_ZERO,
       D3D11_COMPARISON_NEVER,
       D3D11_FILL_SOLID,
       D3D11_CULL_NONE,
       TRUE,
       FALSE},
      // Source alpha / inverse source alpha, depth test less-equal with
      // writes, back faces culled, clockwise front faces, scissor on.
      {{0x00010706, 0x36, 0x06, 0, 7, 1},
       TRUE,
       D3D11_BLEND_SRC_ALPHA,
       D3D11_BLEND_INV_SRC_ALPHA,
       7,
       TRUE,
       D3D11_DEPTH_WRITE_MASK_ALL,
       D3D11_COMPARISON_LESS_EQUAL,
       D3D11_FILL_SOLID,
       D3D11_CULL_BACK,
       FALSE,
       TRUE},
      // Additive, wireframe lines on both faces, front faces culled.
      {{0x01010101, 0x02, 0x01 | (1 << 3) | (1 << 5) | (1 << 8), 0, 15, 0},
       TRUE,
       D3D11_BLEND_ONE,
       D3D11_BLEND_ONE,
       15,
       TRUE,
       D3D11_DEPTH_WRITE_MASK_ZERO,
       D3D11_COMPARISON_NEVER,
       D3D11_FILL_WIREFRAME,
       D3D11_CULL_FRONT,
       TRUE,
       FALSE},
  };
  for (const Case& c : cases) {
    const NativeRenderState state(backend->device(), c.words);
    state.Bind(backend->context());
    const BoundStates bound = Bound(backend->context());
    const D3D11_RENDER_TARGET_BLEND_DESC& target = bound.blend.RenderTarget[0];
    // The trace prints the blend word in decimal, 65537 for 0x00010001. It differs in each row, so
    // it identifies the failing one.
    SCOPED_TRACE(c.words[0]);
    EXPECT_EQ(target.BlendEnable, c.blend_enable);
    EXPECT_EQ(target.SrcBlend, c.src_color);
    EXPECT_EQ(target.DestBlend, c.dst_color);
    EXPECT_EQ(target.RenderTargetWriteMask, c.write_mask);
    // With independent blending off, Direct3D applies RenderTarget[0] to all targets, so checking
    // that one entry is enough.
    EXPECT_FALSE(bound.blend.IndependentBlendEnable);
    EXPECT_EQ(bound.depth.DepthEnable, c.depth_enable);
    // Direct3D may report defaults for the fields of a disabled depth test.
    if (c.depth_enable) {
      EXPECT_EQ(bound.depth.DepthWriteMask, c.depth_write);
      EXPECT_EQ(bound.depth.DepthFunc, c.depth_func);
    }
    EXPECT_FALSE(bound.depth.StencilEnable);
    EXPECT_EQ(bound.raster.FillMode, c.fill);
    EXPECT_EQ(bound.raster.CullMode, c.cull);
    EXPECT_EQ(bound.raster.FrontCounterClockwise, c.front_ccw);
    EXPECT_EQ(bound.raster.ScissorEnable, c.scissor);
    EXPECT_TRUE(bound.raster.DepthClipEnable);
    // No row blends with a constant factor, so a plain Bind must leave the factor at ones.
    EXPECT_EQ(bound.factor, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
  }
}

// A null device skips creating the state objects, yet the words are still decoded: the flags are
// set, and an unsupported stencil bit in word 1 still throws.
TEST(NativeRenderStateD3D11Test, WithoutADeviceFillsOnlyTheFlags) {
  const NativeRenderState state(nullptr, std::array<std::uint32_t, 6>{0x0001000E, 0, 0, 0, 15, 0});
  EXPECT_TRUE(state.uses_blend_factor);
  EXPECT_TRUE(state.replicate_blend_alpha);
  EXPECT_EQ(state.blend_state.Get(), nullptr);
  EXPECT_EQ(ErrorOf([] {
              NativeRenderState(nullptr, std::array<std::uint32_t, 6>{0x00010001, 1, 0, 0, 15, 0});
            }),
            "native stencil state not implemented");
}

TEST(NativeRenderStateD3D11Test, ChecksTheConstantBlendFactor) {
  auto backend = test::MakeTestBackend();
  ID3D11DeviceContext* context = backend->context();
  // The factor 0x0C needs a constant from the caller, so Bind without one must throw instead of
  // drawing with a leftover value.
  const NativeRenderState constant(backend->device(), std::array<std::uint32_t, 6>{0x0001000C, 0, 0, 0, 15, 0});
  EXPECT_EQ(ErrorOf([&] { constant.Bind(context); }), "native constant blend factor was not supplied");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  // Each array spoils a different component, so a check that skipped one of the four would be
  // caught. The last two fall just outside the accepted range of 0 to 1, one on each side.
  for (const std::array<float, 4>& factor :
       {std::array<float, 4>{nan, 0, 0, 0}, std::array<float, 4>{0, infinity, 0, 0},
        std::array<float, 4>{0, 0, -0.5f, 0}, std::array<float, 4>{0, 0, 0, 1.01f}}) {
    EXPECT_EQ(ErrorOf([&] { constant.BindWithBlendFactor(context, factor[0], factor[1], factor[2], factor[3]); }),
              "invalid native constant blend factor");
  }
  // Negative zero compares equal to zero, so it passes the range check, and 1.0 shows that the
  // upper end is included. The comparison below cannot tell -0.0 from 0.0 either.
  constant.BindWithBlendFactor(context, -0.0f, 0.25f, 0.5f, 1.0f);
  EXPECT_EQ(Bound(context).factor, (std::array<float, 4>{-0.0f, 0.25f, 0.5f, 1.0f}));

  // With 0x0E only the alpha counts: 0.8 is copied to all four components and the other three
  // values are dropped.
  const NativeRenderState alpha(backend->device(), std::array<std::uint32_t, 6>{0x0001000E, 0, 0, 0, 15, 0});
  alpha.BindWithBlendFactor(context, 0.2f, 0.4f, 0.6f, 0.8f);
  EXPECT_EQ(Bound(context).factor, (std::array<float, 4>{0.8f, 0.8f, 0.8f, 0.8f}));

  // A state that needs no factor passes the given one through unchecked.
  const NativeRenderState plain(backend->device(), std::array<std::uint32_t, 6>{0x00010001, 0, 0, 0, 15, 0});
  plain.BindWithBlendFactor(context, 2.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(Bound(context).factor, (std::array<float, 4>{2.0f, 0.0f, 0.0f, 1.0f}));
}

TEST(NativeRenderStateD3D11Test, AppliesTheViewportAndItsScissor) {
  auto backend = test::MakeTestBackend();
  ID3D11DeviceContext* context = backend->context();
  // The viewport spans x 8 to 40 and y 4 to 20. Cutting it with the scissor 10, 0, 100, 12 keeps
  // the larger left and top and the smaller right and bottom, giving 10, 4, 40, 12. The depth pair
  // goes in as 1 then 0 and is bound as minimum 0, maximum 1.
  const NativeViewport viewport = MakeNativeViewport(8, 4, 32, 16, 1.0f, 0.0f, true, {10, 0, 100, 12});
  ApplyNativeViewport(viewport, context);
  UINT count = 1;
  D3D11_VIEWPORT bound{};
  context->RSGetViewports(&count, &bound);
  EXPECT_EQ(bound.TopLeftX, 8.0f);
  EXPECT_EQ(bound.Width, 32.0f);
  EXPECT_EQ(bound.MinDepth, 0.0f);
  EXPECT_EQ(bound.MaxDepth, 1.0f);
  D3D11_RECT rect{};
  // The getter takes the array's capacity in count and overwrites it with the number returned, so
  // it is set again before this call.
  count = 1;
  context->RSGetScissorRects(&count, &rect);
  EXPECT_EQ(test::RectOf(rect), (test::Rect4{10, 4, 40, 12}));
}

}  // namespace
}  // namespace qel::native

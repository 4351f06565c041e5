// The indexed draw's direct path on the real Direct3D 11 device: what its
// diagnostics report of a render-state object and a texture.

#include <gtest/gtest.h>

#include <d3d11.h>

#include <array>
#include <memory>

#include "native_d3d11_test_device.h"
#include "native_graphics/backend/d3d11/native_d3d11_direct_draw.h"
#include "native_graphics/backend/d3d11/native_render_state_d3d11.h"
#include "native_graphics/backend/native_render_state.h"
#include "native_graphics/hooks/draw/native_d3d11_direct_draw_win.h"
#include "native_graphics/native_bridge.h"

namespace qel::native {
namespace {

// GoogleTest builds a new fixture for each test, so each one has its own device, lent to the
// global bridge between SetUp and TearDown.
class IndexedDirectDrawD3D11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // The test owns the device; the bridge only borrows it.
    bridge.d3d11_device = std::shared_ptr<ID3D11Device>(backend_->device(), [](ID3D11Device*) {});
    // The empty deleter leaves the COM reference count alone, so resetting this pointer later does
    // not release what backend_ owns.
    bridge.d3d11_context = std::shared_ptr<ID3D11DeviceContext>(backend_->context(), [](ID3D11DeviceContext*) {});
    // Built last, once the bridge it is given holds both the device and the context.
    direct_ = MakeNativeD3D11DirectDraw(bridge);
  }
  void TearDown() override {
    // Goes first, while the bridge still has its device. The back end itself is destroyed after
    // TearDown, together with the fixture.
    direct_.reset();
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.d3d11_device.reset();
    bridge.d3d11_context.reset();
  }

  std::unique_ptr<D3D11Backend> backend_ = test::MakeTestBackend();
  std::unique_ptr<NativeD3D11DirectDraw> direct_;
};

TEST_F(IndexedDirectDrawD3D11Test, AStateReportsRenderTargetZeroOfItsBlendState) {
  ASSERT_NE(direct_, nullptr);
  for (const std::array<std::uint32_t, 6>& words :
       {test::kOpaqueState, std::array<std::uint32_t, 6>{0x0001000C, 0, 0, 0, 7, 0}}) {
    // The expected values come from the same translation that the product code offers, so this
    // test pins what the state reports, not whether the translation is right.
    const NativeBlendRasterDesc translated = TranslateGuestBlendRasterState(words);
    const D3D11_RENDER_TARGET_BLEND_DESC expected = MakeD3D11BlendDesc(translated).RenderTarget[0];
    // The state is a temporary that dies at the end of this statement; the optional holds the
    // reported values on their own.
    const std::optional<NativeD3D11BlendTarget> blend = direct_->CreateRenderState(words)->BlendTarget();
    ASSERT_TRUE(blend.has_value()) << std::hex << words[0];
    // BlendEnable is a Windows BOOL, an int, so it is compared with FALSE to get a real bool.
    EXPECT_EQ(blend->enabled, expected.BlendEnable != FALSE);
    EXPECT_EQ(blend->src, static_cast<std::uint32_t>(expected.SrcBlend));
    EXPECT_EQ(blend->dest, static_cast<std::uint32_t>(expected.DestBlend));
    EXPECT_EQ(blend->op, static_cast<std::uint32_t>(expected.BlendOp));
    EXPECT_EQ(blend->src_alpha, static_cast<std::uint32_t>(expected.SrcBlendAlpha));
    EXPECT_EQ(blend->dest_alpha, static_cast<std::uint32_t>(expected.DestBlendAlpha));
    EXPECT_EQ(blend->alpha_op, static_cast<std::uint32_t>(expected.BlendOpAlpha));
    EXPECT_EQ(blend->mask, expected.RenderTargetWriteMask);
    // The last two values have no field in Direct3D's blend description, so they are compared with
    // the translated state instead.
    EXPECT_EQ(blend->needs_factor, translated.uses_blend_factor != 0);
    EXPECT_EQ(blend->replicate_alpha, translated.replicate_blend_alpha != 0);
  }
}

TEST_F(IndexedDirectDrawD3D11Test, ATextureIsDescribedByItsViewAndResource) {
  ASSERT_NE(direct_, nullptr);
  NativeBackendTextureDesc desc;
  desc.width = 64;
  desc.height = 32;
  desc.format = 28;  // DXGI_FORMAT_R8G8B8A8_UNORM
  desc.sampled = true;
  // Empty contents create the texture without initial data.
  std::unique_ptr<NativeBackendTexture> texture = backend_->CreateTexture(desc, {});
  ASSERT_NE(texture, nullptr);
  const std::optional<NativeD3D11TextureDescription> described = direct_->DescribeTexture(*texture);
  ASSERT_TRUE(described.has_value());
  // This resource is typed, so both formats agree. They can differ for a typeless resource, as
  // with a sampled depth target.
  EXPECT_EQ(described->view_format, 28u);
  EXPECT_EQ(described->resource_format, 28u);
  EXPECT_EQ(described->width, 64u);
  EXPECT_EQ(described->height, 32u);
  // The description leaves the level count at its default, which has to mean one level.
  EXPECT_EQ(described->mips, 1u);
}

}  // namespace
}  // namespace qel::native

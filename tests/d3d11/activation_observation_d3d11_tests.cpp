/*
 * Draws with the guest material's shader pair on a real Direct3D 11 device and checks the tinted
 * texel that comes out. The first test draws straight on the immediate context after an activation
 * is observed, the second binds the current activation through the back end's recorder, and the
 * third hands the work to a shared helper. The tests share one back end and the global bridge,
 * whose activation state is touched under its lock. In both written-out tests Register and
 * ObserveActivation must come before the draw.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "hooks/model_pass_program_draw.h"
#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"

namespace qel::native::material_test {
namespace {

// The back end is created once for the suite and kept as a raw pointer, so the suite hooks own it
// and the tests only borrow it.
class ActivationObservationD3D11Test : public ModelPassDrawWorld {
 protected:
  static void SetUpTestSuite() { backend_ = CreateNativeD3D11Backend({0, 0}).release(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  static ID3D11Device* Device() { return NativeD3D11Device(backend_); }
  // The downcast relies on backend_ coming from CreateNativeD3D11Backend.
  static ID3D11DeviceContext* Context() { return static_cast<D3D11Backend*>(backend_)->context(); }
  NativeBackendTextureDesc Register() { return ModelPassDrawWorld::Register(*backend_, Device(), Context()); }

  static NativeRenderBackend* backend_;
};

NativeRenderBackend* ActivationObservationD3D11Test::backend_ = nullptr;

TEST_F(ActivationObservationD3D11Test, TheObservedPairDrawsWithTheGuestsTextureAndTint) {
  ASSERT_NE(backend_, nullptr);
  const NativeBackendTextureDesc image_desc = Register();
  // Starting from the image's description keeps its format; only the size and the target flag
  // change.
  NativeBackendTextureDesc target_desc = image_desc;
  target_desc.width = 8;
  target_desc.height = 8;
  target_desc.render_target = true;
  const auto target = backend_->CreateRenderTarget(target_desc);
  ASSERT_TRUE(target);
  ID3D11DeviceContext* context = Context();
  ID3D11RenderTargetView* view = NativeD3D11RenderTargetView(target.get());
  const float clear[4] = {0, 0, 0, 0};
  context->ClearRenderTargetView(view, clear);
  context->OMSetRenderTargets(1, &view, nullptr);
  const D3D11_VIEWPORT viewport = {0, 0, 8, 8, 0, 1};
  context->RSSetViewports(1, &viewport);
  // Without an input layout the input assembler passes no vertex buffer data, so the vertex shader
  // has to do without it.
  context->IASetInputLayout(nullptr);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  context->RSSetState(nullptr);

  ObserveActivation(GuestReader(base()), kMaterial, kDevice);
  {
    // The lock is held just for reading the bridge's state and is gone again before the draw.
    BridgeLock lock(BridgeInstance());
    const NativeShaderBridgeStatistics& stats = ActivationObservationLocked().statistics;
    EXPECT_EQ(stats.parameter_errors, 0u);
    EXPECT_EQ(stats.texture_binding_errors, 0u);
    EXPECT_EQ(stats.texture_bindings, 1u);
    EXPECT_EQ(stats.sampler_bindings, 1u);
    EXPECT_EQ(ActivationObservationLocked().active_vertex_shader, kDemoMaterialVertexShader);
  }
  context->Draw(3, 0);
  // The context outlives this test, so it must let go of the view before the target is destroyed.
  context->OMSetRenderTargets(0, nullptr, nullptr);

  ExpectTintedTexel(backend_->ReadRenderTarget(*target));
}

// The same pair through the scene back end's recorder, as the native mesh
// draw takes the current activation: its pipeline, both stages' constants,
// the texture and the sampler.
TEST_F(ActivationObservationD3D11Test, TheCurrentActivationDrawsThroughTheRecorder) {
  ASSERT_NE(backend_, nullptr);
  NativeBackendTextureDesc target_desc = Register();
  target_desc.width = 8;
  target_desc.height = 8;
  target_desc.render_target = true;
  target_desc.sampled = false;
  const auto target = backend_->CreateRenderTarget(target_desc);
  ASSERT_TRUE(target);
  ObserveActivation(GuestReader(base()), kMaterial, kDevice);
  // Opaque, and source colour times the constant blend colour (half).
  for (const auto& [blend, scale] : {std::pair{kDemoOpaqueBlendControl, 1.0f}, std::pair{0x0001000Cu, 0.5f}}) {
    // The factor of one half is published in both rounds, but only the second control word
    // multiplies by it: a channel that reads 200 in the first round reads about 100 in the second.
    PublishDeviceRenderState(blend, {0.5f, 0.5f, 0.5f, 1.0f});
    backend_->BeginFrame();
    NativeBackendRecorder& recorder = BeginTarget(*backend_, *target);
    // Declared outside the locked block because the unbinding after the draw needs to know what
    // was bound.
    NativeActivationDraw draw;
    {
      BridgeLock lock(BridgeInstance());
      draw = BindCurrentActivationLocked(*backend_, recorder, {}, NativeDemoTargetFormat{}, GuestReader(base()));
    }
    EXPECT_EQ(draw.vertex_shader, kDemoMaterialVertexShader);
    EXPECT_EQ(draw.pixel_shader, kDemoMaterialPixelShader);
    EXPECT_EQ(draw.textures, 1u);
    EXPECT_EQ(draw.samplers, 1u);
    recorder.Draw(3, 0);
    {
      BridgeLock lock(BridgeInstance());
      // The recorded draw needs these bindings, so they are undone only after it, and before the
      // next round binds its own.
      UnbindActivationTextures(recorder, draw);
      ReleaseActivationPipelinesLocked();
    }
    backend_->Submit();
    // Reading a target back is refused while a frame is open, so this has to follow Submit.
    ExpectTintedTexel(backend_->ReadRenderTarget(*target), scale);
  }
}

// The comparison lives in the shared helper, which takes the back end as an argument; this test
// only supplies the Direct3D 11 one.
TEST_F(ActivationObservationD3D11Test, TheModelPassProgramDrawsAsTheActivationDoes) {
  ASSERT_NE(backend_, nullptr);
  DrawTheModelPassProgramAsTheActivation(*backend_, Device(), Context());
}

}  // namespace
}  // namespace qel::native::material_test

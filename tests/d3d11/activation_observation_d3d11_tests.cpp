#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hooks/material_activation_test_world.h"
#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_activation_mesh_draw.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_material_resource_matching.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/hooks/frame/native_demo_draw.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/shaders/native_effect_compiler.h"

namespace qel::native::material_test {
namespace {

// A full-target triangle through the world-view-projection, the texture
// tinted by the material's colour.
constexpr const char* kEffect = R"(
cbuffer VertexConstants : register(b0) { float4x4 g_mWorldViewProjection; };
cbuffer PixelConstants : register(b1) { float4 g_Tint; };
Texture2D g_Texture : register(t0);
SamplerState g_Texture_sampler : register(s0);
struct VsOut { float4 position : SV_Position; float2 uv : TEXCOORD0; };
VsOut VS(uint id : SV_VertexID) {
  VsOut o;
  float2 corner = float2((id << 1) & 2, id & 2);
  o.position = mul(float4(corner * float2(2, -2) + float2(-1, 1), 0, 1), g_mWorldViewProjection);
  o.uv = corner;
  return o;
}
float4 PS(VsOut i) : SV_Target { return g_Tint * g_Texture.Sample(g_Texture_sampler, i.uv); }
)";

constexpr std::uint32_t kEntries = kScratch + 0x5000;
constexpr std::uint32_t kTextureHandle = 0x82028300;
constexpr std::array<std::uint8_t, 4> kTexel = {200, 100, 50, 255};

class ActivationObservationD3D11Test : public MaterialActivationWorld {
 protected:
  static void SetUpTestSuite() { backend_ = CreateNativeD3D11Backend({0, 0}).release(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  static ID3D11Device* Device() { return NativeD3D11Device(backend_); }
  static ID3D11DeviceContext* Context() { return static_cast<D3D11Backend*>(backend_)->context(); }
  static std::unique_ptr<ShaderBindings> Stage(std::uint8_t stage, const char* entry) {
    Effect effect;
    effect.hlsl = kEffect;
    return ReflectNativeShaderBindings(Device(), CompileGuestEffect(Device(), effect, {stage, entry, ""},
                                                                    "observation.fx", false));
  }

  void TearDown() override {
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      bridge.scene_backend.reset();
      bridge.d3d11_context.reset();
      ResourcesLocked(bridge).registries.shaders.clear();
      ResourcesLocked(bridge).registries.textures.clear();
      ResourcesLocked(bridge).material_parameters.clear();
      ResourcesLocked(bridge).model_pass_programs.reset();
      ActivationObservationLocked() = {};
    }
    MaterialActivationWorld::TearDown();
  }

  // The pair, the texture and the material's parameters registered; the
  // image descriptor for the targets.
  NativeBackendTextureDesc Register(NativeRenderBackend* scene = nullptr) {
    if (scene == nullptr) scene = backend_;
    NativeBackendTextureDesc image_desc;
    image_desc.width = 1;
    image_desc.height = 1;
    image_desc.format = 28;  // RGBA8
    image_desc.sampled = true;
    std::shared_ptr<NativeBackendTexture> image = scene->CreateTexture(image_desc, {kTexel.data(), kTexel.size()});
    EXPECT_TRUE(image);
    SetWord(kEntries + 4, kDemoMaterialWvpAddress);
    SetWord(kEntries + 0x14, kDemoMaterialTintAddress);
    SetWord(kEntries + 0x24, kTextureHandle);
    SetWord(kEntries + 0x28, 0);
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      ActivationObservationLocked() = {};
      bridge.scene_backend = std::shared_ptr<NativeRenderBackend>(std::shared_ptr<void>(), scene);
      bridge.d3d11_context = std::shared_ptr<ID3D11DeviceContext>(std::shared_ptr<void>(), Context());
      NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
      RegisteredShader vertex;
      vertex.bindings = Stage(0, "VS");
      vertex.reversed_bindings = Stage(0, "VS");
      vertex.same_layout = true;
      registries.shaders.insert_or_assign(kDemoMaterialVertexShader, std::move(vertex));
      RegisteredShader pixel;
      pixel.bindings = Stage(1, "PS");
      registries.shaders.insert_or_assign(kDemoMaterialPixelShader, std::move(pixel));
      NativeBridgeTexture texture;
      texture.texture = image;
      texture.width = texture.height = texture.mip_levels = 1;
      texture.valid = true;
      registries.textures.insert_or_assign(kTextureHandle, std::move(texture));
      auto groups = std::make_shared<NativeMaterialParameters::Groups>();
      groups->parameters[0].push_back({"g_mWorldViewProjection", kEntries, 4, 0});
      groups->parameters[2].push_back({"g_Tint", kEntries + 0x10, 1, 0});
      groups->textures[0].push_back({"g_Texture", kEntries + 0x20});
      ResourcesLocked(bridge).material_parameters[kMaterial] = groups;
    }
    return image_desc;
  }
  static void ExpectTintedTexel(const std::vector<std::uint8_t>& pixels) {
    ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
    for (int channel = 0; channel < 4; ++channel) {
      const float expected = kDemoMaterialTint[channel] * static_cast<float>(kTexel[channel]);
      EXPECT_LE(std::abs(static_cast<float>(pixels[(4 * 8 + 4) * 4 + channel]) - expected), 1.0f) << channel;
    }
  }

  void DrawTheModelPassProgramAsTheActivation(NativeRenderBackend& scene);

  static NativeRenderBackend* backend_;
};

NativeRenderBackend* ActivationObservationD3D11Test::backend_ = nullptr;

TEST_F(ActivationObservationD3D11Test, TheObservedPairDrawsWithTheGuestsTextureAndTint) {
  ASSERT_NE(backend_, nullptr);
  const NativeBackendTextureDesc image_desc = Register();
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
  context->IASetInputLayout(nullptr);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  context->RSSetState(nullptr);

  ObserveActivation(GuestReader(base()), kMaterial, kDevice);
  {
    BridgeLock lock(BridgeInstance());
    const NativeShaderBridgeStatistics& stats = ActivationObservationLocked().statistics;
    EXPECT_EQ(stats.parameter_errors, 0u);
    EXPECT_EQ(stats.texture_binding_errors, 0u);
    EXPECT_EQ(stats.texture_bindings, 1u);
    EXPECT_EQ(stats.sampler_bindings, 1u);
    EXPECT_EQ(ActivationObservationLocked().active_vertex_shader, kDemoMaterialVertexShader);
  }
  context->Draw(3, 0);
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
  backend_->BeginFrame();
  NativeBackendRecorder& recorder = backend_->Recorder(0);
  recorder.ClearColor(*target, {0.0f, 0.0f, 0.0f, 0.0f});
  NativeBackendRenderTarget* const targets[] = {target.get()};
  recorder.SetRenderTargets(targets, nullptr);
  NativeBackendViewport viewport;
  viewport.width = 8;
  viewport.height = 8;
  recorder.SetViewport(viewport);
  recorder.SetScissor({}, false);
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
    UnbindActivationTextures(recorder, draw);
    ReleaseActivationPipelinesLocked();
  }
  backend_->Submit();
  ExpectTintedTexel(backend_->ReadRenderTarget(*target));
}


// The demo material's model-pass program: built by the program cache from
// the guest's records, its group material's values and textures matched to
// fresh binding sets of its shaders, drawn through the recorder. It gives
// the activation path's pixels.
void ActivationObservationD3D11Test::DrawTheModelPassProgramAsTheActivation(NativeRenderBackend& scene) {
  NativeBackendTextureDesc target_desc = Register(&scene);
  target_desc.width = 8;
  target_desc.height = 8;
  target_desc.render_target = true;
  target_desc.sampled = false;
  const auto activation_target = scene.CreateRenderTarget(target_desc);
  const auto program_target = scene.CreateRenderTarget(target_desc);
  ASSERT_TRUE(activation_target && program_target);
  ObserveActivation(GuestReader(base()), kMaterial, kDevice);
  const auto begin = [&](NativeBackendRenderTarget& target) -> NativeBackendRecorder& {
    NativeBackendRecorder& recorder = scene.Recorder(0);
    recorder.ClearColor(target, {0.0f, 0.0f, 0.0f, 0.0f});
    NativeBackendRenderTarget* const targets[] = {&target};
    recorder.SetRenderTargets(targets, nullptr);
    NativeBackendViewport viewport;
    viewport.width = 8;
    viewport.height = 8;
    recorder.SetViewport(viewport);
    recorder.SetScissor({}, false);
    return recorder;
  };

  scene.BeginFrame();
  NativeBackendRecorder& recorder = begin(*activation_target);
  {
    BridgeLock lock(BridgeInstance());
    const NativeActivationDraw draw = BindCurrentActivationLocked(scene, recorder, {}, NativeDemoTargetFormat{}, GuestReader(base()));
    EXPECT_EQ(draw.vertex_shader, kDemoMaterialVertexShader);
    recorder.Draw(3, 0);
    UnbindActivationTextures(recorder, draw);
  }
  scene.Submit();

  std::shared_ptr<const NativeSceneGroupMaterial> material;
  std::string failure;
  {
    BridgeLock lock(BridgeInstance());
    const GuestReader reader(base());
    GuestPageCache cache(reader, nullptr);
    material = NativeModelPassProgramLocked(BridgeInstance(), cache, kMaterial, false,
                                            [&](const std::string& text) { failure = text; });
  }
  ASSERT_NE(material, nullptr) << failure;
  const NativeSceneMaterialProgram& program = *material->program;
  EXPECT_EQ(program.state_overrides.size(), kDemoMaterialStateCount);
  ASSERT_EQ(program.textures.size(), 1u);
  const std::unique_ptr<ShaderBindings> vs = program.vertex_main.reflect();
  const std::unique_ptr<ShaderBindings> ps = program.pixel.reflect();
  ASSERT_TRUE(vs && ps);
  NativeBackendSampler* const sampler = scene.CreateSampler({});
  ASSERT_NE(sampler, nullptr);
  NativeBackendSampler* const samplers[] = {sampler};
  MatchNativeMaterialResourcesToShaders(program, *vs, *ps, material->values, samplers);

  scene.BeginFrame();
  NativeBackendRecorder& second = begin(*program_target);
  NativeBackendPipeline* const pipeline = MakeDemoPipeline(scene, vs->Shader(), ps->Shader(), {}, 0x5D00,
                                                           NativeDemoTargetFormat{}, "refused");
  second.SetPipeline(*pipeline);
  for (const auto& [stage, set] : {std::pair{NativeShaderStage::Vertex, vs.get()}, std::pair{NativeShaderStage::Pixel, ps.get()}}) {
    for (const ShaderBindings::ConstantBuffer& buffer : set->ConstantBuffers()) {
      second.SetConstants(stage, buffer.slot, {buffer.image.data(), buffer.image.size()});
    }
  }
  for (const auto& [slot, texture] : ps->TextureList()) second.SetTextures(NativeShaderStage::Pixel, slot, texture);
  for (const auto& [slot, bound] : ps->SamplerList()) second.SetSamplers(NativeShaderStage::Pixel, slot, bound);
  second.Draw(3, 0);
  for (const auto& [slot, texture] : ps->TextureList()) second.SetTextures(NativeShaderStage::Pixel, slot, nullptr);
  scene.Submit();
  {
    BridgeLock lock(BridgeInstance());
    ReleaseActivationPipelinesLocked();
  }

  const std::vector<std::uint8_t> expected = scene.ReadRenderTarget(*activation_target);
  const std::vector<std::uint8_t> drawn = scene.ReadRenderTarget(*program_target);
  ExpectTintedTexel(drawn);
  ASSERT_EQ(drawn.size(), expected.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    ASSERT_LE(std::abs(int{drawn[i]} - int{expected[i]}), 1) << i;
  }
}

TEST_F(ActivationObservationD3D11Test, TheModelPassProgramDrawsAsTheActivationDoes) {
  ASSERT_NE(backend_, nullptr);
  DrawTheModelPassProgramAsTheActivation(*backend_);
}

}  // namespace
}  // namespace qel::native::material_test

/*
 * Draws the demo material into two 8 x 8 targets and checks that both hold the same pixels.
 * Register puts the compiled shaders, a one-texel texture and the parameter groups where the
 * bridge looks them up. The first draw binds the observed activation; the second takes a program
 * built from guest memory, matches its values to newly reflected shaders and issues its bindings
 * by hand. Both are submitted before either target is read back. The bridge outlives a test and
 * here points at a back end it does not own, so TearDown empties what was registered.
 */
#pragma once

// The demo material drawn on a real scene back end two ways: through the
// current activation, and through the model-pass program the program cache
// builds from the same guest records, its group material's values and
// textures matched to fresh binding sets of its shaders. Shared by the
// Direct3D 11 and Direct3D 12 device tests.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hooks/material_activation_test_world.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_reader.h"
#include "hooks/activation_draw.h"
#include "native_graphics/hooks/draw/native_activation_observation.h"
#include "native_graphics/hooks/draw/native_material_resource_matching.h"
#include "native_graphics/hooks/draw/native_model_pass_program.h"
#include "native_graphics/hooks/frame/native_demo_draw.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/shaders/native_effect_compiler.h"

// Declared by name alone, since this header just passes the pointers on and needs no complete
// type.
struct ID3D11Device;
struct ID3D11DeviceContext;

namespace qel::native::material_test {

// A full-target triangle through the world-view-projection, the texture
// tinted by the material's colour. Each stage's constants in its first
// buffer, as the Direct3D 12 root signature has one pixel buffer slot.
inline constexpr const char* kDrawEffect = R"(
cbuffer VertexConstants : register(b0) { float4x4 g_mWorldViewProjection; };
cbuffer PixelConstants : register(b0) { float4 g_Tint; };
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

// Three records, 0x10 bytes apart: the matrix at +0, the tint at +0x10 and the texture at +0x20. A
// parameter record has its value pointer at offset 4, so the tint's pointer is the word at +0x14.
inline constexpr std::uint32_t kEntries = kScratch + 0x5000;
// Stands both in the guest texture record and as the key of the texture registry; the two must
// agree for the lookup to find the image.
inline constexpr std::uint32_t kTextureHandle = 0x82028300;
inline constexpr std::array<std::uint8_t, 4> kTexel = {200, 100, 50, 255};

// The caller supplies the back end and, for Direct3D 11, its device and context. They must stay
// alive while the bridge points at them, which is until TearDown.
class ModelPassDrawWorld : public MaterialActivationWorld {
 protected:
  void TearDown() override {
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      // Register stored these two as non-owning pointers. They are dropped here so the next test
      // does not meet a back end that is gone.
      bridge.scene_backend.reset();
      bridge.d3d11_context.reset();
      ResourcesLocked(bridge).registries.shaders.clear();
      ResourcesLocked(bridge).registries.textures.clear();
      ResourcesLocked(bridge).material_parameters.clear();
      ResourcesLocked(bridge).model_pass_programs.reset();
      // Forgets the observed activation, so it cannot become the current one of a later test.
      ActivationObservationLocked() = {};
    }
    MaterialActivationWorld::TearDown();
  }

  // One stage of the effect; with a Direct3D 11 device also its device
  // object (the Direct3D 12 road registers shaders without one).
  static std::unique_ptr<ShaderBindings> Stage(ID3D11Device* device, std::uint8_t stage, const char* entry) {
    // Each call compiles and reflects anew, so two calls with the same entry give two separate
    // binding sets with the same layout.
    Effect effect;
    effect.hlsl = kDrawEffect;
    return ReflectNativeShaderBindings(device,
                                       CompileGuestEffect(device, effect, {stage, entry, ""}, "observation.fx", false));
  }

  // The pair, the texture and the material's parameters registered on
  // `scene`; the image descriptor for the targets.
  NativeBackendTextureDesc Register(NativeRenderBackend& scene, ID3D11Device* device, ID3D11DeviceContext* context) {
    NativeBackendTextureDesc image_desc;
    image_desc.width = 1;
    image_desc.height = 1;
    image_desc.format = 28;  // RGBA8
    image_desc.sampled = true;
    std::shared_ptr<NativeBackendTexture> image = scene.CreateTexture(image_desc, {kTexel.data(), kTexel.size()});
    EXPECT_TRUE(image);
    // Guest memory gets addresses here, not values: the words point at the demo material's own
    // matrix and tint.
    SetWord(kEntries + 4, kDemoMaterialWvpAddress);
    SetWord(kEntries + 0x14, kDemoMaterialTintAddress);
    SetWord(kEntries + 0x24, kTextureHandle);
    SetWord(kEntries + 0x28, 0);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ActivationObservationLocked() = {};
    // The aliasing constructor over an empty owner gives a pointer that frees nothing: the test
    // keeps owning `scene`. The context is wrapped the same way, and a null context simply gives a
    // null pointer.
    bridge.scene_backend = std::shared_ptr<NativeRenderBackend>(std::shared_ptr<void>(), &scene);
    bridge.d3d11_context = std::shared_ptr<ID3D11DeviceContext>(std::shared_ptr<void>(), context);
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    RegisteredShader vertex;
    // A model-pass program needs both vertex variants and its build fails without the second, so
    // the same entry is compiled for each.
    vertex.bindings = Stage(device, 0, "VS");
    vertex.reversed_bindings = Stage(device, 0, "VS");
    vertex.same_layout = true;
    registries.shaders.insert_or_assign(kDemoMaterialVertexShader, std::move(vertex));
    RegisteredShader pixel;
    pixel.bindings = Stage(device, 1, "PS");
    registries.shaders.insert_or_assign(kDemoMaterialPixelShader, std::move(pixel));
    NativeBridgeTexture texture;
    texture.texture = image;
    texture.width = texture.height = texture.mip_levels = 1;
    // A texture that is not valid counts as not ready and makes the program build fail.
    texture.valid = true;
    registries.textures.insert_or_assign(kTextureHandle, std::move(texture));
    // Group 0 holds the vertex stage's own parameters and group 2 the pixel stage's. The numbers
    // are register count and first register: the matrix takes 4 registers of 16 bytes from
    // register 0, the tint takes 1.
    auto groups = std::make_shared<NativeMaterialParameters::Groups>();
    groups->parameters[0].push_back({"g_mWorldViewProjection", kEntries, 4, 0});
    groups->parameters[2].push_back({"g_Tint", kEntries + 0x10, 1, 0});
    groups->textures[0].push_back({"g_Texture", kEntries + 0x20});
    ResourcesLocked(bridge).material_parameters[kMaterial] = groups;
    // The caller reuses this for its targets, so texture and targets share one format.
    return image_desc;
  }

  // The first recorder onto the cleared 8 x 8 target.
  static NativeBackendRecorder& BeginTarget(NativeRenderBackend& scene, NativeBackendRenderTarget& target) {
    NativeBackendRecorder& recorder = scene.Recorder(0);
    // Cleared to zero, so a draw that reaches no pixel leaves a result unlike the tinted texel.
    recorder.ClearColor(target, {0.0f, 0.0f, 0.0f, 0.0f});
    NativeBackendRenderTarget* const targets[] = {&target};
    recorder.SetRenderTargets(targets, nullptr);
    NativeBackendViewport viewport;
    // Has to agree with the target size set in DrawTheModelPassProgramAsTheActivation and with the
    // 8 x 8 bytes ExpectTintedTexel counts.
    viewport.width = 8;
    viewport.height = 8;
    recorder.SetViewport(viewport);
    recorder.SetScissor({}, false);
    return recorder;
  }

  // The device's render words and blend factor as its setters publish
  // them: opaque unless given another blend control word.
  static void PublishDeviceRenderState(std::uint32_t blend = kDemoOpaqueBlendControl,
                                       const std::array<float, 4>& factor = {1, 1, 1, 1}) {
    BridgeLock lock(BridgeInstance());
    NativeRenderStatePublications& table = BridgeInstance().render_state->publications;
    // Filed under kDevice, the same guest device the activation is observed with. The blend factor
    // is a publication of its own, so both calls are needed.
    table.PublishNativeRenderState(kDevice, {blend, 0, 0, 0, 15, 0}, 0, kOwnedRenderStateComplete);
    table.PublishNativeBlendFactor(kDevice, factor, 0);
  }

  // The tinted texel, its colour scaled by `scale`.
  static void ExpectTintedTexel(const std::vector<std::uint8_t>& pixels, float scale = 1.0f) {
    // A fatal failure here leaves just this function; the caller goes on after it.
    ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
    for (int channel = 0; channel < 4; ++channel) {
      // Looks at one pixel near the middle, x 4 and y 4, which starts at byte (4 * 8 + 4) * 4 =
      // 144. Alpha ignores `scale`: with a tint of 0.5 and a scale of 0.5, red would be 200 * 0.5
      // * 0.5 = 50, but alpha 255 * 0.5 = 127.5. The tolerance of 1 accepts that stored as 127 or
      // 128.
      const float expected =
          kDemoMaterialTint[channel] * static_cast<float>(kTexel[channel]) * (channel < 3 ? scale : 1.0f);
      EXPECT_LE(std::abs(static_cast<float>(pixels[(4 * 8 + 4) * 4 + channel]) - expected), 1.0f) << channel;
    }
  }

  // The activation's draw and the model-pass program's draw of the demo
  // material give the same pixels (within 1/255), the tinted texel.
  void DrawTheModelPassProgramAsTheActivation(NativeRenderBackend& scene, ID3D11Device* device,
                                              ID3D11DeviceContext* context) {
    NativeBackendTextureDesc target_desc = Register(scene, device, context);
    // Turns the 1 x 1 texture description into that of a target which is drawn to and read back
    // but not sampled.
    target_desc.width = 8;
    target_desc.height = 8;
    target_desc.render_target = true;
    target_desc.sampled = false;
    const auto activation_target = scene.CreateRenderTarget(target_desc);
    const auto program_target = scene.CreateRenderTarget(target_desc);
    ASSERT_TRUE(activation_target && program_target);
    // The first draw binds the current activation, so the material has to be observed before it;
    // Register cleared any earlier observation.
    ObserveActivation(GuestReader(base()), kMaterial, kDevice);
    PublishDeviceRenderState();
    // The return type is spelled out because a lambda would otherwise deduce a value and try to
    // copy the recorder.
    const auto begin = [&](NativeBackendRenderTarget& target) -> NativeBackendRecorder& {
      return BeginTarget(scene, target);
    };

    scene.BeginFrame();
    NativeBackendRecorder& recorder = begin(*activation_target);
    {
      // Held from the bind to the unbind, so no other holder of the lock can replace the
      // registered shaders or textures in between.
      BridgeLock lock(BridgeInstance());
      const NativeActivationDraw draw = BindCurrentActivationLocked(scene, recorder, {}, NativeDemoTargetFormat{},
                                                                        GuestReader(base()));
      EXPECT_EQ(draw.vertex_shader, kDemoMaterialVertexShader);
      // No vertex buffer is bound: the shader makes the corners from the vertex number. Vertices
      // 0, 1 and 2 give (0, 0), (2, 0) and (0, 2), hence positions (-1, 1), (3, 1) and (-1, -3)
      // before the matrix, a triangle larger than the target.
      recorder.Draw(3, 0);
      UnbindActivationTextures(recorder, draw);
    }
    scene.Submit();

    // Shared ownership keeps the group material alive after the lock is released, so the rest of
    // the test can read it without the lock.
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
    // These sets belong to the test. The values matched into them leave the registered sets, which
    // the activation used, untouched.
    const std::unique_ptr<ShaderBindings> vs = program.vertex_main.reflect();
    const std::unique_ptr<ShaderBindings> ps = program.pixel.reflect();
    ASSERT_TRUE(vs && ps);
    NativeBackendSampler* const sampler = scene.CreateSampler({});
    ASSERT_NE(sampler, nullptr);
    // One sampler for the program's one texture: the matching refuses counts that differ.
    NativeBackendSampler* const samplers[] = {sampler};
    // Fills the constant buffer images and binds texture and sampler by name. It must come before
    // the loops below, which copy what the sets hold to the recorder.
    MatchNativeMaterialResourcesToShaders(program, *vs, *ps, material->values, samplers);

    scene.BeginFrame();
    NativeBackendRecorder& second = begin(*program_target);
    // Uses the same default target format as the activation's draw, so both pipelines fit the same
    // kind of target.
    NativeBackendPipeline* const pipeline =
        MakeDemoPipeline(scene, vs->Shader(), ps->Shader(), {}, 0x5D00, NativeDemoTargetFormat{}, "refused");
    second.SetPipeline(*pipeline);
    for (const auto& [stage, set] :
         {std::pair{NativeShaderStage::Vertex, vs.get()}, std::pair{NativeShaderStage::Pixel, ps.get()}}) {
      for (const ShaderBindings::ConstantBuffer& buffer : set->ConstantBuffers()) {
        second.SetConstants(stage, buffer.slot, {buffer.image.data(), buffer.image.size()});
      }
    }
    // The vertex shader declares no texture or sampler, so the pixel stage is the one to bind.
    for (const auto& [slot, texture] : ps->TextureList()) second.SetTextures(NativeShaderStage::Pixel, slot, texture);
    for (const auto& [slot, bound] : ps->SamplerList()) second.SetSamplers(NativeShaderStage::Pixel, slot, bound);
    second.Draw(3, 0);
    for (const auto& [slot, texture] : ps->TextureList()) second.SetTextures(NativeShaderStage::Pixel, slot, nullptr);
    scene.Submit();
    {
      BridgeLock lock(BridgeInstance());
      // Done after both submits, while the back end that made the pipelines still exists.
      ReleaseActivationPipelinesLocked();
    }

    const std::vector<std::uint8_t> expected = scene.ReadRenderTarget(*activation_target);
    const std::vector<std::uint8_t> drawn = scene.ReadRenderTarget(*program_target);
    // Checks the program's pixels against the known colour first; without this, two targets left
    // blank would pass the comparison below.
    ExpectTintedTexel(drawn);
    ASSERT_EQ(drawn.size(), expected.size());
    // Compares the whole target byte by byte. A reported index i means pixel i / 4 and channel i %
    // 4, so 146 is the blue of pixel 36, at x 4 and y 4.
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      ASSERT_LE(std::abs(int{drawn[i]} - int{expected[i]}), 1) << i;
    }
  }
};

}  // namespace qel::native::material_test

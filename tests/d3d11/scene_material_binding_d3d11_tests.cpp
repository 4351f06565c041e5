/*
 * Compiles a small effect, adds an instanced companion to its vertex shader, binds the result as a
 * scene material and checks that the pipeline agrees with the shader about where the world matrix
 * lives. Source text becomes compiled shaders, then reflected bindings, then references in a
 * program, which BindNativeSceneMaterial turns into the captured material that the checks read.
 * The companion has to be added before reflection, because reflection takes the compiled shader by
 * move.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native_graphics/materials/native_input_element_hash.h"
#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/hooks/draw/native_scene_material_binding.h"
#include "native_graphics/hooks/draw/native_scene_shader_reference.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_instanced_variant.h"

namespace qel::native {
namespace {

// A textured mesh: world, view and projection in one buffer; the bridge
// generates the companion that reads the world from four per-instance rows.
constexpr const char* kEffect = R"(
cbuffer Transforms : register(b0) { float4x4 g_mWorld; float4x4 g_mView; float4x4 g_mProjection; };
cbuffer PixelConstants : register(b1) { float4 g_Tint; };
Texture2D g_Texture : register(t0);
SamplerState g_Texture_sampler : register(s0);
struct VsOut { float4 position : SV_Position; float2 uv : TEXCOORD0; };
VsOut VS(float4 p : POSITION, float2 uv : TEXCOORD0) {
  VsOut o;
  o.position = mul(mul(mul(p, g_mWorld), g_mView), g_mProjection);
  o.uv = uv;
  return o;
}
float4 PS(VsOut i) : SV_Target { return g_Tint * g_Texture.Sample(g_Texture_sampler, i.uv); }
)";

// One back end serves the whole suite. It is held in a shared_ptr because the material program
// keeps a share of its own; teardown drops the suite's share.
class SceneMaterialBindingD3D11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { backend_ = std::shared_ptr<NativeRenderBackend>(CreateNativeD3D11Backend({0, 0})); }
  static void TearDownTestSuite() { backend_.reset(); }
  static ID3D11Device* Device() { return NativeD3D11Device(backend_.get()); }

  static std::shared_ptr<NativeRenderBackend> backend_;
};

std::shared_ptr<NativeRenderBackend> SceneMaterialBindingD3D11Test::backend_;

TEST_F(SceneMaterialBindingD3D11Test, TheCompanionsInstanceRowsMatchItsShader) {
  ASSERT_TRUE(backend_);
  Effect effect;
  effect.hlsl = kEffect;
  NativeCompiledShader vertex = CompileGuestEffect(Device(), effect, {0, "VS", ""}, "scene.fx", false);
  std::string refusal;
  // This works on the compiled vertex shader in place, and HasInstancedCompanion later confirms
  // that the addition survived reflection. On refusal the reason is printed and the test stops.
  ASSERT_TRUE(InstanceGuestEffectSource(vertex, effect, "scene.fx", false, &refusal)) << refusal;
  const std::unique_ptr<ShaderBindings> vs = ReflectNativeShaderBindings(Device(), std::move(vertex));
  const std::unique_ptr<ShaderBindings> ps =
      ReflectNativeShaderBindings(Device(), CompileGuestEffect(Device(), effect, {1, "PS", ""}, "scene.fx", false));

  NativeBackendTextureDesc image_desc;
  image_desc.width = image_desc.height = 1;
  image_desc.format = 28;
  image_desc.sampled = true;
  const std::uint8_t texel[4] = {255, 255, 255, 255};
  NativeSceneMaterialProgram program;
  program.backend = backend_;
  program.vertex_main = NativeSceneShaderReferenceOf(*vs);
  // Both vertex slots refer to the same shader, so the outcome does not depend on which one the
  // binding picks.
  program.vertex_reversed = NativeSceneShaderReferenceOf(*vs);
  program.pixel = NativeSceneShaderReferenceOf(*ps);
  program.samplers.push_back({0, 0, 0, 0, 0.0f, 0, 0, 0});
  program.resources.push_back({"g_Texture", backend_->CreateTexture(image_desc, {texel, sizeof(texel)})});
  ASSERT_TRUE(program.vertex_main.HasInstancedCompanion());

  // POSITION is a float4 of 16 bytes, so TEXCOORD starts at offset 16. The array must outlive
  // desc, whose input_layout only views it.
  const NativeBackendInputElement elements[] = {{"POSITION", 0, 2, 0, 0, 0, 0}, {"TEXCOORD", 0, 16, 0, 16, 0, 0}};
  NativeBackendPipelineDesc desc;
  desc.input_layout = elements;
  desc.input_layout_key = HashNativeInputElements(elements);
  desc.vertex_shader_key = 0x5CE0E;
  desc.pixel_shader_key = 0x5CE0F;
  desc.render_target_count = 1;
  desc.render_target_formats[0] = 28;
  // Sixteen bytes fill the single float4 g_Tint. Zeros will do, since nothing is drawn.
  const std::vector<NativeMaterialConstantRecord> constants = {{1, "g_Tint", std::vector<std::uint8_t>(16, 0), 0}};
  NativeMaterialState state;
  NativeMaterialSamplerStates samplers{};
  NativeBoundSceneMaterial bound;
  BindNativeSceneMaterial(program, bound, desc, false, constants, state, samplers, -1, false, {});
  ASSERT_TRUE(bound.capture.material);
  const NativeBackendPipeline& pipeline = bound.capture.material->pipeline();
  ASSERT_NE(pipeline.instanced_variant, nullptr);
  // The patch position must be the one recorded for g_mWorld. A float4x4 takes 64 bytes, so an
  // offset 64 too high would land on g_mView.
  EXPECT_EQ(pipeline.patch_slot, vs->Shader().world_buffer_slot);
  EXPECT_EQ(pipeline.patch_offset, vs->Shader().world_offset);
  // The world binding is the one the companion replaces per instance.
  EXPECT_TRUE(bound.capture.material->instanced());
  // The three matrices are the world, view and projection declared together in Transforms.
  EXPECT_EQ(bound.capture.material->constants()[0].matrices.size(), 3u);
}

}  // namespace
}  // namespace qel::native

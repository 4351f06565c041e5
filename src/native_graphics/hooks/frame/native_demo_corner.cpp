#include "native_graphics/hooks/frame/native_demo_corner.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/hooks/frame/native_demo_draw.h"
#include "native_graphics/resources/native_dds_bridge_texture.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_effect_container.h"
#include "native_graphics/shaders/native_shader_asset.h"

namespace qel::native {
namespace {

// The demo's pipeline keys past the mesh's.
constexpr std::uint64_t kFirstKey = 0x100;
// The quad in clip space: right of and below the demo's mesh.
constexpr float kLeft = 0.6f, kRight = 0.9f, kTop = -0.6f, kBottom = -0.9f;
// The image's checker (see the demo's Shader folder): its first texel is
// light.
constexpr std::uint32_t kLightTexelRgba = 0xF0C040FF;
constexpr std::uint32_t kDarkTexelRgba = 0x204080FF;
constexpr std::uint32_t kImageTexels = 8;

constexpr const char kQuadVertexSource[] = R"hlsl(
struct QuadOut
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};
QuadOut VS_Corner(float2 position : POSITION, float2 uv : TEXCOORD0)
{
    QuadOut output;
    output.position = float4(position, 0.0, 1.0);
    output.uv = uv;
    return output;
}
)hlsl";

std::uint32_t BindPoint(const NativeCompiledShader& shader, const char* name) {
  D3D11_SHADER_INPUT_BIND_DESC desc{};
  if (FAILED(shader.reflection->GetResourceBindingDescByName(name, &desc))) {
    throw std::runtime_error(std::string("the demo corner effect has no ") + name);
  }
  return desc.BindPoint;
}

// Guarded by the bridge mutex.
struct DemoCorner {
  NativeRenderBackend* backend = nullptr;
  std::optional<NativeCompiledShader> vertex, pixel;
  NativeBridgeTexture image;
  NativeBackendSampler* sampler = nullptr;
  NativeBackendPipeline* pipeline = nullptr;
  std::uint32_t image_slot = 0, sampler_slot = 0, constants_slot = 0;
  std::vector<std::uint8_t> quad = DemoPostQuad(kLeft, kTop, kRight, kBottom);

  void Reset() {
    image = {};
    sampler = nullptr;
    pipeline = nullptr;
    backend = nullptr;
  }
};
DemoCorner g_corner;

void PrepareShaders(const std::filesystem::path& shader_folder) {
  if (g_corner.pixel) return;
  const std::filesystem::path effect_path = shader_folder / "corner.dxsl";
  const Effect effect = ParseShaderEffect(ReadShaderAssetFile(effect_path));
  Effect vertex_effect;
  vertex_effect.hlsl = kQuadVertexSource;
  NativeCompiledShader vertex =
      CompileGuestEffectEntry(nullptr, vertex_effect, {0, "VS_Corner", "vs_3_0"}, "demo-corner.fx", false);
  NativeCompiledShader pixel = CompileGuestEffect(nullptr, effect, {1, "CornerPS", "ps_3_0"}, effect_path, false);
  g_corner.image_slot = BindPoint(pixel, "CornerImage");
  g_corner.sampler_slot = BindPoint(pixel, "CornerSampler");
  g_corner.constants_slot = BindPoint(pixel, "CommonConstants");
  g_corner.vertex.emplace(std::move(vertex));
  g_corner.pixel.emplace(std::move(pixel));
}

void PrepareBackend(NativeRenderBackend& backend, const std::filesystem::path& shader_folder) {
  if (g_corner.backend == &backend) return;
  g_corner.Reset();
  const std::vector<std::uint8_t> file = ReadShaderAssetFile(shader_folder / "corner.dds");
  g_corner.image = CreateNativeDdsTexture(backend, {file.data(), file.size()});
  NativeSamplerDesc sampler;
  sampler.address_u = sampler.address_v = sampler.address_w = 2;  // clamp; point filters
  g_corner.sampler = backend.CreateSampler(sampler);
  g_corner.pipeline = MakeDemoPipeline(backend, *g_corner.vertex, *g_corner.pixel, PostQuadInputLayout(), kFirstKey,
                                       "the demo corner pipeline was refused");
  if (g_corner.image.texture == nullptr || g_corner.sampler == nullptr) {
    g_corner.Reset();
    throw std::runtime_error("the demo corner's texture or sampler was refused");
  }
  g_corner.backend = &backend;
}

}  // namespace

void DrawNativeDemoCornerLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                NativeBackendRenderTarget& output, const std::filesystem::path& game_folder) {
  const std::filesystem::path shader_folder = game_folder / "Shader";
  PrepareShaders(shader_folder);
  PrepareBackend(backend, shader_folder);
  const std::array<float, 4> tint = {1.0f, 1.0f, 1.0f, 1.0f};
  NativeBackendViewport viewport;
  viewport.width = static_cast<float>(output.Width());
  viewport.height = static_cast<float>(output.Height());
  NativeBackendRenderTarget* const targets[] = {&output};
  recorder.SetRenderTargets(targets, nullptr);
  recorder.SetViewport(viewport);
  recorder.SetScissor({}, false);
  recorder.SetPipeline(*g_corner.pipeline);
  recorder.SetConstants(NativeShaderStage::Pixel, g_corner.constants_slot,
                        {reinterpret_cast<const std::uint8_t*>(tint.data()), sizeof(tint)});
  recorder.SetTextures(NativeShaderStage::Pixel, g_corner.image_slot, g_corner.image.texture.get());
  recorder.SetSamplers(NativeShaderStage::Pixel, g_corner.sampler_slot, g_corner.sampler);
  RecordPostQuads(recorder, g_corner.quad);
  recorder.SetTextures(NativeShaderStage::Pixel, g_corner.image_slot, nullptr);
}

NativeDemoCornerProbe DemoCornerProbe(std::uint32_t width, std::uint32_t height, std::uint32_t column) {
  const double left = (kLeft + 1.0) / 2.0 * width;
  const double top = (1.0 - kTop) / 2.0 * height;
  const double texel_width = (kRight - kLeft) / 2.0 * width / kImageTexels;
  const double texel_height = (kTop - kBottom) / 2.0 * height / kImageTexels;
  return {static_cast<std::uint32_t>(left + texel_width * (column + 0.5)),
          static_cast<std::uint32_t>(top + texel_height / 2), column % 2 == 0 ? kLightTexelRgba : kDarkTexelRgba};
}

void ReleaseNativeDemoCornerLocked() { g_corner.Reset(); }

}  // namespace qel::native

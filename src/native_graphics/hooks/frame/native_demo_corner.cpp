/*
 * Draws one small textured quad over the scene, placed and tinted by two guest registers, and
 * predicts a pixel of it for read-back checks. A draw goes through three stages: shaders are
 * compiled once, back-end objects are made per back end and target format, and constants are
 * uploaded each time. All of them work on one global record, which is why the entry points expect
 * the bridge mutex to be held. Recording begins only after these stages and the binding check have
 * passed. The probe relies on the placement that the latest upload stored.
 */
#include "native_graphics/hooks/frame/native_demo_corner.h"

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "guest_records_corner.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/frame/native_demo_draw.h"
#include "native_graphics/resources/native_dds_bridge_texture.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_effect_container.h"
#include "native_graphics/shaders/native_shader_asset.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

using qel::demo::kCornerRegisterSize;

// The demo's pipeline keys past the mesh's.
constexpr std::uint64_t kFirstKey = 0x100;
// The quad in clip space before the guest's placement: right of and below
// the demo's mesh.
constexpr float kLeft = 0.6f, kRight = 0.9f, kTop = -0.6f, kBottom = -0.9f;
// The image's checker (see the demo's Shader folder): its first texel is
// light.
constexpr std::uint32_t kLightTexelRgba = 0xF0C040FF;
constexpr std::uint32_t kDarkTexelRgba = 0x204080FF;
// Texels along each side of the image; the probe divides the quad's width and height by this, so
// it has to agree with the picture in the file.
constexpr std::uint32_t kImageTexels = 8;

// With w fixed at 1 the position is already in clip space, and only x and y of the offset move it.
// The constant is still a whole float4 because one full guest register is uploaded into it.
constexpr const char kQuadVertexSource[] = R"hlsl(
cbuffer CornerPlacement
{
    float4 CornerOffset;
};
struct QuadOut
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};
QuadOut VS_Corner(float2 position : POSITION, float2 uv : TEXCOORD0)
{
    QuadOut output;
    output.position = float4(position + CornerOffset.xy, 0.0, 1.0);
    output.uv = uv;
    return output;
}
)hlsl";

// The guest registers and the shader constants they go to.
constexpr const char kPlacementConstant[] = "CornerOffset";
// This has to name a float4 of the game's pixel effect, or PrepareShaders refuses the shaders.
constexpr const char kTintConstant[] = "CommonTint";

// Guarded by the bridge mutex.
struct DemoCorner {
  // Non-null only once the image, sampler and pipeline all exist for this back end; PrepareBackend
  // sets it last.
  NativeRenderBackend* backend = nullptr;
  // CPU sets: the back end's recorder uploads their images.
  std::unique_ptr<ShaderBindings> vertex, pixel;
  NativeBridgeTexture image;
  NativeBackendSampler* sampler = nullptr;
  NativeDemoTargetFormat format;
  // Like the sampler, a plain pointer that Reset forgets without destroying.
  NativeBackendPipeline* pipeline = nullptr;
  std::vector<std::uint8_t> quad = DemoPostQuad(kLeft, kTop, kRight, kBottom);
  // The placement of the last draw (clip space), for the read-back probes.
  std::array<float, 2> offset{};

  // Forgets what belongs to the back end but keeps both shader sets, so a change of back end or
  // target format needs no new compile. The pixel set may still be null, as a release can come
  // before the first draw.
  void Reset() {
    image = {};
    sampler = nullptr;
    pipeline = nullptr;
    backend = nullptr;
    // The sets hold the back end's texture and sampler.
    if (pixel) {
      pixel->ClearTextures();
      pixel->ClearSamplers();
    }
  }
};
DemoCorner g_corner;

// Catches a missing constant as well as one of another size, since neither matches the register
// size.
void RequireConstant(const ShaderBindings& bindings, const char* name) {
  if (bindings.FindConstant(name) != kCornerRegisterSize) {
    throw std::runtime_error(std::string("the demo corner shaders have no float4 ") + name);
  }
}

void PrepareShaders(const std::filesystem::path& shader_folder) {
  // The pixel set is stored last, so its presence means both sets are ready. A failure further
  // down stores nothing, and the next draw tries again.
  if (g_corner.pixel) return;
  const std::filesystem::path effect_path = shader_folder / "corner.dxsl";
  const Effect effect = ParseShaderEffect(ReadShaderAssetFile(effect_path));
  Effect vertex_effect;
  vertex_effect.hlsl = kQuadVertexSource;
  NativeCompiledShader vertex =
      CompileGuestEffectEntry(nullptr, vertex_effect, {0, "VS_Corner", "vs_3_0"}, "demo-corner.fx", false);
  NativeCompiledShader pixel = CompileGuestEffect(nullptr, effect, {1, "CornerPS", "ps_3_0"}, effect_path, false);
  // The linkage check needs both compiled shaders, so it has to come before they are moved into
  // their binding sets.
  CheckShaderStageLinkage(vertex, pixel);
  std::unique_ptr<ShaderBindings> vertex_set = ReflectNativeShaderBindings(nullptr, std::move(vertex));
  std::unique_ptr<ShaderBindings> pixel_set = ReflectNativeShaderBindings(nullptr, std::move(pixel));
  RequireConstant(*vertex_set, kPlacementConstant);
  RequireConstant(*pixel_set, kTintConstant);
  g_corner.vertex = std::move(vertex_set);
  g_corner.pixel = std::move(pixel_set);
}

void PrepareBackend(NativeRenderBackend& backend, const std::filesystem::path& shader_folder,
                    const NativeDemoTargetFormat& format) {
  // The usual path on each draw. A new target format or sample count rebuilds everything below,
  // because the pipeline is made for exactly one such pair.
  if (g_corner.backend == &backend && g_corner.format == format) return;
  g_corner.Reset();
  const std::vector<std::uint8_t> file = ReadShaderAssetFile(shader_folder / "corner.dds");
  g_corner.image = CreateNativeDdsTexture(backend, {file.data(), file.size()});
  NativeSamplerDesc sampler;
  sampler.address_u = sampler.address_v = sampler.address_w = 2;  // clamp; point filters
  g_corner.sampler = backend.CreateSampler(sampler);
  g_corner.pipeline = MakeDemoPipeline(backend, g_corner.vertex->Shader(), g_corner.pixel->Shader(),
                                       PostQuadInputLayout(), kFirstKey, format, "the demo corner pipeline was refused");
  // The pipeline needs no test here, as MakeDemoPipeline throws instead of returning null.
  if (g_corner.image.texture == nullptr || g_corner.sampler == nullptr) {
    g_corner.Reset();
    throw std::runtime_error("the demo corner's texture or sampler was refused");
  }
  // Set only after everything succeeded: if a step above throws, the backend stays null and the
  // next draw starts over.
  g_corner.backend = &backend;
  g_corner.format = format;
}

// The guest's two registers into the stages' constants; unchanged
// registers stamp no new version.
void UploadCornerConstants(const std::uint8_t* base) {
  const GuestReader reader(base);
  // One read covers both registers, so an unreadable record throws before either stage is changed.
  const std::uint8_t* registers = reader.Bytes(qel::demo::kDemoCornerConstantsAddress, qel::demo::kCornerConstantsSize);
  const std::span<const std::uint8_t> placement(registers + qel::demo::kCornerPlacementRegister * kCornerRegisterSize,
                                                kCornerRegisterSize);
  const std::span<const std::uint8_t> tint(registers + qel::demo::kCornerTintRegister * kCornerRegisterSize,
                                           kCornerRegisterSize);
  g_corner.vertex->UploadGuestConstants(kPlacementConstant, placement);
  g_corner.pixel->UploadGuestConstants(kTintConstant, tint);
  // Read back from the vertex set, not from the guest bytes, so the probe works with the value the
  // shader receives.
  const std::vector<float> offset = g_corner.vertex->ReadDiagnosticFloatVector(kPlacementConstant);
  g_corner.offset = {offset.at(0), offset.at(1)};
}

}  // namespace

void DrawNativeDemoCornerLocked(NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                NativeRenderSurface& scene, const std::filesystem::path& game_folder,
                                const std::uint8_t* base) {
  if (!scene.target) throw std::runtime_error("the demo corner has no scene target");
  const std::filesystem::path shader_folder = game_folder / "Shader";
  PrepareShaders(shader_folder);
  PrepareBackend(backend, shader_folder, {scene.target_format, scene.samples});
  UploadCornerConstants(base);
  ShaderBindings& pixel = *g_corner.pixel;
  // The binds sit between clearing the marks and dropping unmarked entries, so that only this
  // image and sampler remain in the set.
  pixel.ResetTextureMarks();
  pixel.BindNamedTexture("CornerImage", g_corner.image.texture);
  pixel.BindNamedSampler("CornerSampler", g_corner.sampler);
  pixel.DropUnmarkedBindings();
  if (!pixel.IsComplete()) throw std::runtime_error("the demo corner shader reads more than its image and sampler");

  // From here on commands are recorded, so every check that can refuse the draw belongs above this
  // line.
  BeginDemoTargetDraw(recorder, scene.target.get(), scene.Width(), scene.Height(), *g_corner.pipeline);
  RecordDemoStageBindings(recorder, NativeShaderStage::Vertex, *g_corner.vertex);
  RecordDemoStageBindings(recorder, NativeShaderStage::Pixel, pixel);
  RecordPostQuads(recorder, g_corner.quad);
  // Takes the image off its slots again, so that it does not stay bound for whatever is recorded
  // next.
  UnbindDemoStageTextures(recorder, NativeShaderStage::Pixel, pixel);
}

// Clip space spans 2 units with y upwards, hence the halving and the flipped y. At 1280 by 720
// with no offset, the quad starts at (1024, 576) and a texel is 24 by 13.5 pixels; column 0 then
// gives x = 1036 and y = 582, in the light colour. Even columns of the first row are light and odd
// ones dark.
NativeDemoCornerProbe DemoCornerProbeLocked(std::uint32_t width, std::uint32_t height, std::uint32_t column) {
  const double left = (kLeft + g_corner.offset[0] + 1.0) / 2.0 * width;
  const double top = (1.0 - (kTop + g_corner.offset[1])) / 2.0 * height;
  const double texel_width = (kRight - kLeft) / 2.0 * width / kImageTexels;
  const double texel_height = (kTop - kBottom) / 2.0 * height / kImageTexels;
  return {static_cast<std::uint32_t>(left + texel_width * (column + 0.5)),
          static_cast<std::uint32_t>(top + texel_height / 2), column % 2 == 0 ? kLightTexelRgba : kDarkTexelRgba};
}

// The next draw makes the back-end objects again, using the shader sets that were kept.
void ReleaseNativeDemoCornerLocked() { g_corner.Reset(); }

}  // namespace qel::native

/*
 * Draws a textured quad from the guest's resolved render target and later logs the colour found at
 * the quad's centre. A draw looks the texture up first, then compiles the two shaders once, then
 * makes a sampler and pipeline for the current back end and target format, and only then records.
 * All of this lives in one shared state, g_resolved, which the read back also consults to learn
 * whether a quad was ever drawn. The release must run while the back end still exists, because the
 * state holds plain pointers to its objects.
 */
#include "native_graphics/hooks/frame/native_demo_resolved_target.h"

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "guest_records_resources.h"
#include "guest_records_target_clear.h"
#include "kuv/logging.h"
#include "native_graphics/hooks/frame/native_demo_draw.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/resources/native_immediate_geometry.h"
#include "native_graphics/shaders/native_effect_compiler.h"
#include "native_graphics/shaders/native_shader_bindings.h"

namespace qel::native {
namespace {

// Past the corner's keys.
constexpr std::uint64_t kFirstKey = 0x200;
// Clip space, in the scene's upper right, away from the demo's other draws.
constexpr float kLeft = 0.55f, kRight = 0.8f, kTop = 0.8f, kBottom = 0.55f;

// Within what Wine's HLSL compiler accepts (no ternary operator, no calls).
constexpr const char kEffect[] = R"hlsl(
Texture2D<float4> ResolvedImage;
SamplerState ResolvedSampler;
struct QuadOut
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};
QuadOut VS_Resolved(float2 position : POSITION, float2 uv : TEXCOORD0)
{
    QuadOut output;
    output.position = float4(position, 0.0, 1.0);
    output.uv = uv;
    return output;
}
float4 PS_Resolved(QuadOut input) : SV_TARGET
{
    return ResolvedImage.Sample(ResolvedSampler, input.uv);
}
)hlsl";

// Guarded by the bridge mutex.
struct DemoResolvedTarget {
  // Compiled once and kept across Reset, since only the pipeline, the sampler and the bound
  // objects belong to a back end.
  std::unique_ptr<ShaderBindings> vertex, pixel;
  // The back end that pipeline and sampler were made on; null forces PrepareBackend to make them
  // again, whatever format holds.
  NativeRenderBackend* backend = nullptr;
  NativeDemoTargetFormat format;
  NativeBackendPipeline* pipeline = nullptr;
  NativeBackendSampler* sampler = nullptr;
  std::vector<std::uint8_t> quad = DemoPostQuad(kLeft, kTop, kRight, kBottom);
  // Counts over the whole run and is not cleared by Reset, so the first-draw line is logged once
  // even when the back end changes.
  std::uint64_t draws = 0;

  void Reset() {
    pipeline = nullptr;
    sampler = nullptr;
    backend = nullptr;
    // The set holds the back end's texture and sampler.
    if (pixel) {
      pixel->ClearTextures();
      pixel->ClearSamplers();
    }
  }
};
DemoResolvedTarget g_resolved;

void PrepareShaders() {
  // The pixel set is assigned last, so a throw anywhere below leaves it empty and the next draw
  // compiles both shaders again.
  if (g_resolved.pixel) return;
  Effect effect;
  effect.hlsl = kEffect;
  NativeCompiledShader vertex =
      CompileGuestEffectEntry(nullptr, effect, {0, "VS_Resolved", "vs_3_0"}, "demo-resolved-target.fx", false);
  NativeCompiledShader pixel =
      CompileGuestEffectEntry(nullptr, effect, {1, "PS_Resolved", "ps_3_0"}, "demo-resolved-target.fx", false);
  // Checked before the moves below, which hand both compiled shaders over to their binding sets.
  CheckShaderStageLinkage(vertex, pixel);
  g_resolved.vertex = ReflectNativeShaderBindings(nullptr, std::move(vertex));
  g_resolved.pixel = ReflectNativeShaderBindings(nullptr, std::move(pixel));
}

void PrepareBackend(NativeRenderBackend& backend, const NativeDemoTargetFormat& format) {
  // The back end is compared by address. A new one at the old address would look unchanged, so the
  // release has to come between the two.
  if (g_resolved.backend == &backend && g_resolved.format == format) return;
  // Clears the back end pointer first. If the sampler or pipeline is refused, it stays null and
  // the next draw tries again instead of using a half-made state.
  g_resolved.Reset();
  NativeSamplerDesc sampler;
  sampler.address_u = sampler.address_v = sampler.address_w = 2;  // clamp; point filters
  g_resolved.sampler = backend.CreateSampler(sampler);
  if (g_resolved.sampler == nullptr) throw std::runtime_error("the demo's resolved-target sampler was refused");
  g_resolved.pipeline =
      MakeDemoPipeline(backend, g_resolved.vertex->Shader(), g_resolved.pixel->Shader(), PostQuadInputLayout(),
                       kFirstKey, format, "the demo's resolved-target pipeline was refused");
  // Recorded only after both objects exist, which makes the early return above a proof that they
  // are usable.
  g_resolved.backend = &backend;
  g_resolved.format = format;
}

}  // namespace

bool DrawNativeDemoResolvedTargetLocked(Bridge& bridge, NativeRenderBackend& backend, NativeBackendRecorder& recorder,
                                        NativeRenderSurface& scene) {
  if (!scene.target) throw std::runtime_error("the demo's resolved-target quad has no scene target");
  // The guest texture the render target resolves into, as a guest draw
  // would find it: published by the target's end.
  const NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  const auto found = registries.textures.find(qel::demo::kDemoRenderTargetTextureAddress);
  // Leaves before any shader or pipeline work, so a frame without resolved content costs one
  // lookup and records nothing.
  if (found == registries.textures.end() || !found->second.valid || !found->second.texture) return false;
  PrepareShaders();
  // Needs PrepareShaders first, as the pipeline is made from both shader sets. A change of the
  // scene's format or sample count rebuilds it.
  PrepareBackend(backend, {scene.target_format, scene.samples});
  ShaderBindings& pixel = *g_resolved.pixel;
  pixel.ResetTextureMarks();
  pixel.BindNamedTexture("ResolvedImage", found->second.texture);
  pixel.BindNamedSampler("ResolvedSampler", g_resolved.sampler);
  pixel.DropUnmarkedBindings();
  // The last check that can throw before recording starts, so an incomplete set leaves no partial
  // draw in the recorder.
  if (!pixel.IsComplete()) throw std::runtime_error("the demo's resolved-target shader reads more than its texture");

  BeginDemoTargetDraw(recorder, scene.target.get(), scene.Width(), scene.Height(), *g_resolved.pipeline);
  RecordDemoStageBindings(recorder, NativeShaderStage::Pixel, pixel);
  RecordPostQuads(recorder, g_resolved.quad);
  // Takes the same set that was bound, so it has to come before the set's textures are cleared.
  UnbindDemoStageTextures(recorder, NativeShaderStage::Pixel, pixel);
  // The set keeps no reference into the registry past the draw.
  pixel.ClearTextures();
  if (++g_resolved.draws == 1) {
    kuv::GetLogger("core")->info("Native demo resolved target: first draw samples texture={:#x} ({}x{})",
                                 qel::demo::kDemoRenderTargetTextureAddress, found->second.width,
                                 found->second.height);
  }
  return true;
}

void LogNativeDemoResolvedTargetReadBack(const std::vector<std::uint8_t>& pixels, const NativeBackendRenderTarget& target,
                                         std::string_view backend, std::uint64_t frame) {
  if (g_resolved.draws == 0) return;
  // Clip space -1..1 becomes 0..1 and then pixels, with y flipped because rows count from the top.
  // In a 1920x1080 target the centre 0.675 gives x = 0.8375 * 1920 = 1608 and y = 0.1625 * 1080 =
  // 175 after rounding down.
  const double x = std::floor(((kLeft + kRight) / 2.0 + 1.0) / 2.0 * target.Width());
  const double y = std::floor((1.0 - (kTop + kBottom) / 2.0) / 2.0 * target.Height());
  // Assumes four bytes per pixel and rows without padding: (175 * 1920 + 1608) * 4 = 1350432 for
  // that target.
  const std::uint64_t at = (static_cast<std::uint64_t>(y) * target.Width() + static_cast<std::uint64_t>(x)) * 4;
  // A buffer too short to hold the pixel, an empty one included, is passed over without a log
  // line.
  if (pixels.size() < at + 4) return;
  const std::uint32_t rgba = std::uint32_t{pixels[at]} << 24 | std::uint32_t{pixels[at + 1]} << 16 |
                             std::uint32_t{pixels[at + 2]} << 8 | pixels[at + 3];
  constexpr std::uint32_t kArgb = qel::demo::kDemoTargetClearColour;
  // The clear colour is ARGB while the pixel was packed as RGBA, so alpha moves from the top byte
  // to the bottom one: 0xFF204060 is printed as 204060FF.
  kuv::GetLogger("core")->info("Native demo resolved target read back: frame={} backend={} rgba={:08X} expected={:08X}",
                               frame, backend, rgba, kArgb << 8 | kArgb >> 24);
}

void ReleaseNativeDemoResolvedTargetLocked() { g_resolved.Reset(); }

}  // namespace qel::native

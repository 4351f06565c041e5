/*
 * Builds colour targets paired with a texture that shaders sample, and brings that texture up to
 * date on request. Clearing or drawing sets a surface's written flag; resolving then either copies
 * the target into the result or, for a converting surface, draws a covering triangle that reads
 * the target and writes the converted one. result.valid tells whether the result may be sampled,
 * and it becomes true only through a resolve or the zero-page import. Refusals are thrown as
 * runtime errors, except in the import, which returns false.
 */
#include "native_graphics/resources/native_render_surface.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "native_graphics/resources/native_d3d11_binding_scope.h"
#include "native_graphics/resources/native_sample_count.h"

#if defined(_WIN32)
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#endif

namespace qel::native {
namespace {

constexpr std::uint32_t kMaxSide = 16384;
// These are DXGI_FORMAT values, passed unchanged in the back end's descriptions.
constexpr std::uint32_t kFormatRgba16Float = 10;
constexpr std::uint32_t kFormatR32G32Float = 16;
constexpr std::uint32_t kFormatRgba8Unorm = 28;
constexpr std::uint32_t kFormatR32Float = 41;
constexpr std::uint32_t kFormatR16Float = 54;

// "conv" in the upper half.
constexpr std::uint64_t kConvertVertexShaderKey = 0x636F6E7600000001ull;
// The variant is added to this key: scalar gives ...10, copy ...11 and colour ...12, which stay
// clear of the vertex shader and layout keys ending in 01 and 02.
constexpr std::uint64_t kConvertPixelShaderKey = 0x636F6E7600000010ull;
constexpr std::uint64_t kConvertInputLayoutKey = 0x636F6E7600000002ull;

// A triangle over the whole target.
constexpr std::array<float, 6> kCoveringTriangle = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};

// Within what Wine's HLSL compiler accepts (no ternary operator, no calls).
constexpr const char kConvertVertexSource[] = R"hlsl(
float4 VS(float2 position : POSITION) : SV_POSITION
{
    return float4(position, 0.0, 1.0);
}
)hlsl";

// SV_POSITION lies at pixel centres, so x = 5.5 truncates to texel 5. Each output pixel therefore
// reads the texel at its own place, with no sampler or filtering, which requires source and result
// to be of equal size.
constexpr const char kScalarPixelSource[] = R"hlsl(
Texture2D<float> Source : register(t0);
float4 PS(float4 position : SV_POSITION) : SV_TARGET
{
    float value = Source.Load(int3(int2(position.xy), 0));
    return float4(value, 1.0, 1.0, 1.0);
}
)hlsl";

constexpr const char kCopyPixelSource[] = R"hlsl(
Texture2D<float4> Source : register(t0);
float4 PS(float4 position : SV_POSITION) : SV_TARGET
{
    return Source.Load(int3(int2(position.xy), 0));
}
)hlsl";

constexpr const char kColorPixelSource[] = R"hlsl(
Texture2D<float4> Source : register(t0);
float4 PS(float4 position : SV_POSITION) : SV_TARGET
{
    float4 texel = Source.Load(int3(int2(position.xy), 0));
    return float4(texel.rgb, 1.0);
}
)hlsl";

const NativeBackendInputElement kConvertPosition = {"POSITION", 0, kFormatR32G32Float, 0, 0, false, 0};

// The half floats (0, 1, 1, 1): what the scalar conversion makes of a zero.
constexpr std::array<std::uint8_t, 8> kZeroToneTexel = {0x00, 0x00, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x3C};

// 0 and 16385 are refused, 1 and 16384 pass; 16384 is also Direct3D 11's limit for a 2D texture
// side.
bool SideInRange(std::uint32_t side) { return side >= 1 && side <= kMaxSide; }

// Fills in what target and result have in common. The render_target and sampled flags are left to
// the caller, which sets them for targets only.
NativeBackendTextureDesc SurfaceDesc(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                     std::uint32_t samples) {
  NativeBackendTextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.sample_count = samples;
  desc.clear_depth = 1.0f;
  return desc;
}

}  // namespace

// Caches the native texture and shader view next to the back end's texture. It must run again
// whenever texture.texture is replaced, or the cached pair would still refer to the previous one.
// Elsewhere than on Windows it does nothing.
void AttachD3D11Views(NativeBridgeTexture& texture) {
#if defined(_WIN32)
  texture.d3d11_texture = NativeD3D11Texture(texture.texture.get());
  texture.d3d11_view = NativeD3D11ShaderResourceView(texture.texture.get());
#else
  (void)texture;
#endif
}

NativeRenderSurface::NativeRenderSurface(NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t format, std::uint32_t samples) {
  if (!SideInRange(width) || !SideInRange(height)) throw std::runtime_error("invalid native render target dimensions");
  if (format != kFormatRgba16Float && format != kFormatRgba8Unorm && format != kFormatR32Float &&
      format != kFormatR16Float) {
    throw std::runtime_error("unsupported native render target format");
  }
  // Checked before anything is created, so an unsupported count or format pairing leaves no target
  // behind.
  RequireNativeSampleCount(backend, format, samples);
  NativeBackendTextureDesc desc = SurfaceDesc(width, height, format, samples);
  desc.render_target = true;
  target = backend.CreateRenderTarget(desc);
  if (!target) throw std::runtime_error("native render surface creation failed");
#if defined(_WIN32)
  d3d11_texture = NativeD3D11TargetTexture(target.get());
  d3d11_target_view = NativeD3D11RenderTargetView(target.get());
#endif
  // The result has one sample even when the target has 2 or 4, because resolving merges the
  // samples and shaders read a single-sample texture.
  result.texture = backend.CreateTexture(SurfaceDesc(width, height, format, 1), {});
  if (!result.texture) throw std::runtime_error("native resolve texture creation failed");
  AttachD3D11Views(result);
  result.width = width;
  result.height = height;
  result.mip_levels = 1;
  result.format = format;
  target_format = format;
  this->samples = samples;
}

// Creates two single-sample targets of equal size, one in each format, and the pipeline that draws
// the first into the second. A throw part way releases what the local surface already holds. The
// surface starts unwritten, so its result is not valid until something is drawn or cleared and
// then resolved.
NativeRenderSurface MakeConvertingSurface(NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t source_format, std::uint32_t result_format,
                                          const char* pixel_source, NativeSurfaceKind kind, std::uint32_t variant,
                                          const NativeConvertShaderCompiler& compile) {
  NativeRenderSurface surface;
  NativeBackendTextureDesc desc = SurfaceDesc(width, height, source_format, 1);
  desc.render_target = true;
  // The conversion reads this target as a shader texture, so being a render target is not enough.
  desc.sampled = true;
  surface.target = backend.CreateRenderTarget(desc);
  if (!surface.target) throw std::runtime_error("native converted render surface creation failed");
  // Checked once here, since the resolve later dereferences Texture() without looking.
  if (surface.target->Texture() == nullptr) throw std::runtime_error("a converted target surface cannot be sampled");
#if defined(_WIN32)
  surface.d3d11_texture = NativeD3D11TargetTexture(surface.target.get());
  surface.d3d11_target_view = NativeD3D11RenderTargetView(surface.target.get());
#endif
  // Only the format changes; the result must also be both drawn to and sampled, so the other
  // settings carry over.
  desc.format = result_format;
  surface.converted_target = backend.CreateRenderTarget(desc);
  if (!surface.converted_target) throw std::runtime_error("native converted sampled texture creation failed");
  NativeBackendTexture* converted = surface.converted_target->Texture();
  if (converted == nullptr) throw std::runtime_error("a converted target result cannot be sampled");
  // The result shares the converted target's ownership.
  surface.result.texture = std::shared_ptr<NativeBackendTexture>(surface.converted_target, converted);
  AttachD3D11Views(surface.result);

  // The corners (-1,-1), (3,-1) and (-1,3) put the long edge through (1,1), so one triangle covers
  // the whole viewport and the parts outside are clipped.
  NativeBackendBufferDesc vertices;
  vertices.size = sizeof(kCoveringTriangle);
  vertices.vertex = true;
  surface.conversion_vertices = backend.CreateBuffer(
      vertices, {reinterpret_cast<const std::uint8_t*>(kCoveringTriangle.data()), sizeof(kCoveringTriangle)});
  if (!surface.conversion_vertices) throw std::runtime_error("native conversion vertex buffer creation failed");

  const std::vector<std::uint8_t> vertex_code = compile(kConvertVertexSource, "VS", "vs_5_0");
  const std::vector<std::uint8_t> pixel_code = compile(pixel_source, "PS", "ps_5_0");
  NativeBackendPipelineDesc pipeline;
  pipeline.vertex_shader = vertex_code;
  pipeline.pixel_shader = pixel_code;
  pipeline.vertex_shader_key = kConvertVertexShaderKey;
  // Pixel sources that differ need different variants, since the back end caches pipelines and the
  // key tells the shaders apart.
  pipeline.pixel_shader_key = kConvertPixelShaderKey + variant;
  pipeline.input_layout = std::span<const NativeBackendInputElement>(&kConvertPosition, 1);
  pipeline.input_layout_key = kConvertInputLayoutKey;
  pipeline.render_state = {0x00010001, 0, 0, 0, 15, 0};
  pipeline.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  pipeline.render_target_count = 1;
  // The draw goes into the converted target, so the pipeline takes the result's format, not the
  // source's.
  pipeline.render_target_formats[0] = result_format;
  pipeline.depth_format = 0;
  pipeline.sample_count = 1;
  surface.conversion_pipeline = backend.CreatePipeline(pipeline);
  if (surface.conversion_pipeline == nullptr) throw std::runtime_error("native conversion pipeline creation failed");

  // Width() and Height() read these fields, and the conversion viewport is sized from them.
  surface.result.width = width;
  surface.result.height = height;
  surface.result.mip_levels = 1;
  surface.result.format = result_format;
  surface.target_format = source_format;
  surface.samples = 1;
  surface.kind = kind;
  return surface;
}

NativeRenderSurface MakeScalarConvertingSurface(NativeRenderBackend& backend, std::uint32_t width,
                                                std::uint32_t height, const NativeConvertShaderCompiler& compile) {
  return MakeConvertingSurface(backend, width, height, kFormatR32Float, kFormatRgba16Float, kScalarPixelSource,
                               NativeSurfaceKind::ScalarConverting, 0, compile);
}

NativeRenderSurface MakeCopyConvertingSurface(NativeRenderBackend& backend, std::uint32_t width, std::uint32_t height,
                                              const NativeConvertShaderCompiler& compile) {
  return MakeConvertingSurface(backend, width, height, kFormatRgba16Float, kFormatRgba8Unorm, kCopyPixelSource,
                               NativeSurfaceKind::FourChannelConverting, 1, compile);
}

NativeRenderSurface MakeColorConvertingSurface(NativeRenderBackend& backend, std::uint32_t width,
                                               std::uint32_t height, const NativeConvertShaderCompiler& compile) {
  return MakeConvertingSurface(backend, width, height, kFormatRgba16Float, kFormatRgba8Unorm, kColorPixelSource,
                               NativeSurfaceKind::FourChannelConverting, 2, compile);
}

void ClearNativeColorTarget(NativeBackendRecorder& recorder, NativeRenderSurface& surface, std::uint32_t argb) {
  if (!surface.target) throw std::runtime_error("invalid native color clear target");
  // For 0x80FF4000 the shifts give red 255/255 = 1.0, green 64/255 = about 0.251, blue 0 and alpha
  // 128/255 = about 0.502. They are passed in red, green, blue, alpha order although alpha is the
  // word's top byte.
  const auto channel = [argb](int shift) { return static_cast<float>((argb >> shift) & 0xFF) / 255.0f; };
  recorder.ClearColor(*surface.target, {channel(16), channel(8), channel(0), channel(24)});
  surface.written = true;
}

void ResolveNativeRenderSurface(NativeBackendRecorder& recorder, NativeRenderSurface& surface) {
  // Also drops a result that was valid before, so clearing the written flag and resolving again
  // withdraws an old image.
  if (!surface.written) {
    surface.result.valid = false;
    return;
  }
  if (surface.conversion_pipeline != nullptr) {
    // The conversion binds its own target, pipeline, texture and vertices;
    // the caller's next draw must still find its own.
    recorder.PushState();
    // PopState must match the push on both paths. The binding scope lives inside the try block, so
    // it ends before the pop whether the draw succeeds or throws.
    try {
      NativeD3D11BindingScope keep(surface.converted_target.get());
      NativeBackendRenderTarget* const targets[] = {surface.converted_target.get()};
      recorder.SetRenderTargets(targets, nullptr);
      NativeBackendViewport viewport;
      viewport.width = static_cast<float>(surface.Width());
      viewport.height = static_cast<float>(surface.Height());
      recorder.SetViewport(viewport);
      // A scissor rectangle left by the caller would cut off part of the converted image.
      recorder.SetScissor({}, false);
      recorder.SetPipeline(*surface.conversion_pipeline);
      recorder.SetTextures(NativeShaderStage::Pixel, 0, surface.target->Texture());
      // The stride of 8 bytes is two floats, one position per vertex.
      recorder.SetVertexBuffer(0, *surface.conversion_vertices, 8, 0);
      recorder.SetTopology(NativeBackendTopology::TriangleList);
      recorder.Draw(3, 0);
    } catch (...) {
      recorder.PopState();
      throw;
    }
    recorder.PopState();
  } else if (surface.result.texture) {
    // A plain surface needs no draw: the target is resolved directly into the result of the same
    // format.
    recorder.ResolveTexture(*surface.result.texture, *surface.target);
  }
  surface.result.valid = true;
}

void ResolveDirectFrame(NativeBackendRecorder& recorder, NativeRenderSurface& source,
                        NativeRenderSurface& destination) {
  // This comes first because the next two lines would otherwise reset the source's own written
  // flag.
  if (&source == &destination) throw std::runtime_error("direct frame resolve aliases source");
  // Invalidated before the remaining checks, so a throw or an unwritten source cannot leave the
  // previous frame looking current.
  destination.written = false;
  destination.result.valid = false;
  if (!source.target || !destination.target || destination.kind != NativeSurfaceKind::FourChannelConverting ||
      destination.conversion_pipeline == nullptr) {
    throw std::runtime_error("invalid direct frame conversion pair");
  }
  NativeBackendTexture* written = destination.target->Texture();
  if (written == nullptr) throw std::runtime_error("a direct frame destination surface cannot be written");
  // Sizes are compared on the targets themselves. Both must be half-float, because the resolve
  // copies between them and the change of format happens only in the destination's conversion.
  if (source.target->Width() != destination.target->Width() ||
      source.target->Height() != destination.target->Height() || source.target_format != kFormatRgba16Float ||
      destination.target_format != kFormatRgba16Float) {
    throw std::runtime_error("unsupported direct frame resolve source");
  }
  if (!source.written) return;
  // The image goes into the destination's target, not its result, so the conversion can read it
  // from there.
  recorder.ResolveTexture(*written, *source.target);
  // Must be set before the call below, which would otherwise take its unwritten path and mark the
  // result invalid.
  destination.written = true;
  ResolveNativeRenderSurface(recorder, destination);
}

bool ImportUniformZeroTonePage(NativeBackendRecorder& recorder, NativeRenderSurface& surface, NativeByteSpan page) {
  // A surface already drawn or already valid is refused, so the import cannot replace newer
  // contents, and a second import returns false.
  if (surface.Width() != 1 || surface.Height() != 1 || surface.kind != NativeSurfaceKind::ScalarConverting ||
      surface.conversion_pipeline == nullptr || !surface.result.texture || surface.written || surface.result.valid) {
    return false;
  }
  if (page.size() != 4096 || std::any_of(page.begin(), page.end(), [](std::uint8_t byte) { return byte != 0; })) {
    return false;
  }
  // Writes the result directly and leaves the target and its written flag alone. A later resolve
  // without a draw or clear would therefore mark the result invalid again.
  recorder.UpdateTexture(*surface.result.texture, kZeroToneTexel);
  surface.result.valid = true;
  return true;
}

// Taking begin() afresh each time avoids using an iterator to an erased node; an empty list skips
// the loop.
void ClearNativeRenderSurfaceList(NativeRenderSurfaceList& surfaces) {
  while (!surfaces.empty()) surfaces.erase(surfaces.begin());
}

}  // namespace qel::native

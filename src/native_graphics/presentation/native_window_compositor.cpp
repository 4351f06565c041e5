/*
 * Draws a source image into a window target with one triangle, scaling it and applying a gamma
 * table in the pixel shader. The constructor compiles both shaders and creates the pipeline,
 * sampler and table texture once. Each Draw gets a viewport and a constant block from
 * ComputeNativeCompositorPlacement, uploads them and records the triangle. The shader picks its
 * filter from that block, so the block's layout and the HLSL must change together. Draw neither
 * begins nor submits a frame; the caller does both around it.
 */
#include "native_graphics/presentation/native_window_compositor.h"

#include <d3dcompiler.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::native {
namespace {

// Within what Wine's HLSL compiler accepts: no ternary operator, no return
// inside a branch, no GetDimensions, no calls of user functions, no
// SampleLevel and no constant-buffer array read at a computed index. Its
// compiler also turns a loop inside a branch into code that never runs, so
// the taps are written out through macros, each filter in a branch of
// straight-line code. The one hardware sample is taken outside all flow
// control, and the gamma table is read from a 1024 x 1 texture that holds
// the constant block's gamma_values.
constexpr const char kCompositorSource[] = R"hlsl(
cbuffer DisplayGamma : register(b0)
{
    uint4 gamma_mode;
    float4 gamma_values[1024];
    float4 fit_filter;
};

Texture2D<float4> frame : register(t0);
Texture2D<float4> gamma_table : register(t1);
SamplerState frame_sampler : register(s0);

struct VertexOut
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};

VertexOut VS(uint id : SV_VertexID)
{
    VertexOut result;
    float2 uv = float2((float)((id << 1) & 2), (float)(id & 2));
    result.position = float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
    result.uv = uv;
    return result;
}

// The clamped source texel at AT, through the gamma table when there is one:
// gamma applies to source pixels, before any scaling.
#define GAMMA_TEXEL(AT, OUT) \
    { \
        float4 texel_ = frame.Load(int3(clamp(AT, int2(0, 0), last), 0)); \
        uint3 code_ = (uint3)(saturate(texel_.rgb) * scale + 0.5); \
        float4 mapped_ = float4(gamma_table.Load(int3((int)code_.r, 0, 0)).x, \
                                gamma_table.Load(int3((int)code_.g, 0, 0)).y, \
                                gamma_table.Load(int3((int)code_.b, 0, 0)).z, texel_.a); \
        OUT = lerp(texel_, mapped_, with_gamma); \
    }

// Bilinear filtering by hand of gamma-mapped texels at UV.
#define BILINEAR(UV, OUT) \
    { \
        float2 p_ = (UV) * (float2)size - 0.5; \
        float2 base_ = floor(p_); \
        float2 f_ = p_ - base_; \
        int2 at_ = (int2)base_; \
        float4 m00_; \
        float4 m10_; \
        float4 m01_; \
        float4 m11_; \
        GAMMA_TEXEL(at_, m00_) \
        GAMMA_TEXEL(at_ + int2(1, 0), m10_) \
        GAMMA_TEXEL(at_ + int2(0, 1), m01_) \
        GAMMA_TEXEL(at_ + int2(1, 1), m11_) \
        OUT = lerp(lerp(m00_, m10_, f_.x), lerp(m01_, m11_, f_.x), f_.y); \
    }

// One area tap (X, Y) of the taps x taps grid over a window pixel's footprint.
#define AREA_TAP(X, Y) \
    { \
        float2 tap_uv_ = input.uv + ((float2(X, Y) + 0.5) / (float)taps - 0.5) * fit_filter.xy; \
        float4 tap_; \
        BILINEAR(tap_uv_, tap_) \
        sum += tap_; \
    }

float4 PS(VertexOut input) : SV_TARGET
{
    // Single mip level: the same as a sample at level 0.
    float4 result = frame.Sample(frame_sampler, input.uv);
    // The source size comes in fit_filter.zw (no GetDimensions here).
    int2 size = int2((int)fit_filter.z, (int)fit_filter.w);
    int2 last = max(size - int2(1, 1), int2(0, 0));
    float scale = 1023.0 - 768.0 * (float)(gamma_mode.x == 1);
    float with_gamma = (float)(gamma_mode.x != 0);
    if (gamma_mode.y == 1)
    {
        // Whole-factor magnification: each source pixel an exact block.
        GAMMA_TEXEL((int2)floor(input.uv * (float2)size), result)
    }
    if (gamma_mode.y == 2)
    {
        // Minification: the mean of taps x taps samples (2 to 4 per axis).
        uint taps = clamp(gamma_mode.z, 2, 4);
        float4 sum = float4(0.0, 0.0, 0.0, 0.0);
        AREA_TAP(0, 0) AREA_TAP(1, 0) AREA_TAP(0, 1) AREA_TAP(1, 1)
        if (taps >= 3)
        {
            AREA_TAP(2, 0) AREA_TAP(2, 1) AREA_TAP(0, 2) AREA_TAP(1, 2) AREA_TAP(2, 2)
        }
        if (taps >= 4)
        {
            AREA_TAP(3, 0) AREA_TAP(3, 1) AREA_TAP(3, 2) AREA_TAP(0, 3) AREA_TAP(1, 3) AREA_TAP(2, 3) AREA_TAP(3, 3)
        }
        result = sum / (float)(taps * taps);
    }
    if (gamma_mode.y == 0 && gamma_mode.x != 0)
    {
        BILINEAR(input.uv, result)
    }
    return result;
}
)hlsl";

constexpr std::uint64_t kVertexShaderKey = 0x434F4D505653;  // "COMPVS"
constexpr std::uint64_t kPixelShaderKey = 0x434F4D505053;   // "COMPPS"
constexpr std::uint32_t kNoBlending = 0x00010001;
// One bit each for red, green, blue and alpha: 1 + 2 + 4 + 8.
constexpr std::uint32_t kWriteAllChannels = 15;
// The pipeline is created for this one colour format, so the target passed to Draw needs it too.
constexpr std::uint32_t kTargetFormat = 28;      // R8G8B8A8_UNORM
// Four floats a texel, the same 16 bytes as one float4 of gamma_values, so the constants' table
// can be uploaded as it is.
constexpr std::uint32_t kGammaTableFormat = 2;   // R32G32B32A32_FLOAT
// Tied to gamma_values[1024] and to the shader's highest index. With gamma_mode.x at 1 the scale
// is 255 and a channel of 0.5 reads entry 128; with other nonzero modes the scale is 1023 and it
// reads entry 512.
constexpr std::uint32_t kGammaTableEntries = 1024;
constexpr std::uint32_t kLinearFilter = 1;
constexpr std::uint32_t kPointFilter = 0;
constexpr std::uint32_t kClampAddress = 2;

// Throws the compiler's own text when there is some and a fixed message otherwise, so a caller
// never receives empty bytecode from a failed compile.
std::vector<std::uint8_t> CompileCompositorShader(const char* entry, const char* profile) {
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  // One less than the array's size, to leave out the terminating null.
  const HRESULT result = D3DCompile(kCompositorSource, sizeof(kCompositorSource) - 1, "native_backend_compositor",
                                    nullptr, nullptr, entry, profile, 0, 0, &code, &errors);
  if (FAILED(result) || !code) {
    if (errors && errors->GetBufferSize() > 0) {
      const char* text = static_cast<const char*>(errors->GetBufferPointer());
      // strnlen stops at the first null or at the buffer's end, so text without a terminator is
      // not read past its end.
      throw std::runtime_error(std::string(text, strnlen(text, errors->GetBufferSize())));
    }
    throw std::runtime_error("backend compositor shader compilation failed");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  // Copied out because the blob goes away when the function returns.
  return {bytes, bytes + code->GetBufferSize()};
}

// Serves the shader's single hardware sample, whose result stands when there is neither gamma nor
// a special filter. The other paths read texels with Load, which ignores samplers.
NativeSamplerDesc CompositorSampler() {
  NativeSamplerDesc desc;
  desc.min_filter = kLinearFilter;
  desc.mag_filter = kLinearFilter;
  desc.mip_filter = kPointFilter;
  // At the image's border, linear filtering then repeats the edge texel instead of blending in the
  // opposite side. The shader's Load paths clamp their coordinates to the same effect.
  desc.address_u = kClampAddress;
  desc.address_v = kClampAddress;
  desc.address_w = kClampAddress;
  desc.mip_lod_bias = 0.0f;
  desc.min_lod = 0.0f;
  desc.max_lod = std::numeric_limits<float>::max();
  desc.max_anisotropy = 1;
  // Has no influence while the three address modes clamp; only border addressing reads it.
  desc.border_color = {0.0f, 0.0f, 0.0f, 0.0f};
  return desc;
}

}  // namespace

// Points to a constant with static lifetime, so the caller neither frees it nor needs a compositor
// to exist.
const char* NativeBackendCompositorSource() { return kCompositorSource; }

NativeBackendCompositor::NativeBackendCompositor(NativeRenderBackend& backend) {
  const std::vector<std::uint8_t> vertex = CompileCompositorShader("VS", "vs_5_0");
  const std::vector<std::uint8_t> pixel = CompileCompositorShader("PS", "ps_5_0");
  // No input layout is set because the vertex shader works from SV_VertexID alone: ids 0, 1 and 2
  // give uv (0,0), (2,0) and (0,2), hence positions (-1,1), (3,1) and (-1,-3), a triangle covering
  // the whole viewport.
  NativeBackendPipelineDesc desc;
  desc.vertex_shader = vertex;
  desc.pixel_shader = pixel;
  desc.vertex_shader_key = kVertexShaderKey;
  desc.pixel_shader_key = kPixelShaderKey;
  desc.render_state = {kNoBlending, 0, 0, 0, kWriteAllChannels, 0};
  desc.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  desc.render_target_count = 1;
  desc.render_target_formats[0] = kTargetFormat;
  // No depth format, in line with the null depth target that Draw sets.
  desc.depth_format = 0;
  desc.sample_count = 1;
  pipeline_ = backend.CreatePipeline(desc);
  sampler_ = backend.CreateSampler(CompositorSampler());
  NativeBackendTextureDesc table;
  table.width = kGammaTableEntries;
  table.height = 1;
  table.format = kGammaTableFormat;
  table.sampled = true;
  // Created without contents; Draw fills it before a draw that uses gamma.
  gamma_table_ = backend.CreateTexture(table, {});
  // Checked together, so that Draw can use all three without testing them again.
  if (!pipeline_ || !sampler_ || !gamma_table_) {
    throw std::runtime_error("backend compositor pipeline creation failed");
  }
}

void NativeBackendCompositor::Draw(NativeBackendRecorder& recorder, NativeBackendTexture& source,
                                   NativeBackendRenderTarget& target, bool letterbox, const NativeDisplayGamma* gamma,
                                   bool automatic) {
  // An empty size leaves no ratio to place the image by, and a texture cannot be read by the
  // shader while the same draw writes to it.
  if (source.Width() == 0 || source.Height() == 0 || target.Width() == 0 || target.Height() == 0 ||
      target.Texture() == &source) {
    throw std::runtime_error("invalid backend compositor source/target");
  }
  NativeCompositorPlacement placement;
  // Fills `placement` with the viewport and the shader's constants. There gamma_mode.y selects the
  // filter: 1 copies whole source pixels, 2 averages a grid of samples, and 0 is bilinear. For 2
  // taps an axis, the samples lie at (0 + 0.5) / 2 - 0.5 = -0.25 and at +0.25 of the window
  // pixel's footprint in fit_filter.xy.
  ComputeNativeCompositorPlacement(source.Width(), source.Height(), target.Width(), target.Height(), letterbox, gamma,
                                   automatic, placement);

  NativeBackendRenderTarget* colours[] = {&target};
  recorder.SetRenderTargets(colours, nullptr);
  // Letterbox bars stay black.
  recorder.ClearColor(target, {0.0f, 0.0f, 0.0f, 1.0f});
  // The triangle is cut off at the viewport, so a viewport smaller than the target is what leaves
  // the cleared bars visible.
  recorder.SetViewport({placement.x, placement.y, placement.width, placement.height, 0.0f, 1.0f});
  // The caller's frame may already hold other passes, and a scissor left on by one of them would
  // crop the image.
  recorder.SetScissor({}, false);
  recorder.SetPipeline(*pipeline_);
  // The bytes are read as the DisplayGamma block: gamma_mode at offset 0, gamma_values at 16 and
  // fit_filter at 16 + 1024 * 16 = 16400. A member added or moved on one side alone would shift
  // what the shader reads.
  recorder.SetConstants(NativeShaderStage::Pixel, 0,
                        NativeByteSpan(reinterpret_cast<const std::uint8_t*>(&placement.constants),
                                       sizeof(placement.constants)));
  recorder.SetTextures(NativeShaderStage::Pixel, 0, &source);
  // Without gamma the table is neither uploaded nor bound. The shader's texel macro still loads
  // from it, but with gamma_mode.x at 0 the lerp gives that value no weight.
  if (gamma) {
    const auto& values = placement.constants.gamma_values;
    // Recorded ahead of the draw, so the draw sees this call's table and not that of an earlier
    // one. The upload has to cover the full 1024 entries of 16 bytes.
    recorder.UpdateTexture(*gamma_table_,
                           NativeByteSpan(reinterpret_cast<const std::uint8_t*>(values.data()), sizeof(values)));
    recorder.SetTextures(NativeShaderStage::Pixel, 1, gamma_table_.get());
  }
  recorder.SetSamplers(NativeShaderStage::Pixel, 0, sampler_);
  // Three vertices and no vertex buffer; the ids alone produce the corners.
  recorder.Draw(3, 0);
  // Unbinds the source so that a later pass can render into it; D3D does not allow a texture to be
  // shader input and render target at once.
  recorder.SetTextures(NativeShaderStage::Pixel, 0, nullptr);
  // Mirrors the binding above, so slot 1 is touched only by draws that used it and the table is
  // free for the next upload.
  if (gamma) {
    recorder.SetTextures(NativeShaderStage::Pixel, 1, nullptr);
  }
}

}  // namespace qel::native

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
// SampleLevel and no constant-buffer array read at a computed index. So one
// loop filters by hand through Load, the one hardware sample is taken outside
// all flow control, and the gamma table is read from a 1024 x 1 texture that
// holds the constant block's gamma_values.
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

float4 PS(VertexOut input) : SV_TARGET
{
    // Single mip level: the same as a sample at level 0.
    float4 result = frame.Sample(frame_sampler, input.uv);
    if (gamma_mode.x != 0 || gamma_mode.y != 0)
    {
        // The source size comes in fit_filter.zw (no GetDimensions here).
        int2 size = int2((int)fit_filter.z, (int)fit_filter.w);
        int2 last = size - int2(1, 1);
        float scale = 1023.0;
        if (gamma_mode.x == 1)
        {
            scale = 255.0;
        }
        // Nearest: the one texel under uv. Otherwise bilinear taps over one
        // window pixel's footprint (one tap unless area filtering).
        uint taps = 1;
        uint corners = 4;
        float2 footprint = float2(0.0, 0.0);
        if (gamma_mode.y == 1)
        {
            corners = 1;
        }
        if (gamma_mode.y == 2)
        {
            taps = max(gamma_mode.z, 1);
            footprint = fit_filter.xy;
        }
        float4 sum = float4(0.0, 0.0, 0.0, 0.0);
        for (uint ty = 0; ty < taps; ++ty)
        {
            for (uint tx = 0; tx < taps; ++tx)
            {
                float2 uv = input.uv + ((float2((float)tx, (float)ty) + 0.5) / (float)taps - 0.5) * footprint;
                float2 p = uv * (float2)size - 0.5;
                if (gamma_mode.y == 1)
                {
                    p = floor(uv * (float2)size);
                }
                float2 base = floor(p);
                float2 f = p - base;
                int2 at = (int2)base;
                for (uint corner = 0; corner < corners; ++corner)
                {
                    float2 side = float2((float)(corner & 1), (float)(corner >> 1));
                    float2 weights = lerp(float2(1.0, 1.0) - f, f, side);
                    float4 texel = frame.Load(int3(clamp(at + (int2)side, int2(0, 0), last), 0));
                    float4 mapped = texel;
                    if (gamma_mode.x != 0)
                    {
                        // Gamma applies to source pixels, before any scaling.
                        uint red = (uint)(saturate(texel.r) * scale + 0.5);
                        uint green = (uint)(saturate(texel.g) * scale + 0.5);
                        uint blue = (uint)(saturate(texel.b) * scale + 0.5);
                        float output_red = gamma_table.Load(int3((int)red, 0, 0)).x;
                        float output_green = gamma_table.Load(int3((int)green, 0, 0)).y;
                        float output_blue = gamma_table.Load(int3((int)blue, 0, 0)).z;
                        mapped = float4(output_red, output_green, output_blue, texel.a);
                    }
                    sum += weights.x * weights.y * mapped;
                }
            }
        }
        result = sum / (float)(taps * taps);
    }
    return result;
}
)hlsl";

constexpr std::uint64_t kVertexShaderKey = 0x434F4D505653;  // "COMPVS"
constexpr std::uint64_t kPixelShaderKey = 0x434F4D505053;   // "COMPPS"
constexpr std::uint32_t kNoBlending = 0x00010001;
constexpr std::uint32_t kWriteAllChannels = 15;
constexpr std::uint32_t kTargetFormat = 28;      // R8G8B8A8_UNORM
constexpr std::uint32_t kGammaTableFormat = 2;   // R32G32B32A32_FLOAT
constexpr std::uint32_t kGammaTableEntries = 1024;
constexpr std::uint32_t kLinearFilter = 1;
constexpr std::uint32_t kPointFilter = 0;
constexpr std::uint32_t kClampAddress = 2;

std::vector<std::uint8_t> CompileCompositorShader(const char* entry, const char* profile) {
  Microsoft::WRL::ComPtr<ID3DBlob> code;
  Microsoft::WRL::ComPtr<ID3DBlob> errors;
  const HRESULT result = D3DCompile(kCompositorSource, sizeof(kCompositorSource) - 1, "native_backend_compositor",
                                    nullptr, nullptr, entry, profile, 0, 0, &code, &errors);
  if (FAILED(result) || !code) {
    if (errors && errors->GetBufferSize() > 0) {
      const char* text = static_cast<const char*>(errors->GetBufferPointer());
      throw std::runtime_error(std::string(text, strnlen(text, errors->GetBufferSize())));
    }
    throw std::runtime_error("backend compositor shader compilation failed");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(code->GetBufferPointer());
  return {bytes, bytes + code->GetBufferSize()};
}

NativeSamplerDesc CompositorSampler() {
  NativeSamplerDesc desc;
  desc.min_filter = kLinearFilter;
  desc.mag_filter = kLinearFilter;
  desc.mip_filter = kPointFilter;
  desc.address_u = kClampAddress;
  desc.address_v = kClampAddress;
  desc.address_w = kClampAddress;
  desc.mip_lod_bias = 0.0f;
  desc.min_lod = 0.0f;
  desc.max_lod = std::numeric_limits<float>::max();
  desc.max_anisotropy = 1;
  desc.border_color = {0.0f, 0.0f, 0.0f, 0.0f};
  return desc;
}

}  // namespace

const char* NativeBackendCompositorSource() { return kCompositorSource; }

NativeBackendCompositor::NativeBackendCompositor(NativeRenderBackend& backend) {
  const std::vector<std::uint8_t> vertex = CompileCompositorShader("VS", "vs_5_0");
  const std::vector<std::uint8_t> pixel = CompileCompositorShader("PS", "ps_5_0");
  NativeBackendPipelineDesc desc;
  desc.vertex_shader = vertex;
  desc.pixel_shader = pixel;
  desc.vertex_shader_key = kVertexShaderKey;
  desc.pixel_shader_key = kPixelShaderKey;
  desc.render_state = {kNoBlending, 0, 0, 0, kWriteAllChannels, 0};
  desc.topology = static_cast<std::uint32_t>(NativeBackendTopology::TriangleList);
  desc.render_target_count = 1;
  desc.render_target_formats[0] = kTargetFormat;
  desc.depth_format = 0;
  desc.sample_count = 1;
  pipeline_ = backend.CreatePipeline(desc);
  sampler_ = backend.CreateSampler(CompositorSampler());
  NativeBackendTextureDesc table;
  table.width = kGammaTableEntries;
  table.height = 1;
  table.format = kGammaTableFormat;
  table.sampled = true;
  gamma_table_ = backend.CreateTexture(table, {});
  if (!pipeline_ || !sampler_ || !gamma_table_) {
    throw std::runtime_error("backend compositor pipeline creation failed");
  }
}

void NativeBackendCompositor::Draw(NativeBackendRecorder& recorder, NativeBackendTexture& source,
                                   NativeBackendRenderTarget& target, bool letterbox, const NativeDisplayGamma* gamma,
                                   bool automatic) {
  if (source.Width() == 0 || source.Height() == 0 || target.Width() == 0 || target.Height() == 0 ||
      target.Texture() == &source) {
    throw std::runtime_error("invalid backend compositor source/target");
  }
  NativeCompositorPlacement placement;
  ComputeNativeCompositorPlacement(source.Width(), source.Height(), target.Width(), target.Height(), letterbox, gamma,
                                   automatic, placement);

  NativeBackendRenderTarget* colours[] = {&target};
  recorder.SetRenderTargets(colours, nullptr);
  // Letterbox bars stay black.
  recorder.ClearColor(target, {0.0f, 0.0f, 0.0f, 1.0f});
  recorder.SetViewport({placement.x, placement.y, placement.width, placement.height, 0.0f, 1.0f});
  recorder.SetScissor({}, false);
  recorder.SetPipeline(*pipeline_);
  recorder.SetConstants(NativeShaderStage::Pixel, 0,
                        NativeByteSpan(reinterpret_cast<const std::uint8_t*>(&placement.constants),
                                       sizeof(placement.constants)));
  recorder.SetTextures(NativeShaderStage::Pixel, 0, &source);
  if (gamma) {
    const auto& values = placement.constants.gamma_values;
    recorder.UpdateTexture(*gamma_table_,
                           NativeByteSpan(reinterpret_cast<const std::uint8_t*>(values.data()), sizeof(values)));
    recorder.SetTextures(NativeShaderStage::Pixel, 1, gamma_table_.get());
  }
  recorder.SetSamplers(NativeShaderStage::Pixel, 0, sampler_);
  recorder.Draw(3, 0);
  recorder.SetTextures(NativeShaderStage::Pixel, 0, nullptr);
  if (gamma) {
    recorder.SetTextures(NativeShaderStage::Pixel, 1, nullptr);
  }
}

}  // namespace qel::native

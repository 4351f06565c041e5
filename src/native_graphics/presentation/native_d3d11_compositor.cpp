/*
 * Draws one finished RGBA8 frame into a render target with a single full-screen triangle and an
 * HLSL program compiled at construction. The constructor builds what stays the same between draws:
 * both shader stages, the sampler, the rasterizer state and the gamma table texture. A draw first
 * checks devices, formats and aliasing, then works out the placement, writes constants and gamma
 * values, and only then resets the context and binds its own state. Resources are bound by the
 * names declared in the shader text, so that text and the C++ strings must change together. The
 * binding sets and the gamma table are shared by all draws, which therefore must not overlap.
 */
#include "native_graphics/presentation/native_d3d11_compositor.h"

#include <d3dcompiler.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "native_graphics/backend/d3d11/native_d3d11_sampler.h"
#include "native_graphics/backend/d3d11/native_d3d11_texture.h"
#include "native_graphics/shaders/native_effect_compiler.h"

namespace qel::native {
namespace {

// Within what Wine's HLSL compiler accepts: no ternary operator, no
// function calls, no GetDimensions (the source size comes in fit_filter.zw)
// and no constant array read at a computed index (the gamma values are read
// from t1). The four gamma taps are written out: Wine's compiler turned the
// same taps in a loop into a branch that never ran.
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
    float4 result = frame.Sample(frame_sampler, input.uv);
    if (gamma_mode.x != 0)
    {
        // Gamma belongs to the source pixels, so it is applied to each
        // texel before the hand-made bilinear filter.
        int2 size = int2((int)fit_filter.z, (int)fit_filter.w);
        int2 last = max(size - int2(1, 1), int2(0, 0));
        float scale = 1023.0 - 768.0 * (float)(gamma_mode.x == 1);
        float2 p = input.uv * (float2)size - 0.5;
        float2 base = floor(p);
        float2 f = p - base;
        int2 at = (int2)base;
        float4 t00 = frame.Load(int3(clamp(at, int2(0, 0), last), 0));
        float4 t10 = frame.Load(int3(clamp(at + int2(1, 0), int2(0, 0), last), 0));
        float4 t01 = frame.Load(int3(clamp(at + int2(0, 1), int2(0, 0), last), 0));
        float4 t11 = frame.Load(int3(clamp(at + int2(1, 1), int2(0, 0), last), 0));
        uint3 i00 = (uint3)(saturate(t00.rgb) * scale + 0.5);
        uint3 i10 = (uint3)(saturate(t10.rgb) * scale + 0.5);
        uint3 i01 = (uint3)(saturate(t01.rgb) * scale + 0.5);
        uint3 i11 = (uint3)(saturate(t11.rgb) * scale + 0.5);
        float4 m00 = float4(gamma_table.Load(int3((int)i00.r, 0, 0)).x, gamma_table.Load(int3((int)i00.g, 0, 0)).y,
                            gamma_table.Load(int3((int)i00.b, 0, 0)).z, t00.a);
        float4 m10 = float4(gamma_table.Load(int3((int)i10.r, 0, 0)).x, gamma_table.Load(int3((int)i10.g, 0, 0)).y,
                            gamma_table.Load(int3((int)i10.b, 0, 0)).z, t10.a);
        float4 m01 = float4(gamma_table.Load(int3((int)i01.r, 0, 0)).x, gamma_table.Load(int3((int)i01.g, 0, 0)).y,
                            gamma_table.Load(int3((int)i01.b, 0, 0)).z, t01.a);
        float4 m11 = float4(gamma_table.Load(int3((int)i11.r, 0, 0)).x, gamma_table.Load(int3((int)i11.g, 0, 0)).y,
                            gamma_table.Load(int3((int)i11.b, 0, 0)).z, t11.a);
        result = lerp(lerp(m00, m10, f.x), lerp(m01, m11, f.x), f.y);
    }
    return result;
}
)hlsl";

constexpr const char kEffectPath[] = "native_frame_compositor.fx";
constexpr DXGI_FORMAT kFrameFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
// Must match gamma_values[1024] in the shader. The shader scales a colour to 0..255 when
// gamma_mode.x is 1 and to 0..1023 for other nonzero modes, so this width covers both: a channel
// byte of 128 reads entry 128 in the first case and entry 514 in the second.
constexpr UINT kGammaEntries = 1024;

NativeCompiledShader CompileStage(ID3D11Device* device, std::uint8_t stage, const char* entry, const char* profile) {
  // The length is given explicitly, less one to leave out the literal's terminating zero.
  const Effect effect{std::string(kCompositorSource, sizeof(kCompositorSource) - 1), {}, {}};
  return CompileGuestEffectEntry(device, effect, GuestShaderEntry{stage, entry, profile}, kEffectPath, false);
}

// Only for containers that hold their elements inside the object, such as std::array: sizeof of a
// vector would measure its handle instead of its data. The span owns nothing and is valid no
// longer than `values`.
template <typename Array>
std::span<const std::uint8_t> BytesOf(const Array& values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), sizeof(values)};
}

// Compares device pointers for identity. `child` must not be null, which is why Draw tests for
// null first in each condition. GetDevice hands out a reference, and the ComPtr releases it on
// return.
template <typename Child>
bool BelongsTo(Child* child, ID3D11Device* device) {
  Microsoft::WRL::ComPtr<ID3D11Device> owner;
  child->GetDevice(&owner);
  return owner.Get() == device;
}

struct ViewSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// Gives the 2D texture behind a view, holding a reference for the caller. A buffer or a texture of
// another dimension fails the cast and throws.
Microsoft::WRL::ComPtr<ID3D11Texture2D> TextureOf(ID3D11View* view) {
  Microsoft::WRL::ComPtr<ID3D11Resource> resource;
  view->GetResource(&resource);
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  if (!resource || FAILED(resource.As(&texture))) {
    throw std::runtime_error("native frame compositor requires textures");
  }
  return texture;
}

ViewSize SizeAtMip(ID3D11Texture2D* texture, UINT mip) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  // Each mip halves the extent, but never below 1: 1920 x 1080 at mip 2 is 480 x 270. Shifting a
  // 32-bit value by 32 or more is undefined, hence the separate case.
  const auto shifted = [mip](UINT extent) { return mip >= 32 ? 1u : std::max<std::uint32_t>(extent >> mip, 1u); };
  return {shifted(desc.Width), shifted(desc.Height)};
}

}  // namespace

// Any failure throws, so a constructed compositor has all its resources; members already built are
// released by their own destructors.
NativeFrameCompositor::NativeFrameCompositor(ID3D11Device* device) : device_(device) {
  if (device == nullptr) throw std::invalid_argument("native frame compositor needs a device");
  NativeCompiledShader vertex = CompileStage(device, 0, "VS", "vs_5_0");
  NativeCompiledShader pixel = CompileStage(device, 1, "PS", "ps_5_0");
  // Has to come before the reflection calls, which move both compiled stages away.
  CheckShaderStageLinkage(vertex, pixel);
  vertex_ = ReflectNativeShaderBindings(device, std::move(vertex));
  pixel_ = ReflectNativeShaderBindings(device, std::move(pixel));

  D3D11_SAMPLER_DESC sampler{};
  // This sampler serves only the path without gamma; with gamma the shader loads four texels and
  // filters them itself. Clamping keeps the opposite edge of the frame from bleeding in at the
  // borders.
  sampler.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sampler.AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  // The zeroed descriptor would leave this at 0 and limit sampling to the most detailed mip of the
  // view.
  sampler.MaxLOD = std::numeric_limits<float>::max();
  D3D11Ref<ID3D11SamplerState> sampler_state;
  if (FAILED(device->CreateSamplerState(&sampler, &sampler_state))) {
    throw std::runtime_error("native frame sampler creation failed");
  }
  sampler_ = std::make_unique<D3D11Sampler>(std::move(sampler_state));
  pixel_->BindNamedSampler("frame_sampler", sampler_.get());

  D3D11_RASTERIZER_DESC rasterizer{};
  rasterizer.FillMode = D3D11_FILL_SOLID;
  // With culling off, the winding order of the generated triangle does not matter.
  rasterizer.CullMode = D3D11_CULL_NONE;
  rasterizer.DepthClipEnable = TRUE;
  if (FAILED(device->CreateRasterizerState(&rasterizer, &rasterizer_))) {
    throw std::runtime_error("native frame rasterizer creation failed");
  }

  D3D11_TEXTURE2D_DESC table{};
  table.Width = kGammaEntries;
  table.Height = 1;
  table.MipLevels = 1;
  table.ArraySize = 1;
  table.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  table.SampleDesc.Count = 1;
  // Dynamic usage with CPU write access is what allows the discarding Map in Draw.
  table.Usage = D3D11_USAGE_DYNAMIC;
  table.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  table.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  D3D11Ref<ID3D11ShaderResourceView> table_view;
  // Created without initial data, so its contents are undefined until a draw with gamma fills it.
  // The shader reads it only when gamma_mode.x is nonzero.
  if (FAILED(device->CreateTexture2D(&table, nullptr, &gamma_table_)) ||
      FAILED(device->CreateShaderResourceView(gamma_table_.Get(), nullptr, &table_view))) {
    throw std::runtime_error("native gamma constant buffer creation failed");
  }
  gamma_table_view_ = std::make_shared<D3D11Texture>(gamma_table_, std::move(table_view), kGammaEntries, 1);
  // Bound once for good: a discarding Map replaces the contents but leaves the texture and its
  // view valid.
  pixel_->BindNamedTexture("gamma_table", gamma_table_view_);
}

// The argument checks run before anything is written or bound, so a call they reject leaves both
// the context and the binding sets as they were.
void NativeFrameCompositor::Draw(ID3D11DeviceContext* context, ID3D11ShaderResourceView* source,
                                 ID3D11RenderTargetView* target, bool letterbox, const NativeDisplayGamma* gamma) {
  if (context == nullptr || !BelongsTo(context, device_.Get()) ||
      context->GetType() != D3D11_DEVICE_CONTEXT_IMMEDIATE) {
    throw std::runtime_error("native frame compositor context mismatch");
  }
  if (source == nullptr || !BelongsTo(source, device_.Get())) {
    throw std::runtime_error("native frame source device mismatch");
  }
  if (target == nullptr || !BelongsTo(target, device_.Get())) {
    throw std::runtime_error("native frame target device mismatch");
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC source_desc{};
  source->GetDesc(&source_desc);
  D3D11_RENDER_TARGET_VIEW_DESC target_desc{};
  target->GetDesc(&target_desc);
  // The formats tested are those of the views, so an sRGB view is refused as well. The dimension
  // tests also make it valid to read the Texture2D members of the two descriptor unions further
  // down.
  if (source_desc.Format != kFrameFormat || target_desc.Format != kFrameFormat ||
      source_desc.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D ||
      target_desc.ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2D) {
    throw std::runtime_error("native frame compositor requires tone-mapped RGBA8 2D views");
  }
  Microsoft::WRL::ComPtr<ID3D11Resource> source_resource;
  Microsoft::WRL::ComPtr<ID3D11Resource> target_resource;
  source->GetResource(&source_resource);
  target->GetResource(&target_resource);
  // Direct3D 11 does not allow a subresource to be read and rendered to at once. Comparing whole
  // resources is stricter: two different mips of one texture are refused too.
  if (source_resource.Get() == target_resource.Get()) {
    throw std::runtime_error("native frame source aliases destination");
  }
  // The size is that of the mip the view starts at, not of the whole texture: a view from mip 1 of
  // a 3840 x 2160 texture counts as 1920 x 1080.
  const ViewSize source_size = SizeAtMip(TextureOf(source).Get(), source_desc.Texture2D.MostDetailedMip);
  const ViewSize target_size = SizeAtMip(TextureOf(target).Get(), target_desc.Texture2D.MipSlice);

  NativeCompositorPlacement placement;
  ComputeNativeCompositorPlacement(source_size.width, source_size.height, target_size.width, target_size.height,
                                   letterbox, gamma, false, placement);
  // Unchanged constants (the same gamma and placement as the last draw)
  // stamp no version, so the 16 KB buffer is not uploaded again.
  const NativeCompositorConstants& constants = placement.constants;
  pixel_->WriteConstantBytes("gamma_mode", BytesOf(constants.gamma_mode));
  pixel_->WriteConstantBytes("gamma_values", BytesOf(constants.gamma_values));
  pixel_->WriteConstantBytes("fit_filter", BytesOf(constants.fit_filter));
  if (gamma != nullptr) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discarding gives fresh memory, so a draw still in flight keeps its old table. The new memory
    // starts undefined, so the whole table has to be written each time.
    if (FAILED(context->Map(gamma_table_.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
      throw std::runtime_error("native gamma upload failed");
    }
    // The table is a single row, so the mapped row pitch plays no part.
    std::memcpy(mapped.pData, constants.gamma_values.data(), sizeof(constants.gamma_values));
    context->Unmap(gamma_table_.Get(), 0);
  }
  pixel_->BindNamedTexture("frame", std::make_shared<D3D11Texture>(nullptr, D3D11Ref<ID3D11ShaderResourceView>(source),
                                                                   source_size.width, source_size.height));

  // The triangle fills the viewport, so these four values alone decide where the picture lands.
  const D3D11_VIEWPORT viewport{placement.x, placement.y, placement.width, placement.height, 0.0f, 1.0f};
  const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  ID3D11ShaderResourceView* none[2] = {nullptr, nullptr};
  // Drops whatever was bound before, including a target still bound as shader input, and returns
  // blending and depth to their defaults. It must come before the bindings below, which it would
  // otherwise wipe out.
  context->ClearState();
  // Clearing ignores the viewport, so the area around a letterboxed picture turns black here.
  context->ClearRenderTargetView(target, black);
  context->OMSetRenderTargets(1, &target, nullptr);
  context->RSSetState(rasterizer_.Get());
  context->RSSetViewports(1, &viewport);
  // No input layout or vertex buffer is set, because the vertex shader derives its positions from
  // SV_VertexID.
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  vertex_->BindToContext(context);
  pixel_->BindToContext(context);
  // Vertices 0, 1 and 2 land at (-1, 1), (3, 1) and (-1, -3) in clip space, one triangle that
  // covers the whole viewport without a diagonal seam.
  context->Draw(3, 0);
  // Frees t0 and t1, so the frame image can be rendered to again without still being bound as
  // input.
  context->PSSetShaderResources(0, 2, none);
  // The set keeps no reference to the caller's frame image.
  pixel_->FindTexture("frame", nullptr);
}

}  // namespace qel::native

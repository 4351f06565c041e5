/*
 * Draws batches of UI triangles and lines into a Direct3D 11 render target, using a shader pair
 * and fixed state built once in the constructor. UploadBatch must come before Draw: it fills the
 * dynamic buffers and keeps the vertex count and a CPU copy of the indices, which Draw uses to
 * test a command's ranges. Draw then checks the views, clamps the scissor, lends the texture and
 * sampler to the pixel set for that one call, resets the context and sets the pipeline again.
 * Failures are thrown as exceptions.
 */
#include "native_graphics/ui/native_ui_renderer_d3d11.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "native_graphics/backend/d3d11/native_d3d11_sampler.h"
#include "native_graphics/backend/d3d11/native_d3d11_texture.h"
#include "native_graphics/shaders/native_effect_compiler.h"

namespace qel::native {
namespace {

using Microsoft::WRL::ComPtr;

constexpr const char kUiEffectPath[] = "native_ui.fx";
constexpr std::array<std::uint8_t, 4> kWhiteTexel = {0xFF, 0xFF, 0xFF, 0xFF};

// The offsets follow NativeUiVertex: position at byte 0, texture coordinates at 8, colour at 16,
// 20 bytes in all. UNORM turns colour bytes 0 to 255 into 0.0 to 1.0, so the bytes FF 00 00 FF
// reach the shader as opaque red. A change to the struct has to be repeated here.
constexpr std::array<D3D11_INPUT_ELEMENT_DESC, 3> kInputLayout = {{
    {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
}};

void Require(HRESULT result, const char* failure) {
  if (FAILED(result)) throw std::runtime_error(failure);
}

// GetDevice hands out a new reference, which the ComPtr releases again on return.
bool OnDevice(ID3D11DeviceChild& child, ID3D11Device* device) {
  ComPtr<ID3D11Device> owner;
  child.GetDevice(&owner);
  return owner.Get() == device;
}

// Drops a draw's texture and sampler from the pixel set however the draw
// ends: the sampler object lives on the draw's stack, and the set keeps no
// reference to the caller's texture.
struct DrawTextureBinding {
  ShaderBindings& pixel;
  ~DrawTextureBinding() {
    pixel.FindTexture("image", nullptr);
    pixel.FindSampler("image_sampler", nullptr);
  }
};

// The result is a view of the caller's memory, not a copy, so the values must outlive its use.
template <typename T>
NativeByteSpan BytesOf(std::span<const T> values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

}  // namespace

NativeUiRenderer::NativeUiRenderer(ID3D11Device* device) : device_(device) {
  if (!device_) throw std::invalid_argument("native UI renderer needs a device");
  // Through the effect compiler, so the UI shader shares the shader cache.
  const Effect effect{std::string(NativeUiShaderSource()), {}, {}};
  NativeCompiledShader vertex =
      CompileGuestEffectEntry(device_.Get(), effect, GuestShaderEntry{0, "VS", "vs_5_0"}, kUiEffectPath, false);
  NativeCompiledShader pixel =
      CompileGuestEffectEntry(device_.Get(), effect, GuestShaderEntry{1, "PS", "ps_5_0"}, kUiEffectPath, false);
  // The stages are compared while both are still local; the next two lines move them into their
  // binding sets.
  CheckShaderStageLinkage(vertex, pixel);
  vertex_ = ReflectNativeShaderBindings(device_.Get(), std::move(vertex));
  pixel_ = ReflectNativeShaderBindings(device_.Get(), std::move(pixel));
  // CreateInputLayout matches the elements against the input signature in the vertex bytecode,
  // which now has to be read through the binding set because the local was moved from.
  ID3DBlob& code = *vertex_->Shader().bytecode.Get();
  Require(device_->CreateInputLayout(kInputLayout.data(), kInputLayout.size(), code.GetBufferPointer(),
                                     code.GetBufferSize(), &input_layout_),
          "native UI vertex layout failed");

  // Colour is source times alpha plus target times one minus alpha, while alpha simply adds up. A
  // source of 1.0 with alpha 0.25 over a target of 0.2 with alpha 0.5 gives colour 0.25 + 0.15 =
  // 0.4 and alpha 0.75; the UNORM target clamps sums above 1.
  D3D11_BLEND_DESC blend = {};
  blend.RenderTarget[0].BlendEnable = TRUE;
  blend.RenderTarget[0].SrcBlend = D3D11_BLEND_SRC_ALPHA;
  blend.RenderTarget[0].DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  blend.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
  blend.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_ONE;
  blend.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP_ADD;
  blend.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  Require(device_->CreateBlendState(&blend, &blend_state_), "native UI blend state failed");

  D3D11_RASTERIZER_DESC rasterizer = {};
  rasterizer.FillMode = D3D11_FILL_SOLID;
  // Without culling, quads show whatever their winding, mirrored ones included.
  rasterizer.CullMode = D3D11_CULL_NONE;
  rasterizer.DepthClipEnable = TRUE;
  // The rectangle that Draw sets has no effect unless the scissor test is enabled here.
  rasterizer.ScissorEnable = TRUE;
  Require(device_->CreateRasterizerState(&rasterizer, &rasterizer_), "native UI rasterizer failed");

  white_texture_ = CreateTexture(device_.Get(), 1, 1, kWhiteTexel, false, false);
}

NativeUiTexture NativeUiRenderer::CreateTexture(ID3D11Device* device, std::uint32_t width, std::uint32_t height,
                                                NativeByteSpan pixels, bool linear, bool repeat) {
  // The pixels must be tightly packed RGBA8: a 2 by 2 texture takes exactly 16 bytes. The product
  // is formed in 64 bits, so it can't wrap and match a short span.
  if (!device || !NativeUiSizeInRange(width) || !NativeUiSizeInRange(height) ||
      pixels.size() != static_cast<std::uint64_t>(width) * height * 4) {
    throw std::runtime_error("invalid native UI texture dimensions/data");
  }
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  // An immutable texture takes its contents at creation and can't be updated later; changed pixels
  // need a new texture.
  desc.Usage = D3D11_USAGE_IMMUTABLE;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  const D3D11_SUBRESOURCE_DATA initial = {pixels.data(), width * 4, 0};
  NativeUiTexture result;
  Require(device->CreateTexture2D(&desc, &initial, &result.texture), "native UI texture allocation failed");
  Require(device->CreateShaderResourceView(result.texture.Get(), nullptr, &result.view),
          "native UI texture view failed");

  D3D11_SAMPLER_DESC sampler = {};
  sampler.Filter = linear ? D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT : D3D11_FILTER_MIN_MAG_MIP_POINT;
  const D3D11_TEXTURE_ADDRESS_MODE address = repeat ? D3D11_TEXTURE_ADDRESS_WRAP : D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.AddressU = address;
  sampler.AddressV = address;
  sampler.AddressW = address;
  sampler.MipLODBias = 0.0f;
  sampler.MaxAnisotropy = 0;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MinLOD = 0.0f;
  sampler.MaxLOD = std::numeric_limits<float>::max();
  Require(device->CreateSamplerState(&sampler, &result.sampler), "native UI sampler failed");
  return result;
}

void NativeUiRenderer::CheckContext(ID3D11DeviceContext& context) const {
  if (!OnDevice(context, device_.Get()) || context.GetType() != D3D11_DEVICE_CONTEXT_IMMEDIATE) {
    throw std::runtime_error("native UI context mismatch");
  }
}

std::uint32_t NativeUiRenderer::UploadBatch(ID3D11DeviceContext& context, std::span<const NativeUiVertex> vertices,
                                            std::span<const std::uint16_t> indices) {
  CheckContext(context);
  // A context mismatch throws before this point and keeps the old batch. From here on a failure
  // leaves the batch empty, because the count and indices are only set again after both uploads
  // succeed.
  vertex_count_ = 0;
  indices_.clear();
  CheckNativeUiBatch(vertices, indices, "native UI");
  Upload(context, vertex_buffer_, vertex_capacity_, D3D11_BIND_VERTEX_BUFFER, BytesOf(vertices));
  Upload(context, index_buffer_, index_capacity_, D3D11_BIND_INDEX_BUFFER, BytesOf(indices));
  // The copy lets Draw check index values without reading the GPU buffer back, and its being empty
  // is what selects the non-indexed draw.
  indices_.assign(indices.begin(), indices.end());
  vertex_count_ = static_cast<std::uint32_t>(vertices.size());
  return vertex_count_;
}

// Grows only: a smaller batch reuses the larger buffer, discarding its contents.
void NativeUiRenderer::Upload(ID3D11DeviceContext& context, ComPtr<ID3D11Buffer>& buffer, std::uint32_t& capacity,
                              UINT bind, NativeByteSpan bytes) {
  // A batch without indices leaves the old index buffer in place; Draw ignores it because indices_
  // is empty.
  if (bytes.empty()) return;
  // The batch bounds keep this within 32 bits (20 MiB of vertices, 8 MiB of indices).
  const auto size = static_cast<std::uint32_t>(bytes.size());
  // Four vertices need 80 bytes; a following batch of two (40 bytes) keeps that buffer, and one of
  // five (100 bytes) replaces it. Buffer and capacity change only after the allocation succeeded,
  // so they stay in step.
  if (!buffer || capacity < size) {
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = size;
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = bind;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ComPtr<ID3D11Buffer> grown;
    Require(device_->CreateBuffer(&desc, nullptr, &grown), "native UI buffer allocation failed");
    buffer = grown;
    capacity = size;
  }
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // Discarding gives the CPU fresh memory, so earlier draws still queued on the GPU keep the data
  // they were recorded with.
  Require(context.Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), "native UI upload failed");
  std::memcpy(mapped.pData, bytes.data(), bytes.size());
  context.Unmap(buffer.Get(), 0);
}

// Returns the command's texture or the white one by reference, after checking it against the
// target. The caller's texture must therefore stay alive through the draw.
const NativeUiTexture& NativeUiRenderer::CheckedTexture(ID3D11RenderTargetView& target, std::int32_t target_width,
                                                        std::int32_t target_height,
                                                        const NativeD3D11UiDrawCommand& command) const {
  const NativeUiTexture& texture = command.texture ? *command.texture : white_texture_;
  if (!texture.view || !texture.sampler) throw std::runtime_error("native UI texture is incomplete");
  if (!OnDevice(target, device_.Get())) throw std::runtime_error("native UI target device mismatch");
  if (!OnDevice(*texture.view.Get(), device_.Get())) throw std::runtime_error("native UI texture device mismatch");
  if (!OnDevice(*texture.sampler.Get(), device_.Get())) throw std::runtime_error("native UI sampler device mismatch");

  ComPtr<ID3D11Resource> target_resource;
  target.GetResource(&target_resource);
  ComPtr<ID3D11Resource> texture_resource;
  texture.view->GetResource(&texture_resource);
  // Resources are compared rather than views, since two different views can refer to the same
  // texture, and it can't be read and rendered to at once.
  if (target_resource.Get() == texture_resource.Get()) throw std::runtime_error("native UI texture aliases target");

  D3D11_RENDER_TARGET_VIEW_DESC target_desc = {};
  target.GetDesc(&target_desc);
  D3D11_SHADER_RESOURCE_VIEW_DESC texture_desc = {};
  texture.view->GetDesc(&texture_desc);
  if (target_desc.Format != DXGI_FORMAT_R8G8B8A8_UNORM || texture_desc.Format != DXGI_FORMAT_R8G8B8A8_UNORM ||
      target_desc.ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2D ||
      texture_desc.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D) {
    throw std::runtime_error("native UI requires RGBA8 2D views");
  }

  ComPtr<ID3D11Texture2D> target_texture;
  if (FAILED(target_resource.As(&target_texture))) throw std::runtime_error("native UI target is not a texture");
  D3D11_TEXTURE2D_DESC size = {};
  target_texture->GetDesc(&size);
  const UINT slice = target_desc.Texture2D.MipSlice;
  // The extent of a mip level, at least 1: 1920 at level 1 is 960, and 5 at level 3 is 0, raised
  // to 1. Shifting a 32-bit value by 32 or more is undefined in C++, hence the separate case.
  const auto at_slice = [slice](UINT extent) { return slice >= 32 ? 1u : std::max(extent >> slice, 1u); };
  if (static_cast<std::int64_t>(at_slice(size.Width)) != target_width ||
      static_cast<std::int64_t>(at_slice(size.Height)) != target_height) {
    throw std::runtime_error("native UI target dimensions mismatch");
  }
  return texture;
}

void NativeUiRenderer::Draw(ID3D11DeviceContext& context, ID3D11RenderTargetView& target, std::int32_t target_width,
                            std::int32_t target_height, float coordinate_width, float coordinate_height,
                            const NativeD3D11UiDrawCommand& command) {
  CheckContext(context);
  if (command.count == 0) return;
  const std::array<float, 4> transform = NativeUiDrawTransform(
      target_width, target_height, coordinate_width, coordinate_height, command.topology, command.count, "native UI");
  CheckNativeUiDrawRange(vertex_count_, indices_, command.count, command.index_offset, command.base_vertex,
                         "native UI");
  const NativeUiTexture& texture = CheckedTexture(target, target_width, target_height, command);
  const std::optional<NativeUiScissor> scissor = ClampNativeUiScissor(command.scissor, target_width, target_height);
  // A scissor wholly outside the target draws nothing. Returning only now means that a bad command
  // still throws even when it would be invisible.
  if (!scissor) return;

  vertex_->WriteConstantBytes("transform", BytesOf(std::span<const float>(transform)));
  D3D11Sampler image_sampler(texture.sampler);
  // Declared after image_sampler and so destroyed before it: the set lets go of the sampler's
  // address while the object still exists, also when a later line throws.
  const DrawTextureBinding binding{*pixel_};
  pixel_->BindNamedTexture("image", std::make_shared<D3D11Texture>(nullptr, texture.view, 1, 1));
  pixel_->BindNamedSampler("image_sampler", &image_sampler);

  // The reset must precede all the binding below. It also drops whatever the caller had bound, so
  // callers have to set their own state again afterwards.
  context.ClearState();
  ID3D11RenderTargetView* const targets[] = {&target};
  context.OMSetRenderTargets(1, targets, nullptr);
  context.OMSetBlendState(blend_state_.Get(), nullptr, 0xFFFFFFFFu);
  context.RSSetState(rasterizer_.Get());
  const D3D11_RECT rect = {scissor->left, scissor->top, scissor->right, scissor->bottom};
  context.RSSetScissorRects(1, &rect);
  // The viewport always spans the whole target; coordinate size enters only through the transform,
  // and clipping only through the scissor.
  const D3D11_VIEWPORT viewport = {0.0f, 0.0f, static_cast<float>(target_width), static_cast<float>(target_height),
                                   0.0f, 1.0f};
  context.RSSetViewports(1, &viewport);
  vertex_->BindToContext(&context);
  pixel_->BindToContext(&context);
  context.IASetInputLayout(input_layout_.Get());
  const bool lines = command.topology == static_cast<std::uint8_t>(NativeUiTopology::Lines);
  context.IASetPrimitiveTopology(lines ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ID3D11Buffer* const vertex_buffers[] = {vertex_buffer_.Get()};
  const UINT stride = sizeof(NativeUiVertex);
  const UINT offset = 0;
  context.IASetVertexBuffers(0, 1, vertex_buffers, &stride, &offset);
  if (!indices_.empty()) {
    context.IASetIndexBuffer(index_buffer_.Get(), DXGI_FORMAT_R16_UINT, 0);
    context.DrawIndexed(command.count, command.index_offset, command.base_vertex);
  } else {
    // Without indices, base_vertex is the first vertex to draw and index_offset is not used.
    context.Draw(command.count, static_cast<UINT>(command.base_vertex));
  }
  // Clears pixel slot 0 so that a view left there doesn't conflict with a later pass rendering to
  // the same texture.
  ID3D11ShaderResourceView* const none[] = {nullptr};
  context.PSSetShaderResources(0, 1, none);
}

}  // namespace qel::native

/*
 * Translates recorder calls into immediate-context calls, checking first that each object handed
 * in belongs to this back end. Most calls go out at once, but pixel textures and samplers are only
 * noted in the bound state and sent by PrepareDraw, which the draw methods run first. The same
 * state remembers the pipeline, the blend factor and the viewport and scissor rectangles, so that
 * a change to one can be combined with the others. PushState and PopState copy that state to and
 * from a stack. Vertex data for immediate use goes through a ring buffer that outlasts ResetFrame.
 */
#include "native_graphics/backend/d3d11/native_d3d11_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "native_graphics/backend/d3d11/native_d3d11_check.h"
#include "native_graphics/backend/d3d11/native_d3d11_format_block.h"
#include "native_graphics/backend/d3d11/native_d3d11_resources.h"
#include "native_graphics/backend/native_d3d_common.h"

namespace qel::native {
namespace {

constexpr UINT kSampleMaskAll = 0xFFFFFFFFu;

// Rounds up to a multiple of 16: 17 becomes 32, 32 stays 32 and 0 stays 0.
std::uint64_t RoundUp16(std::uint64_t bytes) { return (bytes + 15) & ~std::uint64_t{15}; }

// Truncation toward zero that stays defined for values outside i32.
std::int32_t TruncateToInt32(float value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  // The largest int32 has no exact float, so the bound is 2^31 itself. Casting that value or
  // anything above it would be undefined.
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// Both ends are accepted; NaN and infinities are rejected.
bool FactorInRange(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

// The checked cast turns an object from another back end into an error instead of a bad pointer.
// The helpers below do the same for their own types.
D3D11Pipeline& PipelineOf(NativeBackendPipeline& pipeline) {
  auto* native = dynamic_cast<D3D11Pipeline*>(&pipeline);
  if (native == nullptr) throw std::runtime_error("the D3D11 recorder was given a pipeline from another backend");
  return *native;
}

D3D11Buffer& BufferOf(NativeBackendBuffer& buffer) {
  auto* native = dynamic_cast<D3D11Buffer*>(&buffer);
  if (native == nullptr) throw std::runtime_error("the D3D11 recorder was given a buffer from another backend");
  return *native;
}

D3D11Texture& TextureOf(NativeBackendTexture& texture) {
  auto* native = dynamic_cast<D3D11Texture*>(&texture);
  if (native == nullptr) throw std::runtime_error("the D3D11 recorder was given a texture from another backend");
  return *native;
}

D3D11RenderTarget& TargetOf(NativeBackendRenderTarget& target) {
  auto* native = dynamic_cast<D3D11RenderTarget*>(&target);
  if (native == nullptr) throw std::runtime_error("the D3D11 recorder was given a render target from another backend");
  return *native;
}

D3D11_RECT ToD3D11Rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  D3D11_RECT rect;
  rect.left = left;
  rect.top = top;
  rect.right = right;
  rect.bottom = bottom;
  return rect;
}

}  // namespace

D3D11Recorder::D3D11Recorder(ID3D11Device* device, ID3D11DeviceContext* context) : device_(device), context_(context) {}

// Unmatched pushes are dropped along with the bound state. The transient ring keeps its position,
// so data written earlier is not overwritten while the GPU may still read it.
void D3D11Recorder::ResetFrame() {
  state_ = BoundState{};
  state_stack_.clear();
}

void D3D11Recorder::BindPipeline(D3D11Pipeline& pipeline) {
  // A pipeline that replicates the constant's alpha gets it on all four
  // channels here too, so a factor set before the pipeline blends alike.
  std::array<float, 4> factor = state_.blend_factor;
  // The replicated copy stays local and the stored factor keeps its four values, so a later
  // pipeline without replication still gets the original colour.
  if (pipeline.uses_blend_factor && pipeline.replicate_blend_alpha) factor.fill(factor[3]);
  context_->VSSetShader(pipeline.vertex_shader.Get(), nullptr, 0);
  context_->PSSetShader(pipeline.pixel_shader.Get(), nullptr, 0);
  context_->IASetInputLayout(pipeline.input_layout.Get());
  context_->OMSetBlendState(pipeline.blend_state.Get(), factor.data(), kSampleMaskAll);
  context_->OMSetDepthStencilState(pipeline.depth_stencil_state.Get(), 0);
  context_->RSSetState(pipeline.rasterizer_state.Get());
  // Binding a pipeline also sets its topology, so a SetTopology call takes effect only when it
  // comes after this, and lasts until the next bind.
  context_->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(pipeline.d3d11_topology));
  // Only the address is kept, for SetBlendFactor, PrepareDraw and PopState, so the pipeline has to
  // outlive this state and any saved copy of it.
  state_.pipeline = &pipeline;
}

void D3D11Recorder::SetPipeline(NativeBackendPipeline& pipeline) { BindPipeline(PipelineOf(pipeline)); }

void D3D11Recorder::SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                                    std::uint32_t offset) {
  ID3D11Buffer* native = BufferOf(buffer).buffer.Get();
  context_->IASetVertexBuffers(slot, 1, &native, &stride, &offset);
}

void D3D11Recorder::SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) {
  context_->IASetIndexBuffer(BufferOf(buffer).buffer.Get(), indices32 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT,
                             offset);
}

// Appends the bytes to a dynamic vertex buffer used as a ring and binds the slot at the place
// where they landed. The buffer grows when a single request does not fit and starts over from the
// front when the remaining space is too short.
void D3D11Recorder::SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) {
  if (bytes.empty()) throw std::runtime_error("transient vertices need at least one byte");
  const std::uint64_t space = RoundUp16(bytes.size());
  // This limit also protects the doubling below. The buffer grows only when its old capacity is
  // less than the space asked for, so twice that capacity still fits in 32 bits.
  if (space > std::numeric_limits<std::uint32_t>::max() / 2) {
    throw std::runtime_error("transient vertices of " + std::to_string(bytes.size()) + " bytes are too large");
  }
  if (!transient_buffer_ || transient_capacity_ < space) {
    // With 262144 bytes in place, a request for 300000 gives the largest of 524288, 300000 and
    // 262144, so the new buffer has 524288 bytes.
    const std::uint64_t capacity =
        std::max({std::uint64_t{transient_capacity_} * 2, space, std::uint64_t{kMinimumTransientBytes}});
    // Buffer and capacity are cleared together before the creation, so if it fails the next call
    // sees no buffer and tries again.
    transient_buffer_.Reset();
    transient_capacity_ = 0;
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = static_cast<UINT>(capacity);
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    CheckD3D11Result(device_->CreateBuffer(&desc, nullptr, &transient_buffer_), "transient vertex buffer creation");
    transient_capacity_ = static_cast<std::uint32_t>(capacity);
    transient_offset_ = 0;
  }
  std::uint32_t offset = transient_offset_;
  // At offset 262128 in a 262144-byte buffer, 20 bytes take 32 and would end at 262160, so they go
  // to offset 0 instead. The sum is done in 64 bits and cannot wrap.
  if (offset + space > transient_capacity_) offset = 0;
  // No-overwrite promises the driver that earlier ranges, which the GPU may still be reading, are
  // left alone. Offset 0 breaks that promise, so it discards and gets fresh memory; a new buffer
  // also starts at 0 and so begins with a discard.
  const D3D11_MAP map_type = offset > 0 ? D3D11_MAP_WRITE_NO_OVERWRITE : D3D11_MAP_WRITE_DISCARD;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  CheckD3D11Result(context_->Map(transient_buffer_.Get(), 0, map_type, 0, &mapped), "transient vertex map");
  std::memcpy(static_cast<std::uint8_t*>(mapped.pData) + offset, bytes.data(), bytes.size());
  context_->Unmap(transient_buffer_.Get(), 0);
  ID3D11Buffer* native = transient_buffer_.Get();
  context_->IASetVertexBuffers(slot, 1, &native, &stride, &offset);
  // The ring advances by the rounded size, which keeps each start a multiple of 16.
  transient_offset_ = offset + static_cast<std::uint32_t>(space);
}

void D3D11Recorder::SetTopology(NativeBackendTopology topology) {
  context_->IASetPrimitiveTopology(
      static_cast<D3D11_PRIMITIVE_TOPOLOGY>(NativePrimitiveTopology(static_cast<std::uint32_t>(topology))));
}

void D3D11Recorder::SetBlendFactor(float red, float green, float blue, float alpha) {
  // The factor is remembered even with no pipeline bound; BindPipeline then sends it along with
  // the blend state.
  state_.blend_factor = {red, green, blue, alpha};
  state_.blend_factor_set = true;
  D3D11Pipeline* pipeline = state_.pipeline;
  if (pipeline == nullptr) return;
  std::array<float, 4> factor = state_.blend_factor;
  if (pipeline->uses_blend_factor) {
    if (!std::all_of(factor.begin(), factor.end(), FactorInRange)) {
      throw std::runtime_error("a constant blend factor outside [0,1] cannot be bound");
    }
    // With replication, (0.2, 0.4, 0.6, 0.5) is bound as 0.5 on all four channels.
    if (pipeline->replicate_blend_alpha) factor.fill(alpha);
  }
  context_->OMSetBlendState(pipeline->blend_state.Get(), factor.data(), kSampleMaskAll);
}

// Each stage and slot has its own dynamic buffer, created on first use and replaced only when an
// update needs more room. An update of 20 bytes creates 32, and a later one of 16 reuses that
// buffer.
void D3D11Recorder::SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) {
  if (slot >= kConstantSlots) {
    throw std::runtime_error("constant slot " + std::to_string(slot) + " is outside this backend");
  }
  const bool vertex = stage == NativeShaderStage::Vertex;
  Microsoft::WRL::ComPtr<ID3D11Buffer>& buffer = vertex ? vertex_constants_[slot] : pixel_constants_[slot];
  // Direct3D 11 has no zero-byte buffer: an empty update still gets 16.
  const std::uint64_t needed = std::max<std::uint64_t>(RoundUp16(bytes.size()), 16);
  // The limit is 4096 elements of 16 bytes, so 65536 bytes in all.
  if (needed > D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16) {
    throw std::runtime_error("constants of " + std::to_string(bytes.size()) + " bytes exceed a constant buffer");
  }
  if (buffer) {
    D3D11_BUFFER_DESC existing{};
    buffer->GetDesc(&existing);
    if (existing.ByteWidth < needed) buffer.Reset();
  }
  if (!buffer) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = static_cast<UINT>(needed);
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    CheckD3D11Result(device_->CreateBuffer(&desc, nullptr, &buffer), "constant buffer creation");
  }
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Discarding leaves the earlier contents undefined, so each update must carry all the bytes that
  // the shader reads, not just the changed ones.
  CheckD3D11Result(context_->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), "constant map");
  if (!bytes.empty()) std::memcpy(mapped.pData, bytes.data(), bytes.size());
  context_->Unmap(buffer.Get(), 0);
  ID3D11Buffer* native = buffer.Get();
  if (vertex) {
    context_->VSSetConstantBuffers(slot, 1, &native);
  } else {
    context_->PSSetConstantBuffers(slot, 1, &native);
  }
}

void D3D11Recorder::SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) {
  if (stage != NativeShaderStage::Pixel) throw std::runtime_error("this backend declares no vertex-stage textures");
  if (slot >= kPixelSlots) {
    throw std::runtime_error("texture slot " + std::to_string(slot) + " is outside this backend");
  }
  // Binding waits for the draw because Direct3D 11 puts null in place of a view whose resource is
  // still bound as an output. By then SetRenderTargets may have moved off it. A null texture
  // empties the slot.
  state_.textures[slot] = texture != nullptr ? TextureOf(*texture).view : nullptr;
  state_.textures_dirty = true;
}

void D3D11Recorder::SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) {
  if (stage != NativeShaderStage::Pixel) throw std::runtime_error("this backend declares no vertex-stage samplers");
  if (slot >= kPixelSlots) {
    throw std::runtime_error("sampler slot " + std::to_string(slot) + " is outside this backend");
  }
  ID3D11SamplerState* native = nullptr;
  if (sampler != nullptr) {
    native = NativeD3D11Sampler(sampler);
    // The check comes before the slot is written, so a rejected sampler leaves the earlier one in
    // place.
    if (native == nullptr) throw std::runtime_error("the D3D11 recorder was given a sampler from another backend");
  }
  state_.samplers[slot] = native;
  state_.samplers_dirty = true;
}

void D3D11Recorder::SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                                     NativeBackendRenderTarget* depth) {
  std::array<ID3D11RenderTargetView*, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> views{};
  UINT count = 0;
  for (NativeBackendRenderTarget* color : colors) {
    // Null entries are left out and the rest close up: {A, null, B} binds A at 0 and B at 1.
    // Colours beyond the eight that Direct3D 11 can bind are ignored.
    if (color == nullptr) continue;
    if (count == views.size()) break;
    views[count++] = TargetOf(*color).render_target_view.Get();
  }
  ID3D11DepthStencilView* depth_view = depth != nullptr ? TargetOf(*depth).depth_stencil_view.Get() : nullptr;
  // With no colours and no depth this unbinds the current targets.
  context_->OMSetRenderTargets(count, count > 0 ? views.data() : nullptr, depth_view);
}

void D3D11Recorder::ApplyScissor() {
  // A disabled scissor is replaced by the viewport's rectangle, so both SetViewport and SetScissor
  // have to end here; otherwise the context would keep a rectangle from the old viewport or the
  // old setting.
  const Rect& rect = state_.scissor_enabled ? state_.scissor_rect : state_.viewport_rect;
  const D3D11_RECT native = ToD3D11Rect(rect.left, rect.top, rect.right, rect.bottom);
  context_->RSSetScissorRects(1, &native);
}

void D3D11Recorder::SetViewport(const NativeBackendViewport& viewport) {
  D3D11_VIEWPORT native{};
  native.TopLeftX = viewport.x;
  native.TopLeftY = viewport.y;
  native.Width = viewport.width;
  native.Height = viewport.height;
  native.MinDepth = viewport.min_depth;
  native.MaxDepth = viewport.max_depth;
  context_->RSSetViewports(1, &native);
  // Edges are added as floats and truncated afterwards. With x 10.5 and width 100.5 the right edge
  // is 111, where truncating both first would give 110.
  const float right = viewport.x + viewport.width;
  const float bottom = viewport.y + viewport.height;
  state_.viewport_rect = {TruncateToInt32(viewport.x), TruncateToInt32(viewport.y), TruncateToInt32(right),
                          TruncateToInt32(bottom)};
  ApplyScissor();
}

void D3D11Recorder::SetScissor(const NativeBackendScissor& scissor, bool enabled) {
  state_.scissor_enabled = enabled;
  state_.scissor_rect = {scissor.left, scissor.top, scissor.right, scissor.bottom};
  ApplyScissor();
}

// Clears the target that is passed in, whether or not it is bound. Direct3D 11 applies neither
// viewport nor scissor to the clear, so the whole view is filled.
void D3D11Recorder::ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& color) {
  ID3D11RenderTargetView* view = TargetOf(target).render_target_view.Get();
  if (view == nullptr) throw std::runtime_error("ClearColor was given a target without a colour view");
  context_->ClearRenderTargetView(view, color.data());
}

void D3D11Recorder::ClearDepthStencil(NativeBackendRenderTarget& target, bool clear_depth, bool clear_stencil,
                                      float depth, std::uint8_t stencil) {
  const UINT flags = (clear_depth ? static_cast<UINT>(D3D11_CLEAR_DEPTH) : 0u) |
                     (clear_stencil ? static_cast<UINT>(D3D11_CLEAR_STENCIL) : 0u);
  // With nothing to clear the target is not examined, so one without a depth view is accepted
  // here.
  if (flags == 0) return;
  ID3D11DepthStencilView* view = TargetOf(target).depth_stencil_view.Get();
  if (view == nullptr) throw std::runtime_error("ClearDepthStencil was given a target without a depth view");
  context_->ClearDepthStencilView(view, flags, depth, stencil);
}

// Must run before each draw, since it is what sends pending textures and samplers to the context.
// The blend check comes first, so a refused draw leaves them pending.
void D3D11Recorder::PrepareDraw() {
  if (state_.pipeline != nullptr && state_.pipeline->uses_blend_factor && !state_.blend_factor_set) {
    throw std::runtime_error("this draw blends against a constant blend factor that was never set");
  }
  if (state_.textures_dirty) {
    // All the slots go out together, with null in the empty ones, so a view left in a slot by
    // earlier work is removed.
    std::array<ID3D11ShaderResourceView*, kPixelSlots> views{};
    for (std::uint32_t slot = 0; slot < kPixelSlots; ++slot) views[slot] = state_.textures[slot].Get();
    context_->PSSetShaderResources(0, kPixelSlots, views.data());
    state_.textures_dirty = false;
  }
  if (state_.samplers_dirty) {
    context_->PSSetSamplers(0, kPixelSlots, state_.samplers.data());
    state_.samplers_dirty = false;
  }
}

void D3D11Recorder::Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) {
  PrepareDraw();
  context_->Draw(vertex_count, first_vertex);
}

void D3D11Recorder::DrawIndexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex) {
  PrepareDraw();
  context_->DrawIndexed(index_count, first_index, base_vertex);
}

void D3D11Recorder::DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count,
                                         std::uint32_t first_index, std::int32_t base_vertex,
                                         std::uint32_t first_instance) {
  PrepareDraw();
  context_->DrawIndexedInstanced(index_count, instance_count, first_index, base_vertex, first_instance);
}

void D3D11Recorder::CopyTexture(NativeBackendTexture& destination, NativeBackendTexture& source) {
  ID3D11Texture2D* to = TextureOf(destination).resource.Get();
  ID3D11Texture2D* from = TextureOf(source).resource.Get();
  if (to == nullptr || from == nullptr) {
    throw std::runtime_error("an adopted texture was copied; adoption wraps a view, not a resource");
  }
  // Copies each level and slice, so both textures need the same size, level count and slice count
  // and compatible formats.
  context_->CopyResource(to, from);
}

void D3D11Recorder::Resolve(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  ID3D11Texture2D* to = TextureOf(destination).resource.Get();
  ID3D11Texture2D* from = TargetOf(source).resource.Get();
  if (to == nullptr || from == nullptr) {
    throw std::runtime_error("an adopted texture or target was resolved; adoption wraps a view, not a resource");
  }
  D3D11_TEXTURE2D_DESC desc{};
  from->GetDesc(&desc);
  // ResolveSubresource needs a multisampled source, so a single-sampled target is copied whole
  // instead. The resolve branch writes only subresource 0.
  if (desc.SampleDesc.Count < 2) {
    context_->CopyResource(to, from);
  } else {
    context_->ResolveSubresource(to, 0, from, 0, desc.Format);
  }
}

void D3D11Recorder::ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  Resolve(destination, source);
}

void D3D11Recorder::ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  Resolve(destination, source);
}

void D3D11Recorder::UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) {
  D3D11Buffer& native = BufferOf(buffer);
  const std::uint64_t count = bytes.size();
  // Adding in 64 bits keeps a large offset from wrapping: 4294967290 + 16 would come out as 10 in
  // 32 bits and pass the check.
  if (std::uint64_t{offset} + count > native.size) {
    throw std::runtime_error("a buffer update of " + std::to_string(count) + " bytes at " + std::to_string(offset) +
                             " runs past its " + std::to_string(native.size) + " bytes");
  }
  if (native.dynamic) {
    // The discard below throws away the old contents, so a partial write would leave the rest of
    // the buffer undefined.
    if (offset != 0 || count != native.size) {
      throw std::runtime_error("a dynamic buffer is updated whole or not at all; this update covers " +
                               std::to_string(count) + " of " + std::to_string(native.size) + " bytes at offset " +
                               std::to_string(offset));
    }
    D3D11_MAPPED_SUBRESOURCE mapped{};
    CheckD3D11Result(context_->Map(native.buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), "dynamic buffer map");
    std::memcpy(mapped.pData, bytes.data(), bytes.size());
    context_->Unmap(native.buffer.Get(), 0);
    return;
  }
  if (count == 0) return;
  D3D11_BOX box{};
  // For a buffer the box counts bytes along one axis: 32 bytes at offset 64 give left 64 and right
  // 96. Bottom and back must be 1, because a box without height or depth is empty and nothing
  // would be written.
  box.left = offset;
  box.right = offset + static_cast<UINT>(count);
  box.bottom = 1;
  box.back = 1;
  context_->UpdateSubresource(native.buffer.Get(), 0, &box, bytes.data(), 0, 0);
}

void D3D11Recorder::UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) {
  ID3D11Texture2D* resource = TextureOf(texture).resource.Get();
  if (resource == nullptr) {
    throw std::runtime_error("an adopted texture was updated; adoption wraps a view, not a resource");
  }
  D3D11_TEXTURE2D_DESC desc{};
  resource->GetDesc(&desc);
  const D3D11LevelLayout level = D3D11PackedLevel(desc.Format, desc.Width, desc.Height);
  // A longer span is accepted and its tail ignored. A 16 by 16 texture of format 28 needs 16 rows
  // of 64 bytes, so 1024.
  if (bytes.size() < level.size) {
    throw std::runtime_error("texture update is " + std::to_string(bytes.size()) + " bytes but the texture needs " +
                             std::to_string(level.size));
  }
  // Only level 0 is written, from tightly packed rows; other levels keep their contents.
  context_->UpdateSubresource(resource, 0, nullptr, bytes.data(), static_cast<UINT>(level.row_pitch), 0);
}

void D3D11Recorder::BeginQuery(NativeBackendQuery& query) {
  auto* native = dynamic_cast<D3D11Query*>(&query);
  if (native == nullptr) throw std::runtime_error("the D3D11 recorder was given a query from another backend");
  context_->Begin(native->query.Get());
}

void D3D11Recorder::EndQuery(NativeBackendQuery& query) {
  auto* native = dynamic_cast<D3D11Query*>(&query);
  if (native == nullptr) throw std::runtime_error("the D3D11 recorder was given a query from another backend");
  // Ending a query only queues the request, so its result becomes available later, once the GPU
  // has reached this point.
  context_->End(native->query.Get());
}

// The copy takes its own references to the texture views, while the pipeline and samplers are
// copied as plain pointers.
void D3D11Recorder::PushState() { state_stack_.push_back(state_); }

void D3D11Recorder::PopState() {
  if (state_stack_.empty()) throw std::runtime_error("PopState with nothing pushed");
  state_ = std::move(state_stack_.back());
  state_stack_.pop_back();
  // Rebinding the pipeline brings back its shaders, state objects and topology, together with the
  // blend factor restored one line earlier.
  if (state_.pipeline != nullptr) BindPipeline(*state_.pipeline);
  // The restored flags describe the moment of the push, but later draws may have bound other
  // textures and samplers since. Setting both makes the next draw send the restored ones.
  state_.textures_dirty = true;
  state_.samplers_dirty = true;
}

}  // namespace qel::native

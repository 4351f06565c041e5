/*
 * Turns the back end's neutral draw calls into commands on a Direct3D 12 command list. Texture and
 * sampler calls only note the binding in bound_ and set a dirty flag; the next draw goes through
 * PrepareDraw, which builds or reuses the descriptor tables. Other state is recorded at once, and
 * bound_ keeps the part that later calls or PopState need. Resources are asked into the state a
 * command needs through RequireState. Cached tables and constant uploads count only for the frame
 * named by frame_fence_, so ResetBoundState must run before a frame's first command.
 */
#include "native_graphics/backend/d3d12/native_d3d12_recorder.h"

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"
#include "native_graphics/backend/native_d3d_common.h"
#include "native_graphics/backend/native_spin_lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace qel::native {

namespace {

constexpr std::uint32_t kVertexBufferState = D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
constexpr std::uint32_t kIndexBufferState = D3D12_RESOURCE_STATE_INDEX_BUFFER;
constexpr std::uint32_t kRenderTargetState = D3D12_RESOURCE_STATE_RENDER_TARGET;
constexpr std::uint32_t kDepthWriteState = D3D12_RESOURCE_STATE_DEPTH_WRITE;
constexpr std::uint32_t kPixelShaderResourceState = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
constexpr std::uint32_t kCopyDestState = D3D12_RESOURCE_STATE_COPY_DEST;
constexpr std::uint32_t kCopySourceState = D3D12_RESOURCE_STATE_COPY_SOURCE;
constexpr std::uint32_t kResolveDestState = D3D12_RESOURCE_STATE_RESOLVE_DEST;
constexpr std::uint32_t kResolveSourceState = D3D12_RESOURCE_STATE_RESOLVE_SOURCE;
constexpr std::uint32_t kCommonState = D3D12_RESOURCE_STATE_COMMON;

// Direct3D 12 requires constant buffer views at multiples of 256 bytes and texture data in a
// buffer at multiples of 512.
constexpr std::uint64_t kConstantAlignment = 256;
constexpr std::uint64_t kVertexAlignment = 16;
constexpr std::uint64_t kTextureAlignment = 512;

// Workers may bind one block from several recorders at once; its upload
// frame and address are read and written as one pair under its stripe.
// Blocks shared by many packets are taken by every worker, draw after draw:
// each stripe is a user-space lock on a cache line of its own.
constexpr std::size_t kBlockStripes = 64;
// The alignment also rounds the size up to 64 bytes, so two locks in the array cannot share a
// cache line of that size.
struct alignas(64) BlockStripe {
  NativeSpinLock lock;
};
NativeSpinLock& BlockMutex(const NativeConstantBlock& block) {
  static std::array<BlockStripe, kBlockStripes> stripes;
  const auto address = reinterpret_cast<std::uintptr_t>(&block);
  // Mixes two ranges of address bits to spread blocks over the stripes: address 0x1240 gives 0x49
  // ^ 0x1 = 0x48, and 72 % 64 picks stripe 8. Two blocks may land on one stripe; they then only
  // wait for each other.
  return stripes[((address >> 6) ^ (address >> 12)) % kBlockStripes].lock;
}

[[noreturn]] void ThrowForeign(const char* what) {
  throw std::runtime_error(fmt::format("the D3D12 recorder was given a {} from another backend", what));
}

// Checks at run time that the object is this back end's own type and throws if it is not, so
// callers can use the result without a test.
template <typename Own, typename Interface>
Own& Cast(Interface& object, const char* what) {
  auto* own = dynamic_cast<Own*>(&object);
  if (own == nullptr) ThrowForeign(what);
  return *own;
}

// Viewports come from guest data: a NaN or huge value must not reach an
// undefined float-to-int conversion.
std::int32_t TruncateToInt32(double value) {
  // NaN has to be caught first, because it fails both comparisons below and would reach the cast.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  // Both limits are exact as doubles, so whatever passes the two tests fits: 2147483647.5 is
  // clamped here, 2147483646.5 is truncated to 2147483646.
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

bool SameOwner(const std::weak_ptr<char>& a, const std::weak_ptr<char>& b) {
  // Compares control blocks, not objects, so it works on expired pointers too, and two empty ones
  // count as equal. A stored weak_ptr keeps its control block allocated, so a new object cannot be
  // mistaken for a destroyed one at the same address.
  return !a.owner_before(b) && !b.owner_before(a);
}

bool IsUnitInterval(float value) {
  // Negative zero compares equal to 0 and passes; NaN fails both tests.
  return value >= 0.0f && value <= 1.0f;
}

// Fills table slots that have no sampler, since the table is always written for its full number of
// slots. The largest float as MaxLOD leaves the mip range open at the top.
D3D12_SAMPLER_DESC EmptySlotSampler() {
  D3D12_SAMPLER_DESC desc{};
  desc.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  desc.AddressU = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  desc.AddressV = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  desc.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  desc.MipLODBias = 0.0f;
  desc.MaxAnisotropy = 1;
  desc.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
  desc.MinLOD = 0.0f;
  desc.MaxLOD = 3.402823466e38f;
  return desc;
}

D3D12_VIEWPORT ToD3D12Viewport(const NativeBackendViewport& viewport) {
  // Initialised by position, so the order must stay that of D3D12_VIEWPORT.
  return {viewport.x, viewport.y, viewport.width, viewport.height, viewport.min_depth, viewport.max_depth};
}

}  // namespace

D3D12Recorder::D3D12Recorder(NativeD3D12Device& device, ID3D12RootSignature* root_signature, std::uint32_t index)
    : D3D12RecorderBase(device, root_signature, index),
      view_increment_(device.Device()->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV)) {}

D3D12Recorder::~D3D12Recorder() = default;

std::unique_ptr<D3D12RecorderBase> CreateD3D12Recorder(D3D12Backend& backend, std::uint32_t index) {
  // The back end writes the null texture descriptor once its heaps exist.
  return std::make_unique<D3D12Recorder>(backend.DeviceObject(), backend.RootSignature(), index);
}

// Forgets bindings and saved states, since a new command list starts without them. The table
// caches need no clearing: their frame stamp stops matching when frame_fence_ changes.
void D3D12Recorder::ResetBoundState() {
  ClearBoundFields();
  stack_.clear();
  // Called when a frame's list is attached: the device has opened the frame.
  frame_fence_ = Device().FenceValue();
}

// Replaces the whole struct, so a field added later is reset as well.
void D3D12Recorder::ClearBoundFields() { bound_ = BoundState{}; }

// Also sets the pipeline's own topology, so SetTopology has to come after this call to have an
// effect. The pipeline is kept by address and must stay alive while it is bound or saved on the
// stack.
void D3D12Recorder::SetPipeline(NativeBackendPipeline& pipeline) {
  auto& own = Cast<D3D12Pipeline>(pipeline, "pipeline");
  ID3D12GraphicsCommandList* list = OpenCommandList();
  list->SetPipelineState(own.State());
  list->IASetPrimitiveTopology(own.Topology());
  bound_.pipeline = &own;
}

void D3D12Recorder::SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                                    std::uint32_t offset) {
  auto& own = Cast<D3D12Buffer>(buffer, "buffer");
  // An offset equal to the size is let through and gives a view of zero bytes. Anything larger
  // would make the subtraction below wrap around.
  if (offset > own.Size()) {
    throw std::runtime_error(
        fmt::format("a vertex buffer offset of {} is past the buffer's {} bytes", offset, own.Size()));
  }
  RequireState(own.Tracked(), kVertexBufferState);
  ID3D12GraphicsCommandList* list = OpenCommandList();
  D3D12_VERTEX_BUFFER_VIEW view{};
  view.BufferLocation = own.Resource()->GetGPUVirtualAddress() + offset;
  // The view's size field has 32 bits, so a longer remainder is cut to its maximum. A buffer of
  // 1000 bytes with an offset of 200 gives 800.
  view.SizeInBytes = static_cast<UINT>(std::min<std::uint64_t>(own.Size() - offset, 0xFFFFFFFFu));
  view.StrideInBytes = stride;
  list->IASetVertexBuffers(slot, 1, &view);
}

void D3D12Recorder::SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) {
  auto& own = Cast<D3D12Buffer>(buffer, "buffer");
  if (offset > own.Size()) {
    throw std::runtime_error(
        fmt::format("an index buffer offset of {} is past the buffer's {} bytes", offset, own.Size()));
  }
  RequireState(own.Tracked(), kIndexBufferState);
  ID3D12GraphicsCommandList* list = OpenCommandList();
  D3D12_INDEX_BUFFER_VIEW view{};
  view.BufferLocation = own.Resource()->GetGPUVirtualAddress() + offset;
  // Same clamp as for vertex buffers: the view covers what is left after the offset, up to the
  // 32-bit maximum.
  view.SizeInBytes = static_cast<UINT>(std::min<std::uint64_t>(own.Size() - offset, 0xFFFFFFFFu));
  view.Format = indices32 ? DXGI_FORMAT_R32_UINT : DXGI_FORMAT_R16_UINT;
  list->IASetIndexBuffer(&view);
}

// Copies the vertices into this recorder's upload memory, so the caller may reuse its bytes on
// return. No buffer object is involved and no state has to be asked for.
void D3D12Recorder::SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) {
  if (bytes.empty()) throw std::runtime_error("transient vertices need at least one byte");
  // Here an oversized input is refused, not clamped, because cutting it would drop vertices the
  // caller handed over.
  if (bytes.size() > 0xFFFFFFFFu) {
    throw std::runtime_error(fmt::format("transient vertices of {} bytes exceed a vertex view", bytes.size()));
  }
  ID3D12GraphicsCommandList* list = OpenCommandList();
  const NativeD3D12UploadAllocation upload = Device().AllocateUpload(Index(), bytes.size(), kVertexAlignment);
  std::memcpy(upload.cpu_address, bytes.data(), bytes.size());
  D3D12_VERTEX_BUFFER_VIEW view{};
  view.BufferLocation = upload.gpu_address;
  view.SizeInBytes = static_cast<UINT>(bytes.size());
  view.StrideInBytes = stride;
  list->IASetVertexBuffers(slot, 1, &view);
}

// Overrides the topology set with the pipeline, until the next SetPipeline puts that pipeline's
// own back.
void D3D12Recorder::SetTopology(NativeBackendTopology topology) {
  ID3D12GraphicsCommandList* list = OpenCommandList();
  list->IASetPrimitiveTopology(static_cast<D3D_PRIMITIVE_TOPOLOGY>(NativePrimitiveTopology(static_cast<std::uint32_t>(topology))));
}

void D3D12Recorder::SetBlendFactor(float red, float green, float blue, float alpha) {
  // The bound pipeline decides how the factor is checked and rewritten, so the pipeline must be
  // set first.
  if (bound_.pipeline == nullptr) {
    throw std::runtime_error("a blend factor was set before the pipeline it belongs to");
  }
  ID3D12GraphicsCommandList* list = OpenCommandList();
  std::array<float, 4> factor{red, green, blue, alpha};
  // A pipeline that does not use the factor takes any value, since it cannot affect the result.
  // For the others, NaN is refused along with values below 0 or above 1.
  if (bound_.pipeline->UsesBlendFactor()) {
    for (float component : factor) {
      if (!IsUnitInterval(component)) {
        throw std::runtime_error("a constant blend factor outside [0,1] cannot be bound");
      }
    }
    // Spreads alpha over all four components: (0.2, 0.3, 0.4, 0.5) is bound as (0.5, 0.5, 0.5,
    // 0.5).
    if (bound_.pipeline->BlendFactorFromAlpha()) factor = {alpha, alpha, alpha, alpha};
  }
  list->OMSetBlendFactor(factor.data());
  blend_factor_ = factor;
  // PrepareDraw tests this flag before a draw whose pipeline needs the factor.
  bound_.blend_factor_set = 1;
}

namespace {

// Maps a stage and slot to a root parameter and throws for whatever the root signature has no
// place for. SetConstantBlock also calls it for that check alone.
UINT ConstantRootParameter(NativeShaderStage stage, std::uint32_t slot) {
  switch (stage) {
    case NativeShaderStage::Vertex:
      if (slot >= kNativeRootVertexConstantBuffers) {
        throw std::runtime_error(fmt::format("vertex constant slot {} is outside the root signature", slot));
      }
      return slot == 0 ? kNativeRootVertexConstants0 : kNativeRootVertexConstants1;
    case NativeShaderStage::Pixel:
      if (slot >= kNativeRootPixelConstantBuffers) {
        throw std::runtime_error(fmt::format("pixel constant slot {} is outside the root signature", slot));
      }
      return kNativeRootPixelConstants0;
    default:
      throw std::runtime_error("this root signature declares no compute stage");
  }
}

}  // namespace

// Binds by address as a root view, so no descriptor is used. The address must be a multiple of
// 256, which both callers get by allocating with kConstantAlignment.
void D3D12Recorder::BindConstants(NativeShaderStage stage, std::uint32_t slot, std::uint64_t gpu_address) {
  const UINT parameter = ConstantRootParameter(stage, slot);
  OpenCommandList()->SetGraphicsRootConstantBufferView(parameter, gpu_address);
}

void D3D12Recorder::SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) {
  // The copy comes before every check, so a refused call still takes ring space.
  const NativeD3D12UploadAllocation upload = Device().AllocateUpload(Index(), bytes.size(), kConstantAlignment);
  // An empty span still gets an allocation and a bound address; only the memcpy is skipped.
  if (!bytes.empty()) std::memcpy(upload.cpu_address, bytes.data(), bytes.size());
  OpenCommandList();
  BindConstants(stage, slot, upload.gpu_address);
}

// Uploads a block at most once per frame and binds the same address again for later uses, also
// from other recorders.
void D3D12Recorder::SetConstantBlock(NativeShaderStage stage, std::uint32_t slot, NativeConstantBlock& block) {
  // Called for its check only: a bad slot throws before upload memory is taken or the block is
  // changed.
  ConstantRootParameter(stage, slot);
  std::uint64_t address = 0;
  {
    std::lock_guard lock(BlockMutex(block));
    // A matching frame means the stored address belongs to this frame's upload. Zero means no
    // frame has been opened, and must not match a block whose own stamp is still zero.
    if (block.upload_frame == frame_fence_ && frame_fence_ != 0) {
      address = block.upload_address;
      constant_upload_reuses_.fetch_add(1, std::memory_order_relaxed);
    } else {
      const NativeD3D12UploadAllocation upload =
          Device().AllocateUpload(Index(), block.bytes.size(), kConstantAlignment);
      if (!block.bytes.empty()) std::memcpy(upload.cpu_address, block.bytes.data(), block.bytes.size());
      address = upload.gpu_address;
      // Address and frame are written together under the lock, so another recorder cannot pair the
      // new frame with the old address.
      block.upload_address = address;
      block.upload_frame = frame_fence_;
      constant_uploads_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // Uses the local copy of the address, so the lock need not be held while the command is
  // recorded.
  BindConstants(stage, slot, address);
}

// Only notes the binding; state request and descriptor copy wait for the next draw. Several
// changes between two draws therefore cost one table.
void D3D12Recorder::SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) {
  if (stage != NativeShaderStage::Pixel) {
    throw std::runtime_error("this root signature declares no vertex-stage textures");
  }
  if (slot >= kTextureSlots) {
    throw std::runtime_error(fmt::format("texture slot {} is outside the root signature", slot));
  }
  TextureBinding& binding = bound_.textures[slot];
  if (texture == nullptr) {
    binding = TextureBinding{};
  } else {
    const auto& own = Cast<const D3D12Texture>(*texture, "texture");
    binding.texture = &own;
    // The token shows later whether the texture still exists. The raw pointer beside it may be
    // followed only while the token has not expired.
    binding.liveness = own.Liveness();
  }
  bound_.textures_dirty = 1;
}

void D3D12Recorder::SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) {
  if (stage != NativeShaderStage::Pixel) {
    throw std::runtime_error("this root signature declares no vertex-stage samplers");
  }
  if (slot >= kSamplerSlots) {
    throw std::runtime_error(fmt::format("sampler slot {} is outside the root signature", slot));
  }
  // A null sampler empties the slot, which BindSamplerTable then fills with EmptySlotSampler.
  bound_.samplers[slot] = sampler == nullptr ? nullptr : &Cast<const D3D12Sampler>(*sampler, "sampler");
  bound_.samplers_dirty = 1;
}

void D3D12Recorder::SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                                     NativeBackendRenderTarget* depth) {
  // Collected in locals first: if a foreign target makes Cast throw, the targets in bound_ are
  // still the old ones.
  std::array<TargetBinding, kNativeMaxRenderTargets> colour_targets{};
  std::uint32_t count = 0;
  for (NativeBackendRenderTarget* color : colors) {
    if (count == kNativeMaxRenderTargets) break;
    // Null entries are skipped and the rest move up: {A, null, B} binds A as target 0 and B as
    // target 1. Targets beyond the maximum are ignored.
    if (color == nullptr) continue;
    auto& own = Cast<D3D12RenderTarget>(*color, "render target");
    colour_targets[count++] = {&own, own.Liveness()};
  }
  TargetBinding depth_target;
  if (depth != nullptr) {
    auto& own = Cast<D3D12RenderTarget>(*depth, "render target");
    depth_target = {&own, own.Liveness()};
  }
  bound_.colour_targets = colour_targets;
  bound_.depth_target = depth_target;
  RecordTargets();
}

// Records the targets held in bound_, both for a new set and when PopState brings back an older
// one.
void D3D12Recorder::RecordTargets() {
  std::array<D3D12_CPU_DESCRIPTOR_HANDLE, kNativeMaxRenderTargets> views{};
  std::uint32_t count = 0;
  for (const TargetBinding& binding : bound_.colour_targets) {
    // A saved target may have been destroyed since it was bound, so the token is tested before the
    // pointer is followed.
    if (binding.target == nullptr || binding.liveness.expired()) continue;
    RequireState(binding.target->Tracked(), kRenderTargetState);
    views[count++] = binding.target->View();
  }
  const TargetBinding& depth = bound_.depth_target;
  const bool has_depth = depth.target != nullptr && !depth.liveness.expired();
  D3D12_CPU_DESCRIPTOR_HANDLE depth_view{};
  if (has_depth) {
    RequireState(depth.target->Tracked(), kDepthWriteState);
    depth_view = depth.target->View();
  }
  ID3D12GraphicsCommandList* list = OpenCommandList();
  // FALSE says that views holds separate handles, not the start of one contiguous range. With no
  // live target, null is passed for the colours, the depth, or both.
  list->OMSetRenderTargets(count, count == 0 ? nullptr : views.data(), FALSE, has_depth ? &depth_view : nullptr);
  bound_.color_target_count = count;
}

// Direct3D 12 has no switch for the scissor test, so a disabled scissor is recorded as the
// rectangle around the viewport.
void D3D12Recorder::ApplyScissor(ID3D12GraphicsCommandList* list) {
  list->RSSetScissorRects(1, bound_.scissor_enabled != 0 ? &bound_.scissor_rect : &bound_.viewport_rect);
}

void D3D12Recorder::SetViewport(const NativeBackendViewport& viewport) {
  ID3D12GraphicsCommandList* list = OpenCommandList();
  const D3D12_VIEWPORT d3d = ToD3D12Viewport(viewport);
  list->RSSetViewports(1, &d3d);
  bound_.viewport = d3d;
  bound_.viewport_set = 1;
  const double x = viewport.x;
  const double y = viewport.y;
  // Rounded outwards so that partly covered pixels stay inside: x = 10.5 with a width of 100.25
  // gives left 10 and right 111. Adding in double avoids a float rounding that could move the
  // edge.
  bound_.viewport_rect.left = TruncateToInt32(std::floor(x));
  bound_.viewport_rect.top = TruncateToInt32(std::floor(y));
  bound_.viewport_rect.right = TruncateToInt32(std::ceil(x + static_cast<double>(viewport.width)));
  bound_.viewport_rect.bottom = TruncateToInt32(std::ceil(y + static_cast<double>(viewport.height)));
  // Must follow the new viewport_rect, which is the rectangle in force while the scissor is off.
  ApplyScissor(list);
}

void D3D12Recorder::SetScissor(const NativeBackendScissor& scissor, bool enabled) {
  // Kept even when disabled, but ApplyScissor uses it only while scissor_enabled is set.
  bound_.scissor_rect = {scissor.left, scissor.top, scissor.right, scissor.bottom};
  bound_.scissor_enabled = enabled ? 1 : 0;
  ApplyScissor(OpenCommandList());
}

void D3D12Recorder::ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& color) {
  auto& own = Cast<D3D12RenderTarget>(target, "render target");
  RequireState(own.Tracked(), kRenderTargetState);
  // A rectangle count of zero clears the whole view, whatever scissor is set.
  OpenCommandList()->ClearRenderTargetView(own.View(), color.data(), 0, nullptr);
}

void D3D12Recorder::ClearDepthStencil(NativeBackendRenderTarget& target, bool clear_depth, bool clear_stencil,
                                      float depth, std::uint8_t stencil) {
  auto& own = Cast<D3D12RenderTarget>(target, "render target");
  RequireState(own.Tracked(), kDepthWriteState);
  UINT flags = 0;
  if (clear_depth) flags |= D3D12_CLEAR_FLAG_DEPTH;
  if (clear_stencil) flags |= D3D12_CLEAR_FLAG_STENCIL;
  // With neither part chosen no clear is recorded, though the depth-write state has already been
  // asked for.
  if (flags == 0) return;
  OpenCommandList()->ClearDepthStencilView(own.View(), static_cast<D3D12_CLEAR_FLAGS>(flags), depth, stencil, 0,
                                           nullptr);
}

// Runs before each draw: refuses one whose blend factor is missing, then brings the dirty
// descriptor tables up to date.
void D3D12Recorder::PrepareDraw() {
  if (bound_.pipeline != nullptr && bound_.pipeline->UsesBlendFactor() && bound_.blend_factor_set == 0) {
    throw std::runtime_error("this draw blends against a constant blend factor that was never set");
  }
  ID3D12GraphicsCommandList* list = CommandList();
  if (bound_.textures_dirty != 0) BindTextureTable(list);
  if (bound_.samplers_dirty != 0) BindSamplerTable(list);
  OpenCommandList();
}

// Binds one table for all pixel texture slots. It first asks each live texture into the
// shader-read state, then reuses the last table if each slot holds the same texture as before, and
// otherwise copies a new one.
void D3D12Recorder::BindTextureTable(ID3D12GraphicsCommandList* list) {
  // A slot whose texture is gone counts as empty: no transition, null view.
  std::array<const D3D12Texture*, kTextureSlots> live{};
  for (std::uint32_t slot = 0; slot < kTextureSlots; ++slot) {
    const TextureBinding& binding = bound_.textures[slot];
    if (binding.texture == nullptr || binding.liveness.expired()) continue;
    live[slot] = binding.texture;
    RequireState(binding.texture->Tracked(), kPixelShaderResourceState);
  }
  if (list == nullptr) OpenCommandList();

  // A table counts only for the frame it was built in; a fence of zero means no frame and must not
  // match an empty cache.
  bool same = texture_cache_.frame == frame_fence_ && frame_fence_ != 0;
  for (std::uint32_t slot = 0; same && slot < kTextureSlots; ++slot) {
    static const std::weak_ptr<char> kNone;
    // Slots are compared by owner token, so a texture recreated at an old address does not match.
    // A destroyed texture compares as an empty slot, just as it is bound.
    same = SameOwner(texture_cache_.tokens[slot], live[slot] != nullptr ? bound_.textures[slot].liveness : kNone);
  }
  if (same) {
    list->SetGraphicsRootDescriptorTable(kNativeRootPixelTextureTable, texture_cache_.table);
    ++texture_tables_reused_;
  } else {
    // A new run for each changed table, since draws already recorded still refer to the old
    // descriptors.
    const NativeD3D12DescriptorRun run = Device().AllocateViewDescriptors(Index(), kTextureSlots);
    std::array<D3D12_CPU_DESCRIPTOR_HANDLE, kTextureSlots> sources{};
    std::array<UINT, kTextureSlots> ones{};
    D3D12_CPU_DESCRIPTOR_HANDLE null_view{};
    for (std::uint32_t slot = 0; slot < kTextureSlots; ++slot) {
      // The null view is fetched at most once, and only if some slot is empty.
      if (live[slot] == nullptr && null_view.ptr == 0) null_view = NullTextureDescriptor();
      sources[slot] = live[slot] != nullptr ? live[slot]->View() : null_view;
      ones[slot] = 1;
    }
    const UINT table_size = kTextureSlots;
    // Gathers many sources of one descriptor each into a single destination range, so one call
    // fills the table.
    Device().Device()->CopyDescriptors(1, &run.cpu, &table_size, kTextureSlots, sources.data(), ones.data(),
                                       D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    list->SetGraphicsRootDescriptorTable(kNativeRootPixelTextureTable, run.gpu);
    for (std::uint32_t slot = 0; slot < kTextureSlots; ++slot) {
      // The cache keeps weak tokens only, so it does not hold a texture alive.
      texture_cache_.tokens[slot] = live[slot] != nullptr ? bound_.textures[slot].liveness : std::weak_ptr<char>{};
    }
    texture_cache_.table = run.gpu;
    texture_cache_.frame = frame_fence_;
    ++texture_tables_built_;
  }
  bound_.textures_dirty = 0;
}

// Same pattern as the texture table: reuse within the frame if no slot changed, otherwise get a
// table for the full set of slots.
void D3D12Recorder::BindSamplerTable(ID3D12GraphicsCommandList* list) {
  if (list == nullptr) OpenCommandList();
  if (sampler_cache_.frame == frame_fence_ && frame_fence_ != 0 && sampler_cache_.samplers == bound_.samplers) {
    list->SetGraphicsRootDescriptorTable(kNativeRootPixelSamplerTable, {sampler_cache_.table});
    ++sampler_tables_reused_;
  } else {
    std::array<D3D12_SAMPLER_DESC, kSamplerSlots> descriptions{};
    for (std::uint32_t slot = 0; slot < kSamplerSlots; ++slot) {
      const D3D12Sampler* sampler = bound_.samplers[slot];
      descriptions[slot] = sampler != nullptr ? sampler->Desc() : EmptySlotSampler();
    }
    // The device's sampler cache is asked by description, not by sampler object, so the whole
    // array has to be filled first.
    const std::uint64_t table = Device().SamplerCache().Acquire(descriptions.data(), kSamplerSlots, frame_fence_,
                                                                Device().CompletedFenceValue());
    list->SetGraphicsRootDescriptorTable(kNativeRootPixelSamplerTable, {table});
    sampler_cache_.samplers = bound_.samplers;
    sampler_cache_.table = table;
    sampler_cache_.frame = frame_fence_;
    ++sampler_tables_acquired_;
  }
  bound_.samplers_dirty = 0;
}

void D3D12Recorder::Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) {
  PrepareDraw();
  // The list is fetched after PrepareDraw, whose last step opens it.
  CommandList()->DrawInstanced(vertex_count, 1, first_vertex, 0);
}

void D3D12Recorder::DrawIndexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex) {
  PrepareDraw();
  CommandList()->DrawIndexedInstanced(index_count, 1, first_index, base_vertex, 0);
}

void D3D12Recorder::DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count,
                                         std::uint32_t first_index, std::int32_t base_vertex,
                                         std::uint32_t first_instance) {
  // Instance counts and offsets go to the command unchanged; the preparation is the same as for a
  // plain draw.
  PrepareDraw();
  CommandList()->DrawIndexedInstanced(index_count, instance_count, first_index, base_vertex, first_instance);
}

void D3D12Recorder::CopyTexture(NativeBackendTexture& destination, NativeBackendTexture& source) {
  auto& to = Cast<D3D12Texture>(destination, "texture");
  auto& from = Cast<D3D12Texture>(source, "texture");
  RequireState(to.Tracked(), kCopyDestState);
  RequireState(from.Tracked(), kCopySourceState);
  OpenCommandList()->CopyResource(to.Resource(), from.Resource());
}

// Frees nothing: it only asks for the texture to go back to the common state.
void D3D12Recorder::ReleaseTexture(NativeBackendTexture& texture) {
  RequireState(Cast<D3D12Texture>(texture, "texture").Tracked(), kCommonState);
}

// Picks the command by the source's sample count, because ResolveSubresource needs a multisampled
// source while CopyResource needs equal sample counts. The destination is left in the state of the
// command used, so callers that want another must ask for it.
void D3D12Recorder::ResolveInto(D3D12Texture& destination, D3D12RenderTarget& source) {
  const D3D12_RESOURCE_DESC desc = source.Resource()->GetDesc();
  if (desc.SampleDesc.Count > 1) {
    RequireState(destination.Tracked(), kResolveDestState);
    RequireState(source.Tracked(), kResolveSourceState);
    // Resolves subresource 0 only, whereas the copy below covers the whole resource.
    OpenCommandList()->ResolveSubresource(destination.Resource(), 0, source.Resource(), 0, desc.Format);
  } else {
    RequireState(destination.Tracked(), kCopyDestState);
    RequireState(source.Tracked(), kCopySourceState);
    OpenCommandList()->CopyResource(destination.Resource(), source.Resource());
  }
}

void D3D12Recorder::ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  auto& to = Cast<D3D12Texture>(destination, "texture");
  ResolveInto(to, Cast<D3D12RenderTarget>(source, "render target"));
  // This is the difference from ResolveTexture, which leaves the destination as ResolveInto left
  // it.
  RequireState(to.Tracked(), kCommonState);
}

void D3D12Recorder::ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  ResolveInto(Cast<D3D12Texture>(destination, "texture"), Cast<D3D12RenderTarget>(source, "render target"));
}

void D3D12Recorder::UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) {
  // The recorder passes itself, so the shared helper can record on its command list.
  RecordD3D12BufferUpdate(*this, Cast<D3D12Buffer>(buffer, "buffer"), offset, bytes);
}

void D3D12Recorder::UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) {
  auto& own = Cast<D3D12Texture>(texture, "texture");
  ID3D12Resource* resource = own.Resource();
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT rows = 0;
  UINT64 row_bytes = 0;
  UINT64 total = 0;
  // The device lays out the first subresource: rows counts block rows for compressed formats,
  // row_bytes is the packed length of a row, and RowPitch is the padded one.
  Device().Device()->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &row_bytes, &total);
  const std::uint64_t needed = static_cast<std::uint64_t>(rows) * row_bytes;
  // Checked before upload memory is taken. Bytes beyond the needed amount are ignored.
  if (bytes.size() < needed) {
    throw std::runtime_error(
        fmt::format("texture update is {} bytes but the texture needs {}", bytes.size(), needed));
  }
  ID3D12GraphicsCommandList* list = OpenCommandList();
  const NativeD3D12UploadAllocation upload = Device().AllocateUpload(Index(), total, kTextureAlignment);
  auto* destination = static_cast<std::uint8_t*>(upload.cpu_address) + footprint.Offset;
  // Copied row by row because the caller's rows are packed and the upload rows are padded to 256
  // bytes: with rows of 400 bytes and a pitch of 512, row 2 is read at 800 and written at 1024.
  for (UINT row = 0; row < rows; ++row) {
    std::memcpy(destination + static_cast<std::uint64_t>(row) * footprint.Footprint.RowPitch,
                bytes.data() + static_cast<std::uint64_t>(row) * row_bytes, row_bytes);
  }
  // Makes the offset relative to the whole upload buffer, as the copy command expects. It must
  // come after destination was computed, since cpu_address already points at the allocation.
  footprint.Offset += upload.offset;
  RequireState(own.Tracked(), kCopyDestState);
  D3D12_TEXTURE_COPY_LOCATION to{};
  to.pResource = resource;
  to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  to.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION from{};
  from.pResource = upload.buffer;
  from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  from.PlacedFootprint = footprint;
  list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
}

void D3D12Recorder::BeginQuery(NativeBackendQuery& query) {
  auto& own = Cast<D3D12Query>(query, "query");
  // In Direct3D 12 a timestamp has no begin; it is written by the end call alone.
  if (own.Kind() == NativeBackendQueryKind::Timestamp) {
    throw std::runtime_error("timestamp queries are recorded with EndQuery only");
  }
  OpenCommandList()->BeginQuery(own.Heap(), D3D12_QUERY_TYPE_OCCLUSION, 0);
}

void D3D12Recorder::EndQuery(NativeBackendQuery& query) {
  auto& own = Cast<D3D12Query>(query, "query");
  const D3D12_QUERY_TYPE type =
      own.Kind() == NativeBackendQueryKind::Timestamp ? D3D12_QUERY_TYPE_TIMESTAMP : D3D12_QUERY_TYPE_OCCLUSION;
  ID3D12GraphicsCommandList* list = OpenCommandList();
  list->EndQuery(own.Heap(), type, 0);
  // The result is copied to the read-back buffer straight away, so no separate resolve call is
  // needed for a query.
  list->ResolveQueryData(own.Heap(), type, 0, 1, own.Readback(), 0);
  // Notes the frame whose commands write the result; the read-back data is valid once the GPU has
  // passed that fence value.
  own.SetResolveStamp(frame_fence_);
}

void D3D12Recorder::WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) {
  auto& own = Cast<D3D12Timestamps>(timestamps, "timestamp set");
  CheckD3D12TimestampRange(index, 1, own.Count());
  // The tick stays in the query heap until ResolveTimestamps copies it to the read-back buffer.
  OpenCommandList()->EndQuery(own.Heap(), D3D12_QUERY_TYPE_TIMESTAMP, index);
}

void D3D12Recorder::ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                                      std::uint32_t count) {
  auto& own = Cast<D3D12Timestamps>(timestamps, "timestamp set");
  CheckD3D12TimestampRange(first, count, own.Count());
  OpenCommandList()->ResolveQueryData(own.Heap(), D3D12_QUERY_TYPE_TIMESTAMP, first, count, own.Readback(),
                                      static_cast<std::uint64_t>(first) * 8);
  // Stamps are kept per index, so parts of a set can be resolved in different frames.
  for (std::uint32_t i = first; i < first + count; ++i) own.SetResolveStamp(i, frame_fence_);
}

// Saves a copy and leaves bound_ as it is, so work after the push starts from the current
// bindings. Pushes can nest.
void D3D12Recorder::PushState() { stack_.push_back(bound_); }

// A conversion between the push and the pop binds a target and viewport of
// its own; the command list would keep them, so the saved ones are recorded
// again for the caller's next draw.
void D3D12Recorder::PopState() {
  if (stack_.empty()) throw std::runtime_error("PopState with nothing pushed");
  // Compared before bound_ is overwritten, so that unchanged targets are not recorded again.
  const bool targets_changed = bound_.colour_targets != stack_.back().colour_targets ||
                               !(bound_.depth_target == stack_.back().depth_target);
  const bool viewport_changed =
      bound_.viewport_set != stack_.back().viewport_set ||
      std::memcmp(&bound_.viewport, &stack_.back().viewport, sizeof(D3D12_VIEWPORT)) != 0;
  bound_ = std::move(stack_.back());
  stack_.pop_back();
  // The command list may still hold tables bound since the push, so both are bound again at the
  // next draw, from the caches if they still match.
  bound_.textures_dirty = 1;
  bound_.samplers_dirty = 1;
  if (bound_.pipeline != nullptr) SetPipeline(*bound_.pipeline);
  if (targets_changed) RecordTargets();
  // If no viewport was set at the time of the push, there is none to record.
  if (viewport_changed && bound_.viewport_set != 0) {
    ID3D12GraphicsCommandList* list = OpenCommandList();
    list->RSSetViewports(1, &bound_.viewport);
    ApplyScissor(list);
  }
}

// A raw pass may have bound its own heaps, root signature and state on the list. The first two are
// bound again here; the rest is forgotten, so the caller must set its pipeline, targets and other
// bindings anew. The stack and frame_fence_ are kept.
void D3D12Recorder::RestoreAfterRawPass() {
  BindHeapsAndRootSignature();
  ClearBoundFields();
}

}  // namespace qel::native

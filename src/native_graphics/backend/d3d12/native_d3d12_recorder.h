#pragma once

// The Direct3D 12 device recorder: turns every NativeBackendRecorder call
// into commands on one command list, keeps the state that draws need and
// builds the shader-visible texture and sampler tables at draw time, checked
// against the one root signature.

#include "native_graphics/backend/d3d12/native_d3d12_device.h"
#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"
#include "native_graphics/backend/d3d12/native_d3d12_root_signature.h"
#include "native_graphics/backend/native_render_backend.h"

#include <windows.h>
#include <d3d12.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qel::native {

class D3D12Recorder final : public D3D12RecorderBase {
 public:
  D3D12Recorder(NativeD3D12Device& device, ID3D12RootSignature* root_signature, std::uint32_t index);
  ~D3D12Recorder() override;
  D3D12Recorder(const D3D12Recorder&) = delete;
  D3D12Recorder& operator=(const D3D12Recorder&) = delete;

  // NativeBackendRecorder, in slot order.
  void SetPipeline(NativeBackendPipeline& pipeline) override;
  void SetConstantPatching(bool, std::uint32_t) override {}
  void SetPatchHint(bool) override {}
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                       std::uint32_t offset) override;
  void SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) override;
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override;
  void SetTopology(NativeBackendTopology topology) override;
  void SetBlendFactor(float red, float green, float blue, float alpha) override;
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override;
  void SetConstantBlock(NativeShaderStage stage, std::uint32_t slot, NativeConstantBlock& block) override;
  void SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) override;
  void SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) override;
  void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors, NativeBackendRenderTarget* depth) override;
  void SetViewport(const NativeBackendViewport& viewport) override;
  void SetScissor(const NativeBackendScissor& scissor, bool enabled) override;
  void ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& color) override;
  void ClearDepthStencil(NativeBackendRenderTarget& target, bool clear_depth, bool clear_stencil, float depth,
                         std::uint8_t stencil) override;
  void Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) override;
  void DrawIndexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex) override;
  void DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                            std::int32_t base_vertex, std::uint32_t first_instance) override;
  void CopyTexture(NativeBackendTexture& destination, NativeBackendTexture& source) override;
  void ReleaseTexture(NativeBackendTexture& texture) override;
  void ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) override;
  void ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) override;
  void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) override;
  void UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) override;
  void BeginQuery(NativeBackendQuery& query) override;
  void EndQuery(NativeBackendQuery& query) override;
  void WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) override;
  void ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first, std::uint32_t count) override;
  void PushState() override;
  void PopState() override;
  void RestoreAfterRawPass() override;

  // What the recorder holds now, for diagnostics and tests.
  const D3D12_RECT& ViewportRect() const { return bound_.viewport_rect; }
  const D3D12_RECT& ScissorRect() const { return bound_.scissor_rect; }
  bool ScissorEnabled() const { return bound_.scissor_enabled != 0; }
  std::uint32_t ColorTargetCount() const { return bound_.color_target_count; }
  bool BlendFactorSet() const { return bound_.blend_factor_set != 0; }
  // The four values last given to OMSetBlendFactor.
  const std::array<float, 4>& BoundBlendFactor() const { return blend_factor_; }
  const NativeBackendPipeline* BoundPipeline() const { return bound_.pipeline; }
  std::size_t SavedStates() const { return stack_.size(); }
  // Texture tables written into the descriptor ring, and cached ones bound again.
  std::uint64_t TextureTablesBuilt() const { return texture_tables_built_; }
  std::uint64_t TextureTablesReused() const { return texture_tables_reused_; }
  std::uint64_t SamplerTablesAcquired() const { return sampler_tables_acquired_; }
  std::uint64_t SamplerTablesReused() const { return sampler_tables_reused_; }

 protected:
  void ResetBoundState() override;

 private:
  static constexpr std::uint32_t kTextureSlots = kNativeRootPixelTextures;
  static constexpr std::uint32_t kSamplerSlots = kNativeRootPixelSamplers;

  struct TextureBinding {
    const D3D12Texture* texture = nullptr;
    std::weak_ptr<char> liveness;
  };
  struct TargetBinding {
    D3D12RenderTarget* target = nullptr;
    std::weak_ptr<TrackedResource> liveness;
    bool operator==(const TargetBinding& other) const { return target == other.target; }
  };
  // Cleared at BeginFrame and by RestoreAfterRawPass, copied whole by PushState.
  struct BoundState {
    D3D12Pipeline* pipeline = nullptr;
    std::array<TextureBinding, kTextureSlots> textures{};
    std::array<const D3D12Sampler*, kSamplerSlots> samplers{};
    std::uint32_t color_target_count = 0;
    D3D12_RECT viewport_rect{};
    D3D12_RECT scissor_rect{};
    std::uint8_t scissor_enabled = 0;
    std::uint8_t textures_dirty = 0;
    std::uint8_t samplers_dirty = 0;
    std::uint8_t blend_factor_set = 0;
    // What SetRenderTargets and SetViewport last recorded, so that PopState
    // can record them again when they were changed meanwhile.
    std::array<TargetBinding, kNativeMaxRenderTargets> colour_targets{};
    TargetBinding depth_target;
    D3D12_VIEWPORT viewport{};
    std::uint8_t viewport_set = 0;
  };
  // A texture table is keyed by the liveness tokens it was written from, not
  // by texture addresses: the cache's weak references keep each token's
  // control block allocated, so a texture created later at a freed
  // texture's address can never compare equal to it.
  struct TextureTableCache {
    std::array<std::weak_ptr<char>, kTextureSlots> tokens{};
    D3D12_GPU_DESCRIPTOR_HANDLE table{};
    std::uint64_t frame = 0;
  };
  // Samplers live as long as the back end, so their addresses are stable.
  struct SamplerTableCache {
    std::array<const D3D12Sampler*, kSamplerSlots> samplers{};
    std::uint64_t table = 0;
    std::uint64_t frame = 0;
  };

  void ClearBoundFields();
  void PrepareDraw();
  void BindTextureTable(ID3D12GraphicsCommandList* list);
  void BindSamplerTable(ID3D12GraphicsCommandList* list);
  void BindConstants(NativeShaderStage stage, std::uint32_t slot, std::uint64_t gpu_address);
  void ResolveInto(D3D12Texture& destination, D3D12RenderTarget& source);
  void ApplyScissor(ID3D12GraphicsCommandList* list);
  // Records the bound state's targets (those still alive) and viewport.
  void RecordTargets();

  BoundState bound_;
  std::vector<BoundState> stack_;
  TextureTableCache texture_cache_;
  SamplerTableCache sampler_cache_;
  std::array<float, 4> blend_factor_{};
  // The open frame's fence value, read once when the list is attached.
  std::uint64_t frame_fence_ = 0;
  std::uint32_t view_increment_ = 0;
  std::uint64_t texture_tables_built_ = 0;
  std::uint64_t texture_tables_reused_ = 0;
  std::uint64_t sampler_tables_acquired_ = 0;
  std::uint64_t sampler_tables_reused_ = 0;
};

}  // namespace qel::native

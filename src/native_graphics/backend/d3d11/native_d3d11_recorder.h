#pragma once

// The one recorder of the Direct3D 11 back end: every slot issues its calls
// to the immediate context at once. It keeps what Direct3D 11 does not: the
// constant blend factor, the scissor standing in for an absent one, pixel
// textures and samplers bound late, a transient vertex ring, per-slot
// constant buffers and a stack of saved state.

#include <d3d11.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class D3D11Pipeline;

class D3D11Recorder final : public NativeBackendRecorder {
 public:
  static constexpr std::uint32_t kConstantSlots = 4;
  static constexpr std::uint32_t kPixelSlots = 8;
  static constexpr std::uint32_t kMinimumTransientBytes = 262144;

  // Borrows both; the back end outlives its recorder.
  D3D11Recorder(ID3D11Device* device, ID3D11DeviceContext* context);

  // Puts the bound state back to its start; sends nothing to the context.
  void ResetFrame();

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
  void ReleaseTexture(NativeBackendTexture&) override {}
  void ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) override;
  void ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) override;
  void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) override;
  void UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) override;
  void BeginQuery(NativeBackendQuery& query) override;
  void EndQuery(NativeBackendQuery& query) override;
  void WriteTimestamp(NativeBackendTimestamps&, std::uint32_t) override {}
  void ResolveTimestamps(NativeBackendTimestamps&, std::uint32_t, std::uint32_t) override {}
  void PushState() override;
  void PopState() override;
  void RestoreAfterRawPass() override {}

 private:
  struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
  };

  // What PushState saves. The views are held, not borrowed: a texture may be
  // destroyed while its view waits here for the next draw or a PopState.
  struct BoundState {
    Rect viewport_rect;
    Rect scissor_rect;
    bool scissor_enabled = false;
    D3D11Pipeline* pipeline = nullptr;  // lives in the back end's cache
    std::array<Microsoft::WRL::ComPtr<ID3D11ShaderResourceView>, kPixelSlots> textures;
    std::array<ID3D11SamplerState*, kPixelSlots> samplers{};  // cached by the back end
    std::array<float, 4> blend_factor = {1.0f, 1.0f, 1.0f, 1.0f};
    bool textures_dirty = false;
    bool samplers_dirty = false;
    bool blend_factor_set = false;
  };

  void BindPipeline(D3D11Pipeline& pipeline);
  void ApplyScissor();
  void PrepareDraw();
  void Resolve(NativeBackendTexture& destination, NativeBackendRenderTarget& source);

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  std::array<Microsoft::WRL::ComPtr<ID3D11Buffer>, kConstantSlots> vertex_constants_;
  std::array<Microsoft::WRL::ComPtr<ID3D11Buffer>, kConstantSlots> pixel_constants_;
  Microsoft::WRL::ComPtr<ID3D11Buffer> transient_buffer_;
  std::uint32_t transient_capacity_ = 0;
  std::uint32_t transient_offset_ = 0;
  BoundState state_;
  std::vector<BoundState> state_stack_;
};

}  // namespace qel::native

#pragma once

// A recorder tap that passes every call through to the recorder it wraps.
// Subclasses override the slots they watch, do their own work first and then
// call the forwarding body, so the work is done even when the forward fails.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

class NativeForwardingRecorderTap : public NativeBackendRecorderTap {
 public:
  // The wrapped recorder is borrowed, never owned.
  ~NativeForwardingRecorderTap() override = default;

  void SetPipeline(NativeBackendPipeline& pipeline) override;
  void SetConstantPatching(bool enabled, std::uint32_t parameter) override;
  void SetPatchHint(bool hint) override;
  void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                       std::uint32_t offset) override;
  void SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) override;
  void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) override;
  void SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes, std::uint32_t stride) override;
  void SetTopology(NativeBackendTopology topology) override;
  void SetBlendFactor(float red, float green, float blue, float alpha) override;
  void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) override;
  // SetConstantBlock keeps the interface's body: it reaches the target as
  // SetConstants through this tap, so watchers see the bytes.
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
  // The target's own answer, so callers that need the real recorder see
  // through the tap.
  NativeBackendRecorder& Underlying() override;
  void RestoreAfterRawPass() override;

  // Null unsets the target; nothing is forwarded.
  void SetTarget(NativeBackendRecorder* target) override;
  NativeBackendRecorder* Target() const { return target_; }

 private:
  // The target, or "native draw list tap has no recorder to forward to".
  NativeBackendRecorder& Forward() const;

  NativeBackendRecorder* target_ = nullptr;
};

}  // namespace qel::native

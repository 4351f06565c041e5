/*
 * Passes each recorder call on to one borrowed target with its arguments unchanged, so that a
 * subclass can watch a stream of commands without altering it. A call enters through the virtual
 * method, fetches the target through Forward and ends in the method of the same name there. The
 * target pointer is the only state, so bindings and pushed state live in the target alone.
 * SetTarget must supply a recorder before the first forwarded call, which otherwise throws.
 */
#include "native_graphics/backend/native_backend_recorder_tap.h"

#include <stdexcept>

namespace qel::native {

// The check runs on each call because the target can be unset at any time between calls. An
// override that does its own work first has already done it when this throws.
NativeBackendRecorder& NativeForwardingRecorderTap::Forward() const {
  if (target_ == nullptr) throw std::runtime_error("native draw list tap has no recorder to forward to");
  return *target_;
}

// Only the pointer changes: bindings made on the old target are not carried over to the new one.
// The caller keeps the recorder alive for as long as it is set here.
void NativeForwardingRecorderTap::SetTarget(NativeBackendRecorder* target) { target_ = target; }

void NativeForwardingRecorderTap::SetPipeline(NativeBackendPipeline& pipeline) { Forward().SetPipeline(pipeline); }

void NativeForwardingRecorderTap::SetConstantPatching(bool enabled, std::uint32_t parameter) {
  Forward().SetConstantPatching(enabled, parameter);
}

void NativeForwardingRecorderTap::SetPatchHint(bool hint) { Forward().SetPatchHint(hint); }

void NativeForwardingRecorderTap::SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                                                  std::uint32_t offset) {
  Forward().SetVertexBuffer(slot, buffer, stride, offset);
}

void NativeForwardingRecorderTap::SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) {
  Forward().SetIndexBuffer(buffer, indices32, offset);
}

void NativeForwardingRecorderTap::SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) {
  Forward().SetTransientVertices(slot, bytes, stride);
}

// Kept apart from SetTransientVertices so that the target receives the vector itself, which it may
// modify through the reference. An override that needs the bytes should read them before
// forwarding, and one that watches only the span method does not see this call.
void NativeForwardingRecorderTap::SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes,
                                                             std::uint32_t stride) {
  Forward().SetTransientVerticesVector(slot, bytes, stride);
}

void NativeForwardingRecorderTap::SetTopology(NativeBackendTopology topology) { Forward().SetTopology(topology); }

void NativeForwardingRecorderTap::SetBlendFactor(float red, float green, float blue, float alpha) {
  Forward().SetBlendFactor(red, green, blue, alpha);
}

void NativeForwardingRecorderTap::SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) {
  Forward().SetConstants(stage, slot, bytes);
}

// Null must pass through as well: ReplayDrawPacket sends it for a texture that is bound as a
// target at the same time.
void NativeForwardingRecorderTap::SetTextures(NativeShaderStage stage, std::uint32_t slot,
                                              NativeBackendTexture* texture) {
  Forward().SetTextures(stage, slot, texture);
}

void NativeForwardingRecorderTap::SetSamplers(NativeShaderStage stage, std::uint32_t slot,
                                              NativeBackendSampler* sampler) {
  Forward().SetSamplers(stage, slot, sampler);
}

// The span is handed on without a copy and not kept, so it need only stay valid for the duration
// of the call.
void NativeForwardingRecorderTap::SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                                                   NativeBackendRenderTarget* depth) {
  Forward().SetRenderTargets(colors, depth);
}

void NativeForwardingRecorderTap::SetViewport(const NativeBackendViewport& viewport) {
  Forward().SetViewport(viewport);
}

void NativeForwardingRecorderTap::SetScissor(const NativeBackendScissor& scissor, bool enabled) {
  Forward().SetScissor(scissor, enabled);
}

void NativeForwardingRecorderTap::ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& color) {
  Forward().ClearColor(target, color);
}

void NativeForwardingRecorderTap::ClearDepthStencil(NativeBackendRenderTarget& target, bool clear_depth,
                                                    bool clear_stencil, float depth, std::uint8_t stencil) {
  Forward().ClearDepthStencil(target, clear_depth, clear_stencil, depth, stencil);
}

// A subclass that counts draws has to override Draw, DrawIndexed and DrawIndexedInstanced, since
// each forwards directly to its counterpart and none goes through another.
void NativeForwardingRecorderTap::Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) {
  Forward().Draw(vertex_count, first_vertex);
}

void NativeForwardingRecorderTap::DrawIndexed(std::uint32_t index_count, std::uint32_t first_index,
                                              std::int32_t base_vertex) {
  Forward().DrawIndexed(index_count, first_index, base_vertex);
}

// ReplayDrawPacket uses this method for all its indexed packets, including those with a single
// instance, so watching DrawIndexed alone misses them.
void NativeForwardingRecorderTap::DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count,
                                                       std::uint32_t first_index, std::int32_t base_vertex,
                                                       std::uint32_t first_instance) {
  Forward().DrawIndexedInstanced(index_count, instance_count, first_index, base_vertex, first_instance);
}

void NativeForwardingRecorderTap::CopyTexture(NativeBackendTexture& destination, NativeBackendTexture& source) {
  Forward().CopyTexture(destination, source);
}

void NativeForwardingRecorderTap::ReleaseTexture(NativeBackendTexture& texture) { Forward().ReleaseTexture(texture); }

void NativeForwardingRecorderTap::ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  Forward().ResolveTarget(destination, source);
}

// Stays distinct from ResolveTarget although the parameters are the same; the target decides how
// the two differ.
void NativeForwardingRecorderTap::ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  Forward().ResolveTexture(destination, source);
}

void NativeForwardingRecorderTap::UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset,
                                               NativeByteSpan bytes) {
  Forward().UpdateBuffer(buffer, offset, bytes);
}

void NativeForwardingRecorderTap::UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) {
  Forward().UpdateTexture(texture, bytes);
}

void NativeForwardingRecorderTap::BeginQuery(NativeBackendQuery& query) { Forward().BeginQuery(query); }

void NativeForwardingRecorderTap::EndQuery(NativeBackendQuery& query) { Forward().EndQuery(query); }

void NativeForwardingRecorderTap::WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) {
  Forward().WriteTimestamp(timestamps, index);
}

// The range is not checked here; first and count reach the target as given.
void NativeForwardingRecorderTap::ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                                                    std::uint32_t count) {
  Forward().ResolveTimestamps(timestamps, first, count);
}

// The tap keeps no stack. A push and its pop must reach the same target, so do not call SetTarget
// between them.
void NativeForwardingRecorderTap::PushState() { Forward().PushState(); }

void NativeForwardingRecorderTap::PopState() { Forward().PopState(); }

// Asks the target instead of returning it, so nested taps unwrap: with tap A over tap B over a
// recorder, A asks B and B asks the recorder. Calls made on the result bypass the overrides of the
// taps.
NativeBackendRecorder& NativeForwardingRecorderTap::Underlying() { return Forward().Underlying(); }

void NativeForwardingRecorderTap::RestoreAfterRawPass() { Forward().RestoreAfterRawPass(); }

}  // namespace qel::native

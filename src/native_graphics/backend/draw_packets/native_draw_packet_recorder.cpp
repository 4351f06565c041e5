#include "native_graphics/backend/draw_packets/native_draw_packet_recorder.h"

#include <utility>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_impl.h"

namespace qel::native {

NativeParallelRecorder::NativeParallelRecorder(NativeParallelRecorderConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

NativeParallelRecorder::~NativeParallelRecorder() = default;

void NativeParallelRecorder::Reset() { impl_->Reset(); }
void NativeParallelRecorder::Flush(bool reopen) { impl_->Flush(reopen); }
void NativeParallelRecorder::Forget(NativeBackendBuffer& buffer) { impl_->Forget(&buffer); }
void NativeParallelRecorder::Forget(NativeBackendTexture& texture) { impl_->Forget(&texture); }
void NativeParallelRecorder::Forget(NativeBackendRenderTarget& target) { impl_->Forget(&target); }
void NativeParallelRecorder::Forget(const void* object) { impl_->Forget(object); }
NativeBackendStatistics NativeParallelRecorder::Statistics() const { return impl_->Statistics(); }
void NativeParallelRecorder::StopWorkers() { impl_->StopWorkers(); }

void NativeParallelRecorder::SetPipeline(NativeBackendPipeline& pipeline) { impl_->SetPipeline(pipeline); }

void NativeParallelRecorder::SetConstantPatching(bool enabled, std::uint32_t parameter) {
  impl_->SetConstantPatching(enabled, parameter != 0);
}

void NativeParallelRecorder::SetPatchHint(bool hint) { impl_->transient_append_allowed = hint; }

void NativeParallelRecorder::SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                                             std::uint32_t offset) {
  impl_->SetVertexBuffer(slot, buffer, stride, offset);
}

void NativeParallelRecorder::SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) {
  impl_->bindings.index = NativeDrawIndexBinding{&buffer, indices32, offset};
}

void NativeParallelRecorder::SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) {
  impl_->SetTransientVertices(slot, bytes, stride);
}

void NativeParallelRecorder::SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes,
                                                        std::uint32_t stride) {
  impl_->SetTransientVerticesVector(slot, bytes, stride);
}

void NativeParallelRecorder::SetTopology(NativeBackendTopology topology) {
  impl_->SetTopology(static_cast<std::uint32_t>(topology));
}

void NativeParallelRecorder::SetBlendFactor(float red, float green, float blue, float alpha) {
  impl_->SetBlendFactor({red, green, blue, alpha});
}

void NativeParallelRecorder::SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) {
  impl_->SetConstants(stage, slot, bytes);
}

void NativeParallelRecorder::SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) {
  impl_->SetTextures(stage, slot, texture);
}

void NativeParallelRecorder::SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) {
  impl_->SetSamplers(stage, slot, sampler);
}

void NativeParallelRecorder::SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                                              NativeBackendRenderTarget* depth) {
  impl_->SetRenderTargets(colors, depth);
}

void NativeParallelRecorder::SetViewport(const NativeBackendViewport& viewport) { impl_->SetViewport(viewport); }

void NativeParallelRecorder::SetScissor(const NativeBackendScissor& scissor, bool enabled) {
  impl_->SetScissor(scissor, enabled);
}

void NativeParallelRecorder::Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) {
  NativeDrawPacket draw;
  draw.count = vertex_count;
  draw.start = first_vertex;
  impl_->CaptureDraw(draw, true, false);
}

void NativeParallelRecorder::DrawIndexed(std::uint32_t index_count, std::uint32_t first_index,
                                         std::int32_t base_vertex) {
  DrawIndexedInstanced(index_count, 1, first_index, base_vertex, 0);
}

void NativeParallelRecorder::DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count,
                                                  std::uint32_t first_index, std::int32_t base_vertex,
                                                  std::uint32_t first_instance) {
  NativeDrawPacket draw;
  draw.indexed = true;
  draw.count = index_count;
  draw.instances = instance_count;
  draw.start = first_index;
  draw.base_vertex = base_vertex;
  draw.first_instance = first_instance;
  impl_->CaptureDraw(draw, false, instance_count == 1 && first_instance == 0);
}

// Operations that cannot be deferred: earlier packets first, then recorder 0.
void NativeParallelRecorder::ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& color) {
  impl_->PassThrough().ClearColor(target, color);
}

void NativeParallelRecorder::ClearDepthStencil(NativeBackendRenderTarget& target, bool clear_depth, bool clear_stencil,
                                               float depth, std::uint8_t stencil) {
  impl_->PassThrough().ClearDepthStencil(target, clear_depth, clear_stencil, depth, stencil);
}

void NativeParallelRecorder::CopyTexture(NativeBackendTexture& destination, NativeBackendTexture& source) {
  impl_->PassThrough().CopyTexture(destination, source);
}

void NativeParallelRecorder::ReleaseTexture(NativeBackendTexture& texture) {
  impl_->PassThrough().ReleaseTexture(texture);
}

void NativeParallelRecorder::ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  impl_->PassThrough().ResolveTarget(destination, source);
}

void NativeParallelRecorder::ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  impl_->PassThrough().ResolveTexture(destination, source);
}

void NativeParallelRecorder::UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) {
  impl_->PassThrough().UpdateTexture(texture, bytes);
}

void NativeParallelRecorder::UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) {
  impl_->FlushForPassThrough();
  try {
    impl_->recorders[0]->UpdateBuffer(buffer, offset, bytes);
  } catch (...) {
    impl_->last_replayed_valid = false;
    throw;
  }
  if (!impl_->last_replayed_valid) return;
  // The update moved the buffer out of its vertex or index state: bind it
  // again at the next replay.
  for (NativeDrawStream& stream : impl_->last_replayed.bindings.streams) {
    if (stream.buffer == &buffer) stream = NativeDrawStream{};
  }
  if (impl_->last_replayed.bindings.index.buffer == &buffer) impl_->last_replayed.bindings.index = {};
}

void NativeParallelRecorder::BeginQuery(NativeBackendQuery& query) {
  impl_->FlushForPassThrough();
  impl_->open_queries.push_back(&query);
  impl_->recorders[0]->BeginQuery(query);
}

void NativeParallelRecorder::EndQuery(NativeBackendQuery& query) {
  impl_->FlushForPassThrough();
  impl_->recorders[0]->EndQuery(query);
  std::erase(impl_->open_queries, &query);
}

void NativeParallelRecorder::WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) {
  impl_->WriteTimestamp(timestamps, index);
}

void NativeParallelRecorder::ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                                               std::uint32_t count) {
  impl_->ResolveTimestamps(timestamps, first, count);
}

void NativeParallelRecorder::PushState() { impl_->PushState(); }
void NativeParallelRecorder::PopState() { impl_->PopState(); }

NativeBackendRecorder& NativeParallelRecorder::Underlying() { return impl_->PassThrough().Underlying(); }

void NativeParallelRecorder::RestoreAfterRawPass() {
  impl_->last_replayed_valid = false;
  impl_->recorders[0]->RestoreAfterRawPass();
}

}  // namespace qel::native

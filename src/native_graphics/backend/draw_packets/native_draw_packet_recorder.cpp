/*
 * Puts one recursive mutex in front of Impl, so that a resource forgotten from another thread
 * cannot interleave with the producer's recording. State setters only change what Impl remembers
 * as bound, and the two draw paths end in CaptureDraw, which merges the draw into the previous
 * packet, queues it, or replays it at once. Operations that act on the device directly go through
 * PassThrough or FlushForPassThrough, which keeps them behind the draws captured earlier.
 * UpdateBuffer and RestoreAfterRawPass also correct last_replayed, the record of what the latest
 * replay left bound, because they change device state without a packet.
 */
#include "native_graphics/backend/draw_packets/native_draw_packet_recorder.h"

#include <mutex>
#include <utility>

#include "native_graphics/backend/draw_packets/native_draw_packet_recorder_impl.h"

namespace qel::native {

NativeParallelRecorder::NativeParallelRecorder(NativeParallelRecorderConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

NativeParallelRecorder::~NativeParallelRecorder() = default;

void NativeParallelRecorder::Reset() {
  std::lock_guard lock(mutex_);
  impl_->Reset();
}
// The lock is held for the whole flush, so a Forget from another thread waits until the replay has
// finished. A Forget raised by the flush itself, on the same thread, gets through because the
// mutex is recursive.
void NativeParallelRecorder::Flush(bool reopen) {
  std::lock_guard lock(mutex_);
  impl_->Flush(reopen);
}
// Passes the address of the interface object, the same pointer the setters store in the bindings,
// so the entries can be found by comparing pointers.
void NativeParallelRecorder::Forget(NativeBackendBuffer& buffer) {
  std::lock_guard lock(mutex_);
  impl_->Forget(&buffer);
}
void NativeParallelRecorder::Forget(NativeBackendTexture& texture) {
  std::lock_guard lock(mutex_);
  impl_->Forget(&texture);
}
void NativeParallelRecorder::Forget(NativeBackendRenderTarget& target) {
  std::lock_guard lock(mutex_);
  impl_->Forget(&target);
}
void NativeParallelRecorder::Forget(const void* object) {
  std::lock_guard lock(mutex_);
  impl_->Forget(object);
}
NativeBackendStatistics NativeParallelRecorder::Statistics() const {
  std::lock_guard lock(mutex_);
  return impl_->Statistics();
}
void NativeParallelRecorder::StopWorkers() { impl_->StopWorkers(); }

void NativeParallelRecorder::SetPipeline(NativeBackendPipeline& pipeline) {
  std::lock_guard lock(mutex_);
  impl_->SetPipeline(pipeline);
}

// Only whether parameter is zero matters here: 1 and 7 both let SetConstants hold back a changed
// object window as a pending patch, 0 makes it store a full image. The enabled flag is separate
// and becomes instancing_allowed in the recorded state, which TryFold reads.
void NativeParallelRecorder::SetConstantPatching(bool enabled, std::uint32_t parameter) {
  std::lock_guard lock(mutex_);
  impl_->SetConstantPatching(enabled, parameter != 0);
}

// Decides whether TryAppend may join transient draws. It is not part of the recorded state, so
// changing it needs no new snapshot and counts from the next Draw on.
void NativeParallelRecorder::SetPatchHint(bool hint) {
  std::lock_guard lock(mutex_);
  impl_->transient_append_allowed = hint;
}

void NativeParallelRecorder::SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                                             std::uint32_t offset) {
  std::lock_guard lock(mutex_);
  impl_->SetVertexBuffer(slot, buffer, stride, offset);
}

// Stored without a check and without touching the state snapshot. TryFold compares the index
// binding by value, so a draw with another index buffer, width or offset starts its own packet.
void NativeParallelRecorder::SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) {
  std::lock_guard lock(mutex_);
  impl_->bindings.index = NativeDrawIndexBinding{&buffer, indices32, offset};
}

void NativeParallelRecorder::SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) {
  std::lock_guard lock(mutex_);
  impl_->SetTransientVertices(slot, bytes, stride);
}

// The caller's vector is swapped with a pooled one, not copied. Afterwards it holds whatever the
// pooled vector held, so the caller must clear or refill it before using it again.
void NativeParallelRecorder::SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes,
                                                        std::uint32_t stride) {
  std::lock_guard lock(mutex_);
  impl_->SetTransientVerticesVector(slot, bytes, stride);
}

void NativeParallelRecorder::SetTopology(NativeBackendTopology topology) {
  std::lock_guard lock(mutex_);
  impl_->SetTopology(static_cast<std::uint32_t>(topology));
}

void NativeParallelRecorder::SetBlendFactor(float red, float green, float blue, float alpha) {
  std::lock_guard lock(mutex_);
  impl_->SetBlendFactor({red, green, blue, alpha});
}

void NativeParallelRecorder::SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) {
  std::lock_guard lock(mutex_);
  impl_->SetConstants(stage, slot, bytes);
}

void NativeParallelRecorder::SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) {
  std::lock_guard lock(mutex_);
  impl_->SetTextures(stage, slot, texture);
}

void NativeParallelRecorder::SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) {
  std::lock_guard lock(mutex_);
  impl_->SetSamplers(stage, slot, sampler);
}

void NativeParallelRecorder::SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                                              NativeBackendRenderTarget* depth) {
  std::lock_guard lock(mutex_);
  impl_->SetRenderTargets(colors, depth);
}

void NativeParallelRecorder::SetViewport(const NativeBackendViewport& viewport) {
  std::lock_guard lock(mutex_);
  impl_->SetViewport(viewport);
}

void NativeParallelRecorder::SetScissor(const NativeBackendScissor& scissor, bool enabled) {
  std::lock_guard lock(mutex_);
  impl_->SetScissor(scissor, enabled);
}

// Non-indexed draws are offered for appending but never for folding, since TryFold joins indexed
// packets only. With first_vertex other than 0 TryAppend refuses too, and the draw gets a packet
// of its own.
void NativeParallelRecorder::Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) {
  std::lock_guard lock(mutex_);
  NativeDrawCall draw;
  draw.count = vertex_count;
  draw.start = first_vertex;
  impl_->CaptureDraw(draw, true, false);
}

void NativeParallelRecorder::DrawIndexed(std::uint32_t index_count, std::uint32_t first_index,
                                         std::int32_t base_vertex) {
  std::lock_guard lock(mutex_);
  // Takes mutex_ a second time on the same thread, which works only because it is recursive. The
  // fixed arguments, one instance starting at instance 0, are exactly those that make the draw a
  // candidate for folding.
  DrawIndexedInstanced(index_count, 1, first_index, base_vertex, 0);
}

void NativeParallelRecorder::DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count,
                                                  std::uint32_t first_index, std::int32_t base_vertex,
                                                  std::uint32_t first_instance) {
  std::lock_guard lock(mutex_);
  NativeDrawCall draw;
  draw.indexed = true;
  draw.count = index_count;
  draw.instances = instance_count;
  draw.start = first_index;
  draw.base_vertex = base_vertex;
  draw.first_instance = first_instance;
  // Folding adds one instance per captured draw and numbers them from 0, so only a plain single
  // draw qualifies. A call with 4 instances, or with first_instance 2, is captured as it stands.
  impl_->CaptureDraw(draw, false, instance_count == 1 && first_instance == 0);
}

// Operations that cannot be deferred: earlier packets first, then recorder 0.
void NativeParallelRecorder::ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& color) {
  std::lock_guard lock(mutex_);
  impl_->PassThrough().ClearColor(target, color);
}

void NativeParallelRecorder::ClearDepthStencil(NativeBackendRenderTarget& target, bool clear_depth, bool clear_stencil,
                                               float depth, std::uint8_t stencil) {
  std::lock_guard lock(mutex_);
  impl_->PassThrough().ClearDepthStencil(target, clear_depth, clear_stencil, depth, stencil);
}

void NativeParallelRecorder::CopyTexture(NativeBackendTexture& destination, NativeBackendTexture& source) {
  std::lock_guard lock(mutex_);
  impl_->PassThrough().CopyTexture(destination, source);
}

void NativeParallelRecorder::ReleaseTexture(NativeBackendTexture& texture) {
  std::lock_guard lock(mutex_);
  impl_->PassThrough().ReleaseTexture(texture);
}

void NativeParallelRecorder::ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  std::lock_guard lock(mutex_);
  impl_->PassThrough().ResolveTarget(destination, source);
}

void NativeParallelRecorder::ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) {
  std::lock_guard lock(mutex_);
  impl_->PassThrough().ResolveTexture(destination, source);
}

void NativeParallelRecorder::UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) {
  std::lock_guard lock(mutex_);
  impl_->PassThrough().UpdateTexture(texture, bytes);
}

// Uses FlushForPassThrough and recorder 0 directly so that last_replayed can be corrected entry by
// entry below. The flush comes first because earlier draws must still read the buffer's old
// contents.
void NativeParallelRecorder::UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) {
  std::lock_guard lock(mutex_);
  impl_->FlushForPassThrough();
  try {
    impl_->recorders[0]->UpdateBuffer(buffer, offset, bytes);
  } catch (...) {
    // After a failure it is unknown how far the update got and what state it left, so the whole
    // record is dropped instead of single entries.
    impl_->last_replayed_valid = false;
    throw;
  }
  // With no valid record there is nothing to correct.
  if (!impl_->last_replayed_valid) return;
  // The update moved the buffer out of its vertex or index state: bind it
  // again at the next replay.
  for (NativeDrawStream& stream : impl_->last_replayed.bindings.streams) {
    // Only the entries naming this buffer are emptied: with it bound to streams 0 and 2, stream 1
    // keeps its record.
    if (stream.buffer == &buffer) stream = NativeDrawStream{};
  }
  if (impl_->last_replayed.bindings.index.buffer == &buffer) impl_->last_replayed.bindings.index = {};
}

// Earlier packets are flushed before the query begins, so their draws are not counted in it. While
// open_queries is not empty, CaptureDraw replays a draw at once instead of queueing it, and both
// TryAppend and TryFold refuse.
void NativeParallelRecorder::BeginQuery(NativeBackendQuery& query) {
  std::lock_guard lock(mutex_);
  impl_->FlushForPassThrough();
  impl_->open_queries.push_back(&query);
  impl_->recorders[0]->BeginQuery(query);
}

void NativeParallelRecorder::EndQuery(NativeBackendQuery& query) {
  std::lock_guard lock(mutex_);
  impl_->FlushForPassThrough();
  impl_->recorders[0]->EndQuery(query);
  // Removed only after recorder 0 has ended the query. If the query was begun more than once, all
  // its entries go together.
  std::erase(impl_->open_queries, &query);
}

void NativeParallelRecorder::WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) {
  std::lock_guard lock(mutex_);
  impl_->WriteTimestamp(timestamps, index);
}

void NativeParallelRecorder::ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                                               std::uint32_t count) {
  std::lock_guard lock(mutex_);
  impl_->ResolveTimestamps(timestamps, first, count);
}

void NativeParallelRecorder::PushState() {
  std::lock_guard lock(mutex_);
  impl_->PushState();
}
void NativeParallelRecorder::PopState() {
  std::lock_guard lock(mutex_);
  impl_->PopState();
}

// The lock ends with this call, so commands recorded through the returned reference are not
// covered by mutex_, and the captured state does not learn of them. RestoreAfterRawPass is the
// counterpart to call afterwards.
NativeBackendRecorder& NativeParallelRecorder::Underlying() {
  std::lock_guard lock(mutex_);
  return impl_->PassThrough().Underlying();
}

void NativeParallelRecorder::RestoreAfterRawPass() {
  std::lock_guard lock(mutex_);
  // Cleared before the restore call, so that even if that throws, the next replay does not take
  // bindings from before the raw pass as still set.
  impl_->last_replayed_valid = false;
  impl_->recorders[0]->RestoreAfterRawPass();
}

}  // namespace qel::native

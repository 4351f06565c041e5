#pragma once

// The recorder handed out when geometry workers are configured: it captures
// draws as self-contained packets and replays them later on the device
// recorders, on the producing thread (recorder 0) or spread over 1 to 32
// worker threads (recorders 1..N). Portable: it sees only the back-end
// interface, so it is tested with recorders that log what they receive.

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

// Slot limits of the device recorders' root signature, per stage (0 Vertex,
// 1 Pixel, 2 Compute). Capture refuses a binding outside them with the
// device recorder's own message, so a bad call fails at the call instead of
// at a replay on a worker, where it would end the frame for good. The
// defaults are the packet's own arrays (no further limit).
struct NativeDrawPacketLimits {
  // 0 for a stage: the stage takes no constants.
  std::array<std::uint32_t, 3> constant_slots{14, 14, 14};
  std::array<std::uint32_t, 3> texture_slots{16, 16, 16};
  std::array<std::uint32_t, 3> sampler_slots{16, 16, 16};
};

// Vertex constants 0-1, pixel constant 0, pixel textures and samplers 0-7,
// no compute stage.
NativeDrawPacketLimits NativeD3D12RootSignatureLimits();

struct NativeParallelRecorderConfig {
  // Element 0 is the producer's recorder, element w + 1 worker w's.
  std::vector<NativeBackendRecorder*> recorders;
  // Submits the device frame; reopens a new one when the argument is true.
  std::function<void(bool reopen)> flush;
  std::uint32_t worker_minimum = 32;
  NativeDrawPacketLimits limits;
  // Told once when a failure becomes the stored exception, so the owner can
  // treat its frames as lost; may be empty.
  std::function<void(std::exception_ptr)> failure_stored;
};

// Places constant images in the intern table; equality is decided on bytes.
std::uint64_t HashConstantBytes(NativeByteSpan bytes);

// Thread safety: capture runs on the producing thread only (the back end
// hands this recorder out as its only one); the workers it starts see only
// packets handed to them. It takes no lock while capturing.
class NativeParallelRecorder final : public NativeBackendRecorder {
 public:
  // The producing thread; starts the workers.
  explicit NativeParallelRecorder(NativeParallelRecorderConfig config);
  ~NativeParallelRecorder() override;
  NativeParallelRecorder(const NativeParallelRecorder&) = delete;
  NativeParallelRecorder& operator=(const NativeParallelRecorder&) = delete;

  // The back end's BeginFrame. Producing thread; no lock.
  void Reset();
  // The back end's Submit calls Flush(false). Producing thread; waits for
  // the workers' replay.
  void Flush(bool reopen);
  // A resource is being destroyed: no binding may name it any more.
  void Forget(NativeBackendBuffer& buffer);
  void Forget(NativeBackendTexture& texture);
  void Forget(NativeBackendRenderTarget& target);
  // The same by address, when only the destroyed object's address is known
  // (a destructor callback): every buffer, texture and target binding at that
  // address is dropped. The address must be that of the interface object.
  // Producing thread; takes no lock, so a destructor callback on another
  // thread must not run while the producer captures.
  void Forget(const void* object);
  // The recorder's 16 counters; all other fields are 0. Producing thread.
  NativeBackendStatistics Statistics() const;
  // Producing thread, outside a flush; joins the workers.
  void StopWorkers();

  // The interface's operations: producing thread; no lock.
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
  NativeBackendRecorder& Underlying() override;
  void RestoreAfterRawPass() override;

  struct Impl;

 private:
  // Taken by every operation: a resource destroyed on another thread is
  // forgotten (Forget) while the producer records. Recursive, because a
  // flush may destroy a resource on the producer's own thread.
  mutable std::recursive_mutex mutex_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel::native

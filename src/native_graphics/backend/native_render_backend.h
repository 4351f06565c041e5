#pragma once

// The one interface through which the renderer creates GPU objects and
// records GPU work, so the same callers run on Direct3D 12 or Direct3D 11.
//
// Formats are DXGI format numbers, resource states Direct3D 12 state bits and
// shared objects NT handles, all carried as plain integers and pointers: this
// header includes no Direct3D header, so portable code and its tests see the
// interface alone. Forwarding wrappers rely on the order of the virtual
// operations; keep it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel::native {

// An NT handle of a shared texture or fence (a Windows HANDLE).
using NativeSharedHandle = void*;
// A window handle (a Windows HWND).
using NativeWindowHandle = void*;

using NativeByteSpan = std::span<const std::uint8_t>;
using NativeWritableByteSpan = std::span<std::uint8_t>;

enum class NativeShaderStage : std::uint32_t {
  Vertex = 0,
  Pixel = 1,
  Compute = 2,
};

enum class NativeBackendTopology : std::uint32_t {
  TriangleList = 0,
  TriangleStrip = 1,
  LineList = 2,
  PointList = 3,
};

enum class NativeBackendQueryKind : std::uint32_t {
  Occlusion = 0,
  Timestamp = 1,
  TimestampDomain = 2,
};

struct NativeBackendBufferDesc {
  std::uint64_t size = 0;
  bool vertex = false;
  bool index = false;
  bool constant = false;
  bool dynamic = false;
};

struct NativeBackendTextureDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 1;
  std::uint32_t array_layers = 1;
  bool cube = false;
  std::uint32_t format = 0;
  std::uint32_t sample_count = 1;
  bool render_target = false;
  bool depth = false;
  bool sampled = false;
  bool compute_writable = false;
  float clear_depth = 1.0f;
};

struct NativeBackendInputElement {
  const char* semantic_name = nullptr;
  std::uint32_t semantic_index = 0;
  std::uint32_t format = 0;
  std::uint32_t input_slot = 0;
  std::uint32_t aligned_byte_offset = 0;
  // 0 per-vertex, 1 per-instance, as the Direct3D input slot class.
  std::uint32_t input_slot_class = 0;
  std::uint32_t instance_step_rate = 0;
};

// Guest render-state words in the guest's own encoding.
struct NativeGuestRenderState {
  std::uint32_t blend_control = 0;
  std::uint32_t depth_control = 0;
  std::uint32_t raster_control = 0;
  std::uint32_t alpha_control = 0;
  std::uint32_t color_write_mask = 0;
  std::uint32_t scissor_enable = 0;
};

inline constexpr std::uint32_t kNativeMaxRenderTargets = 8;

struct NativeBackendPipelineDesc {
  NativeByteSpan vertex_shader;
  NativeByteSpan pixel_shader;
  std::uint64_t vertex_shader_key = 0;
  std::uint64_t pixel_shader_key = 0;
  std::span<const NativeBackendInputElement> input_layout;
  std::uint64_t input_layout_key = 0;
  // blend, depth, raster, alpha, colour write mask, scissor enable
  std::array<std::uint32_t, 6> render_state{};
  std::uint32_t topology = 0;
  std::uint32_t render_target_count = 0;
  std::array<std::uint32_t, kNativeMaxRenderTargets> render_target_formats{};
  std::uint32_t depth_format = 0;
  std::uint32_t sample_count = 1;
};

struct NativeSamplerDesc {
  std::uint32_t min_filter = 0;  // 0 point, 1 linear, 2 anisotropic
  std::uint32_t mag_filter = 0;
  std::uint32_t mip_filter = 0;
  std::uint32_t address_u = 0;  // 0 wrap, 1 mirror, 2 clamp, 3 border, 4 mirror once
  std::uint32_t address_v = 0;
  std::uint32_t address_w = 0;
  float mip_lod_bias = 0.0f;
  float min_lod = 0.0f;
  float max_lod = 0.0f;
  std::uint32_t max_anisotropy = 0;  // 0 is taken as 16
  std::array<float, 4> border_color{};
};

struct NativeBackendViewport {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float min_depth = 0.0f;
  float max_depth = 1.0f;
};

// Right and bottom are exclusive.
struct NativeBackendScissor {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// Constant bytes a recorder may upload once per frame and reuse: it stores
// the frame and GPU address of its upload here. Callers create the block with
// both fields 0 and otherwise leave them alone.
struct NativeConstantBlock {
  std::vector<std::uint8_t> bytes;
  std::uint64_t upload_frame = 0;
  std::uint64_t upload_address = 0;
};

struct NativeBackendStatistics {
  std::uint64_t frames = 0;
  std::uint64_t draws = 0;
  std::uint64_t batches = 0;
  std::uint64_t worker_mask = 0;
  std::uint64_t recording_cpu_ns = 0;
  std::uint64_t wait_ns = 0;
  std::uint64_t serial_draws = 0;
  std::uint64_t serial_flushes = 0;
  std::uint64_t instancing_groups = 0;
  std::uint64_t folded_draws = 0;
  std::uint64_t appended_draws = 0;
  std::uint64_t constants_reused = 0;
  std::uint64_t constant_snapshot_bytes = 0;
  std::uint64_t constant_images_interned = 0;
  std::uint64_t constant_interned_bytes = 0;
  std::uint64_t streamed_jobs = 0;
  std::uint64_t constant_uploads = 0;
  std::uint64_t constant_upload_reuses = 0;
  std::uint32_t max_concurrent = 0;
  std::uint64_t upload_stalls = 0;
  std::uint64_t descriptor_stalls = 0;
  std::uint64_t pipelines = 0;
  std::uint64_t pipeline_hits = 0;
  std::uint64_t pipeline_misses = 0;
  std::uint64_t sampler_tables = 0;
  std::uint64_t sampler_table_hits = 0;
  std::uint64_t sampler_table_misses = 0;
  std::uint64_t sampler_table_evictions = 0;
  std::uint64_t retiring = 0;
  std::uint64_t frame_waits = 0;
  std::uint64_t frame_wait_ns = 0;
  std::uint64_t buffers = 0;
  std::uint64_t buffer_bytes = 0;
  std::uint64_t textures = 0;
  std::uint64_t texture_bytes = 0;
  std::uint64_t buffers_committed = 0;
  std::uint64_t buffers_placed = 0;
  std::uint64_t buffer_pool_heaps = 0;
  std::uint64_t buffer_pool_heap_bytes = 0;
  std::uint64_t pipelines_prebuilt = 0;
  std::uint64_t pipeline_content_hits = 0;
  std::uint64_t pipeline_waits = 0;
  std::uint64_t pipeline_wait_ns = 0;
  std::uint64_t manifest_entries = 0;
  std::uint64_t pipeline_prebuild_ns = 0;
  std::uint64_t pipelines_queued = 0;
  std::uint64_t sampler_tables_prewarmed = 0;
};

struct NativeBackendDisplayStatistics {
  std::int32_t statistics_status = 0;
  std::int32_t last_present_status = 0;
  std::uint32_t present_count = 0;
  std::uint32_t present_refresh_count = 0;
  std::uint32_t sync_refresh_count = 0;
  std::uint32_t last_present_count = 0;
  std::int64_t sync_qpc = 0;
  bool available = false;
};

class NativeBackendTexture {
 public:
  virtual ~NativeBackendTexture() = default;
  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
};

class NativeBackendRenderTarget {
 public:
  virtual ~NativeBackendRenderTarget() = default;
  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
  // The target's sampled texture; null unless created with `sampled`.
  virtual NativeBackendTexture* Texture() = 0;
};

class NativeBackendBuffer {
 public:
  virtual ~NativeBackendBuffer() = default;
  virtual std::uint64_t Size() const = 0;
};

class NativeBackendQuery {
 public:
  virtual ~NativeBackendQuery() = default;
};

class NativeBackendTimestamps {
 public:
  virtual ~NativeBackendTimestamps() = default;
  virtual std::uint32_t Count() const = 0;
};

class NativeBackendPipeline {
 public:
  virtual ~NativeBackendPipeline() = default;
  // Draws with this pipeline need a constant blend factor.
  virtual bool UsesBlendFactor() const = 0;

  // Fills the description summary and its hash (64-bit FNV-1a over 96
  // bytes of keys, state words, topology and target formats).
  void SetDescription(const NativeBackendPipelineDesc& desc);

  // Recording hints, set by the draw-recording code after creation.
  NativeBackendPipeline* instanced_variant = nullptr;
  std::uint32_t patch_slot = 0;
  std::uint32_t patch_offset = 0;
  bool append_batching = false;
  bool append_batching_known = false;

  // Description summary; description_hash 0 = not yet filled.
  std::uint64_t vertex_shader_key = 0;
  std::uint64_t pixel_shader_key = 0;
  std::uint64_t input_layout_key = 0;
  std::uint64_t description_hash = 0;
  std::array<std::uint32_t, 6> render_state{};
  std::uint32_t render_target_count = 0;
  std::uint32_t first_render_target_format = 0;
  std::uint32_t depth_format = 0;
  std::uint32_t sample_count = 0;
  std::uint32_t topology = 0;

  // Slots the two shaders bind (bit n = slot n), filled once by Direct3D 12.
  bool slot_masks_valid = false;
  std::uint32_t vertex_constant_mask = 0;
  std::uint32_t pixel_constant_mask = 0;
  std::uint32_t pixel_texture_mask = 0;
  std::uint32_t pixel_sampler_mask = 0;
};

// The description hash alone, as SetDescription computes it.
std::uint64_t NativePipelineDescriptionHash(const NativeBackendPipelineDesc& desc);

class NativeBackendSampler {
 public:
  virtual ~NativeBackendSampler() = default;
};

class NativeBackendCompletion {
 public:
  virtual ~NativeBackendCompletion() = default;
  // The GPU finished the work submitted before the completion was created.
  virtual bool IsComplete() = 0;
};

class NativeBackendSharedSurface {
 public:
  virtual ~NativeBackendSharedSurface() = default;
  virtual NativeSharedHandle TextureHandle() const = 0;
  virtual NativeSharedHandle FenceHandle() const = 0;
  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
  virtual std::uint32_t Format() const = 0;
  // Last value SignalSharedSurface signalled; 0 before the first.
  virtual std::uint64_t FenceValue() const = 0;
};

// Thread safety: every operation runs on the one thread that drives this
// recorder at the time, which serialises its calls (the producer, holding
// the bridge mutex around scene recording; a geometry worker during a
// replay of the draw-packet recorder). A recorder takes no lock of its own.
class NativeBackendRecorder {
 public:
  virtual ~NativeBackendRecorder() = default;
  // State: the recorder's thread; no lock.
  virtual void SetPipeline(NativeBackendPipeline& pipeline) = 0;
  // Hints for the draw-packet recorder; device recorders ignore them.
  virtual void SetConstantPatching(bool enabled, std::uint32_t parameter) = 0;
  virtual void SetPatchHint(bool hint) = 0;
  virtual void SetVertexBuffer(std::uint32_t slot, NativeBackendBuffer& buffer, std::uint32_t stride,
                               std::uint32_t offset) = 0;
  virtual void SetIndexBuffer(NativeBackendBuffer& buffer, bool indices32, std::uint32_t offset) = 0;
  virtual void SetTransientVertices(std::uint32_t slot, NativeByteSpan bytes, std::uint32_t stride) = 0;
  // May take the vector's storage; the caller's vector is then unspecified.
  virtual void SetTransientVerticesVector(std::uint32_t slot, std::vector<std::uint8_t>& bytes,
                                          std::uint32_t stride);
  virtual void SetTopology(NativeBackendTopology topology) = 0;
  virtual void SetBlendFactor(float red, float green, float blue, float alpha) = 0;
  virtual void SetConstants(NativeShaderStage stage, std::uint32_t slot, NativeByteSpan bytes) = 0;
  virtual void SetConstantBlock(NativeShaderStage stage, std::uint32_t slot, NativeConstantBlock& block);
  virtual void SetTextures(NativeShaderStage stage, std::uint32_t slot, NativeBackendTexture* texture) = 0;
  virtual void SetSamplers(NativeShaderStage stage, std::uint32_t slot, NativeBackendSampler* sampler) = 0;
  // Null colour entries are skipped; at most the first eight others bind.
  virtual void SetRenderTargets(std::span<NativeBackendRenderTarget* const> colors,
                                NativeBackendRenderTarget* depth) = 0;
  virtual void SetViewport(const NativeBackendViewport& viewport) = 0;
  virtual void SetScissor(const NativeBackendScissor& scissor, bool enabled) = 0;
  // Clears, draws, copies and resolves: the recorder's thread; no lock.
  virtual void ClearColor(NativeBackendRenderTarget& target, const std::array<float, 4>& color) = 0;
  virtual void ClearDepthStencil(NativeBackendRenderTarget& target, bool clear_depth, bool clear_stencil,
                                 float depth, std::uint8_t stencil) = 0;
  virtual void Draw(std::uint32_t vertex_count, std::uint32_t first_vertex) = 0;
  virtual void DrawIndexed(std::uint32_t index_count, std::uint32_t first_index, std::int32_t base_vertex) = 0;
  virtual void DrawIndexedInstanced(std::uint32_t index_count, std::uint32_t instance_count,
                                    std::uint32_t first_index, std::int32_t base_vertex,
                                    std::uint32_t first_instance) = 0;
  virtual void CopyTexture(NativeBackendTexture& destination, NativeBackendTexture& source) = 0;
  virtual void ReleaseTexture(NativeBackendTexture& texture) = 0;
  virtual void ResolveTarget(NativeBackendTexture& destination, NativeBackendRenderTarget& source) = 0;
  virtual void ResolveTexture(NativeBackendTexture& destination, NativeBackendRenderTarget& source) = 0;
  // Uploads, queries and timestamps: the recorder's thread; no lock (the
  // device's upload rings guard their own bookkeeping).
  virtual void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) = 0;
  virtual void UpdateTexture(NativeBackendTexture& texture, NativeByteSpan bytes) = 0;
  virtual void BeginQuery(NativeBackendQuery& query) = 0;
  virtual void EndQuery(NativeBackendQuery& query) = 0;
  virtual void WriteTimestamp(NativeBackendTimestamps& timestamps, std::uint32_t index) = 0;
  virtual void ResolveTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                                 std::uint32_t count) = 0;
  // Bound-state stack: the recorder's thread; no lock.
  virtual void PushState() = 0;
  virtual void PopState() = 0;
  // The recorder that really records; wrappers return the wrapped one.
  virtual NativeBackendRecorder& Underlying();
  virtual void RestoreAfterRawPass() = 0;
};

// Forwards every operation to the recorder set with SetTarget.
class NativeBackendRecorderTap : public NativeBackendRecorder {
 public:
  // The thread that drives the tapped recorder, between its operations.
  virtual void SetTarget(NativeBackendRecorder* target) = 0;
};

// The Direct3D 12 escape hatch (backend/d3d12/native_d3d12_raw_access.h).
class NativeD3D12RawAccess;

// Thread safety: a back end is driven by one thread at a time, which
// serialises its calls (the renderer's producer holds the bridge mutex; a
// window host's back end is driven by the UI thread). The back end takes no
// lock for them; the exceptions are marked.
class NativeRenderBackend {
 public:
  virtual ~NativeRenderBackend() = default;
  // Any thread; constant.
  virtual std::string_view Name() const = 0;
  // Resources, queries and timestamps: the driving thread; no lock. Their
  // objects may be destroyed on any thread.
  virtual std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                            NativeByteSpan initial) = 0;
  virtual std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc& desc,
                                                              NativeByteSpan initial) = 0;
  virtual std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc& desc) = 0;
  virtual bool SupportsSampleCount(std::uint32_t format, std::uint32_t sample_count) = 0;
  virtual std::unique_ptr<NativeBackendQuery> CreateQuery(NativeBackendQueryKind kind) = 0;
  virtual bool ReadQuery(NativeBackendQuery& query, NativeWritableByteSpan result) = 0;
  virtual std::uint64_t TimestampFrequency();
  virtual std::unique_ptr<NativeBackendTimestamps> CreateTimestamps(std::uint32_t count);
  virtual bool ReadTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                              std::span<std::uint64_t> values);
  // Owned and cached by the back end for its whole life. The driving
  // thread; the pipeline cache takes its own lock.
  virtual NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) = 0;
  virtual NativeBackendSampler* CreateSampler(const NativeSamplerDesc& desc) = 0;
  // Frame: the driving thread; no lock. With HasParallelRecorders,
  // different recorders may then be filled from different threads.
  virtual NativeBackendRecorder& Recorder(std::uint32_t index) = 0;
  virtual std::uint32_t RecorderCount() const = 0;
  virtual bool HasParallelRecorders() const = 0;
  virtual void BeginFrame() = 0;
  virtual void Submit() = 0;
  virtual std::shared_ptr<NativeBackendCompletion> CreateCompletion();
  // Read-backs and reports: the driving thread, outside a frame; no lock.
  virtual std::vector<std::uint8_t> ReadRenderTarget(const NativeBackendRenderTarget& target) = 0;
  virtual NativeBackendStatistics Statistics();
  virtual std::string PipelineCacheReport();
  virtual std::vector<std::uint8_t> ReadTexture(const NativeBackendTexture& texture) = 0;
  virtual std::vector<std::string> ValidationMessages() = 0;
  // Window: the driving thread (a host's UI thread); no lock.
  virtual void AttachWindow(NativeWindowHandle window, std::uint32_t width, std::uint32_t height) = 0;
  virtual NativeBackendRenderTarget* BackBuffer() = 0;
  virtual void Present(std::uint8_t sync_interval) = 0;
  // Any thread, also while the driving thread presents (a host's ticker);
  // takes the present-slot waiter's mutex, never while waiting.
  virtual bool WaitForPresentSlot(std::uint32_t timeout_ms);
  // The driving thread; no lock.
  virtual NativeBackendDisplayStatistics DisplayStatistics();
  // Sharing across devices: the driving thread; ordered by the fences only.
  virtual std::unique_ptr<NativeBackendTexture> OpenSharedTexture(NativeSharedHandle handle,
                                                                  const NativeBackendTextureDesc& desc) = 0;
  virtual bool ImportSharedFence(NativeSharedHandle handle, std::uint64_t value) = 0;
  virtual std::unique_ptr<NativeBackendSharedSurface> CreateSharedSurface(const NativeBackendTextureDesc& desc) = 0;
  virtual std::uint64_t SignalSharedSurface(NativeBackendSharedSurface& surface) = 0;
  // The driving thread; no lock.
  virtual NativeD3D12RawAccess* RawAccess();
  // Shutdown: waits until the GPU has finished the work already submitted,
  // also while a frame is open (its lists are never submitted). False when
  // the timeout passed first. The driving thread; no lock.
  virtual bool WaitForSubmittedWork(std::uint32_t timeout_ms);

  // Installed by the full-frame shadow capture; back ends never read it.
  NativeBackendRecorderTap* recorder_tap = nullptr;
};

// A back end created by name (the registry's factories).
using NativeBackendFactory = std::unique_ptr<NativeRenderBackend> (*)();

}  // namespace qel::native

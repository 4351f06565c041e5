#pragma once

// The Direct3D 12 back end: the device object and everything around it
// (root signature, pipeline cache, CPU descriptor heaps, device recorders,
// buffer pool, caches of pipelines and samplers, pending initial uploads),
// with the frame cycle that tracks resource states across recorders.

#include "native_graphics/backend/d3d12/native_d3d12_buffer_pool.h"
#include "native_graphics/backend/d3d12/native_d3d12_descriptors.h"
#include "native_graphics/backend/d3d12/native_d3d12_device.h"
#include "native_graphics/backend/d3d12/native_d3d12_frame_cycle.h"
#include "native_graphics/backend/d3d12/native_d3d12_options.h"
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache.h"
#include "native_graphics/backend/d3d12/native_d3d12_raw_access.h"
#include "native_graphics/backend/d3d12/native_d3d12_resources.h"
#include "native_graphics/backend/d3d12/native_d3d12_sharing.h"
#include "native_graphics/backend/d3d12/native_d3d12_swap_chain.h"
#include "native_graphics/backend/native_completion_pool.h"
#include "native_graphics/backend/native_render_backend.h"

#include <windows.h>
#include <d3d12.h>
#include <wrl/client.h>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel::native {

class D3D12Completion;

// Process-wide settings read whenever options are filled.
void SetNativeUploadMegabytes(std::int32_t megabytes);
void SetNativeD3D12DebugLayer(bool enabled);
void SetNativeD3D12PipelineCacheDirectory(std::filesystem::path directory);

// The scene back end; "geometry worker limit is 32" above 32 workers.
std::unique_ptr<NativeRenderBackend> CreateNativeD3D12Backend(bool warp, std::uint32_t geometry_workers);
// Registers "d3d12" and "d3d12-warp" once.
void RegisterD3D12Backends();

// The options CreateNativeD3D12Backend and the registry start from.
NativeD3D12Options NativeD3D12SceneOptions(bool warp, std::uint32_t geometry_workers);
NativeD3D12Options NativeD3D12RegistryOptions(bool warp);

// The device recorder; defined with the recorder, so only the entry points
// above (library qel_d3d12_backend_entry) need the recorder linked in.
std::unique_ptr<D3D12RecorderBase> CreateD3D12Recorder(D3D12Backend& backend, std::uint32_t index);
// The draw-packet recorder that back ends with geometry workers use; set at
// start-up. Without it such a back end fails with "the draw-packet recorder
// is not available".
void SetNativeD3D12ParallelRecorderFactory(D3D12ParallelRecorderFactory factory);

struct D3D12BackendParts {
  D3D12RecorderFactory recorder;
  // Needed only with geometry workers.
  D3D12ParallelRecorderFactory parallel_recorder;
};

class D3D12Backend final : public NativeRenderBackend, public NativeD3D12RawAccess {
 public:
  D3D12Backend(NativeD3D12Options options, D3D12BackendParts parts);
  ~D3D12Backend() override;
  D3D12Backend(const D3D12Backend&) = delete;
  D3D12Backend& operator=(const D3D12Backend&) = delete;

  // NativeRenderBackend
  std::string_view Name() const override { return "d3d12"; }
  std::unique_ptr<NativeBackendBuffer> CreateBuffer(const NativeBackendBufferDesc& desc,
                                                    NativeByteSpan initial) override;
  std::unique_ptr<NativeBackendTexture> CreateTexture(const NativeBackendTextureDesc& desc,
                                                      NativeByteSpan initial) override;
  std::unique_ptr<NativeBackendRenderTarget> CreateRenderTarget(const NativeBackendTextureDesc& desc) override;
  bool SupportsSampleCount(std::uint32_t format, std::uint32_t sample_count) override;
  std::unique_ptr<NativeBackendQuery> CreateQuery(NativeBackendQueryKind kind) override;
  bool ReadQuery(NativeBackendQuery& query, NativeWritableByteSpan result) override;
  std::uint64_t TimestampFrequency() override;
  std::unique_ptr<NativeBackendTimestamps> CreateTimestamps(std::uint32_t count) override;
  bool ReadTimestamps(NativeBackendTimestamps& timestamps, std::uint32_t first,
                      std::span<std::uint64_t> values) override;
  NativeBackendPipeline* CreatePipeline(const NativeBackendPipelineDesc& desc) override;
  NativeBackendSampler* CreateSampler(const NativeSamplerDesc& desc) override;
  NativeBackendRecorder& Recorder(std::uint32_t index) override;
  std::uint32_t RecorderCount() const override;
  bool HasParallelRecorders() const override;
  void BeginFrame() override;
  void Submit() override;
  std::shared_ptr<NativeBackendCompletion> CreateCompletion() override;
  std::vector<std::uint8_t> ReadRenderTarget(const NativeBackendRenderTarget& target) override;
  NativeBackendStatistics Statistics() override;
  std::string PipelineCacheReport() override;
  std::vector<std::uint8_t> ReadTexture(const NativeBackendTexture& texture) override;
  std::vector<std::string> ValidationMessages() override { return device_->ValidationMessages(); }
  void AttachWindow(NativeWindowHandle window, std::uint32_t width, std::uint32_t height) override;
  NativeBackendRenderTarget* BackBuffer() override;
  void Present(std::uint8_t sync_interval) override;
  bool WaitForPresentSlot(std::uint32_t timeout_ms) override;
  NativeBackendDisplayStatistics DisplayStatistics() override;
  std::unique_ptr<NativeBackendTexture> OpenSharedTexture(NativeSharedHandle handle,
                                                          const NativeBackendTextureDesc& desc) override;
  bool ImportSharedFence(NativeSharedHandle handle, std::uint64_t value) override;
  std::unique_ptr<NativeBackendSharedSurface> CreateSharedSurface(const NativeBackendTextureDesc& desc) override;
  std::uint64_t SignalSharedSurface(NativeBackendSharedSurface& surface) override;
  NativeD3D12RawAccess* RawAccess() override { return this; }
  bool WaitForSubmittedWork(std::uint32_t timeout_ms) override;

  // NativeD3D12RawAccess
  ID3D12Device* Device() override { return device_->Device(); }
  ID3D12CommandQueue* Queue() override { return device_->Queue(); }
  ID3D12Resource* RenderTargetResource(NativeBackendRenderTarget& target) override;
  ID3D12Resource* TextureResource(NativeBackendTexture& texture) override;
  void RecordRaw(NativeBackendRecorder& recorder, std::span<const NativeD3D12RawUse> uses,
                 const std::function<void(NativeD3D12RawPass&)>& pass) override;

  // For the recorder, the swap chain, sharing and raw passes.
  NativeD3D12Device& DeviceObject() { return *device_; }
  ID3D12RootSignature* RootSignature() const { return root_signature_.Get(); }
  bool FrameOpen() const { return frame_open_; }
  std::uint32_t DeviceRecorderCount() const { return static_cast<std::uint32_t>(recorders_.size()); }
  // Device recorder i (not the draw-packet recorder); throws past the count.
  D3D12RecorderBase& DeviceRecorder(std::uint32_t index);
  D3D12SharedDescriptorHeap& ViewHeap() { return *view_heap_; }
  D3D12SharedDescriptorHeap& RenderTargetHeap() { return *rtv_heap_; }
  D3D12SharedDescriptorHeap& DepthStencilHeap() { return *dsv_heap_; }
  // Makes the CPU view heap on first use.
  D3D12_CPU_DESCRIPTOR_HANDLE NullTextureDescriptor() { return view_heap_->Reserved(); }
  D3D12SwapChain& SwapChain() { return *swap_chain_; }
  D3D12Sharing& Sharing() { return *sharing_; }
  NativeD3D12PipelineCache& PipelineCache() { return *pipeline_cache_; }
  const NativeD3D12Options& Options() const { return options_; }
  // Rethrows an exception a worker or a destruction callback stored.
  void RethrowStoredFailure() const;
  // Stores the first failure of a worker or callback (any thread).
  void StoreFailure(std::exception_ptr failure);
  std::size_t PendingBufferUploads() const { return pending_buffers_.size(); }
  std::size_t PendingTextureUploads() const { return pending_textures_.size(); }

 private:
  struct PendingBufferUpload {
    std::weak_ptr<char> liveness;
    // Held here so a buffer released on another thread meanwhile cannot
    // leave the upload with a dangling object.
    Microsoft::WRL::ComPtr<ID3D12Resource> resource;
    std::shared_ptr<std::uint32_t> state;
    std::vector<std::uint8_t> bytes;
  };
  struct PendingTextureUpload {
    std::weak_ptr<char> liveness;
    Microsoft::WRL::ComPtr<ID3D12Resource> resource;
    std::shared_ptr<std::uint32_t> state;
    std::vector<std::uint8_t> bytes;
  };
  // What the resource-destroyed callback reaches; it outlives a disarm.
  struct DestroyedHook {
    std::mutex mutex;
    D3D12ParallelRecorder* parallel = nullptr;
    D3D12Backend* backend = nullptr;
  };

  void Construct(D3D12BackendParts& parts);
  void BeginFrameBody();
  void SubmitBody();
  void ApplyPendingUploads();
  void PersistPipelines(bool snapshot);
  void PacePipelineSnapshots();
  void OnFlush(bool reopen);
  void RequireFrameClosed(const char* message) const;
  std::vector<std::uint8_t> ReadSubresourceZero(ID3D12Resource* resource, const TrackedResource& tracked);
  std::unique_ptr<D3D12Buffer> CreateBufferResource(const NativeBackendBufferDesc& desc, bool pooled);
  // The completion fence's next value, signalled on the queue.
  std::uint64_t SignalCompletionFence();

  NativeD3D12Options options_;
  std::unique_ptr<NativeD3D12Device> device_;
  std::uint64_t submits_ = 0;
  std::uint64_t submits_at_snapshot_ = 0;
  std::uint64_t built_on_demand_at_snapshot_ = 0;
  std::unique_ptr<NativeD3D12BufferPool> buffer_pool_;
  Microsoft::WRL::ComPtr<ID3D12Fence> completion_fence_;
  std::uint64_t completion_value_ = 0;
  NativeCompletionPool<D3D12Completion> completion_pool_;
  Microsoft::WRL::ComPtr<ID3D12RootSignature> root_signature_;
  std::unique_ptr<NativeD3D12PipelineCache> pipeline_cache_;
  std::uint64_t pipeline_map_hits_ = 0;
  std::uint64_t buffers_ = 0;
  std::uint64_t buffer_bytes_ = 0;
  std::uint64_t textures_ = 0;
  std::uint64_t texture_bytes_ = 0;
  std::uint64_t buffers_committed_ = 0;
  std::unique_ptr<D3D12SharedDescriptorHeap> view_heap_;
  std::unique_ptr<D3D12SharedDescriptorHeap> rtv_heap_;
  std::unique_ptr<D3D12SharedDescriptorHeap> dsv_heap_;
  std::vector<std::unique_ptr<D3D12RecorderBase>> recorders_;
  std::map<std::array<std::uint8_t, 100>, std::unique_ptr<D3D12Pipeline>> pipelines_;
  std::unique_ptr<D3D12Sharing> sharing_;
  std::unique_ptr<D3D12SwapChain> swap_chain_;
  std::vector<PendingTextureUpload> pending_textures_;
  std::vector<PendingBufferUpload> pending_buffers_;
  std::map<std::array<std::uint8_t, sizeof(D3D12_SAMPLER_DESC)>, std::unique_ptr<D3D12Sampler>> samplers_;
  bool frame_open_ = false;
  mutable std::mutex failure_mutex_;
  std::exception_ptr failure_;
  std::uint64_t sampler_tables_at_persist_ = 0;
  std::shared_ptr<DestroyedHook> destroyed_hook_;
  std::unique_ptr<D3D12ParallelRecorder> parallel_;
};

}  // namespace qel::native

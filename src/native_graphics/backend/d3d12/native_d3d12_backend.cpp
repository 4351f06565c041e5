/*
 * Fills the option sets for Direct3D 12 back ends, builds the back end from them, tears it down,
 * and reports its counters. The process-wide settings and the parallel recorder factory are read
 * while options are filled or a back end is constructed, so a later change leaves existing back
 * ends alone. Construct creates the device first and the optional parallel recorder last, because
 * each later part uses earlier ones; the destructor undoes this in an explicit order after waiting
 * for the GPU. In between, Recorder hands out recorders only while a frame is open, and window and
 * sharing calls go straight to the swap chain and sharing objects.
 */
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"

#include "native_graphics/backend/d3d12/native_d3d12_check.h"
#include "native_graphics/backend/d3d12/native_d3d12_pipeline_cache_d3d12.h"
#include "native_graphics/backend/d3d12/native_d3d12_root_signature.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace qel::native {

namespace {

constexpr std::uint32_t kGeometryWorkerLimit = 32;
constexpr std::uint64_t kMebibyte = 1024ull * 1024;

// Zero or a negative value selects the 16 MiB default in StoredUploadBytes.
std::int32_t g_upload_megabytes = 0;
bool g_debug_layer = false;

// Function-local statics are constructed on first call, so the setters work even during static
// initialization of another translation unit.
std::mutex& PipelineDirectoryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path& PipelineDirectory() {
  static std::filesystem::path directory;
  return directory;
}

std::mutex& ParallelFactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

D3D12ParallelRecorderFactory& ParallelFactory() {
  static D3D12ParallelRecorderFactory factory;
  return factory;
}

// Widens before multiplying, because 4096 MiB is 4294967296 bytes and no longer fits 32 bits. A
// setting of 64 gives 67108864 bytes; 0 or -5 gives 16777216.
std::uint64_t StoredUploadBytes() {
  return g_upload_megabytes > 0 ? static_cast<std::uint64_t>(g_upload_megabytes) * kMebibyte : 16 * kMebibyte;
}

// With a null resource Direct3D cannot infer the view's format or dimension, so the description
// must be complete. Shaders that read through such a view get zeros.
void WriteNullTextureView(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE descriptor) {
  D3D12_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  view.Texture2D.MipLevels = 1;
  device->CreateShaderResourceView(nullptr, &view, descriptor);
}

// Runs both when scene options are filled and in the D3D12Backend constructor, so options
// assembled by hand meet the same limit: 32 passes, 33 throws.
void CheckWorkers(std::uint32_t workers) {
  if (workers > kGeometryWorkerLimit) throw std::runtime_error("geometry worker limit is 32");
}

}  // namespace

void SetNativeUploadMegabytes(std::int32_t megabytes) { g_upload_megabytes = megabytes; }
void SetNativeD3D12DebugLayer(bool enabled) { g_debug_layer = enabled; }

void SetNativeD3D12PipelineCacheDirectory(std::filesystem::path directory) {
  std::lock_guard lock(PipelineDirectoryMutex());
  PipelineDirectory() = std::move(directory);
}

// Installing an empty factory is accepted here; the error comes later, when a back end with
// workers is constructed without a recorder factory of its own.
void SetNativeD3D12ParallelRecorderFactory(D3D12ParallelRecorderFactory factory) {
  std::lock_guard lock(ParallelFactoryMutex());
  ParallelFactory() = std::move(factory);
}

NativeD3D12Options NativeD3D12SceneOptions(bool warp, std::uint32_t geometry_workers) {
  CheckWorkers(geometry_workers);
  NativeD3D12Options options;
  options.warp = warp;
  // The software adapter turns the debug layer on regardless of the process-wide switch.
  options.debug_layer = g_debug_layer || warp;
  options.frames_in_flight = 3;
  options.upload_bytes = StoredUploadBytes();
  // One block of 65536 descriptors per worker plus one for the producer, capped at 16 blocks: 0
  // workers give 65536, 4 give 327680, and 15 or more give 1048576.
  options.view_descriptors = 65536u * (std::min<std::uint32_t>(geometry_workers, 15) + 1);
  options.sampler_table_width = 8;
  options.sampler_tables = 256;
  // Only a starting value: with workers, the D3D12Backend constructor replaces it with the worker
  // count plus one.
  options.recorders = 1;
  options.geometry_workers = geometry_workers;
  options.worker_packet_minimum = 32;
  options.buffer_pool_heap_bytes = 64 * kMebibyte;
  options.buffer_pool_max_buffer_bytes = 8 * kMebibyte;
  options.buffer_pool_pinned_heaps = 1;
  {
    std::lock_guard lock(PipelineDirectoryMutex());
    // Without a directory the manifest path keeps its default. The two file names keep software
    // and hardware adapters from overwriting each other's manifest.
    if (!PipelineDirectory().empty()) {
      options.pipeline_manifest_path =
          (PipelineDirectory() / (warp ? L"d3d12_pipelines_warp.bin" : L"d3d12_pipelines.bin")).wstring();
    }
  }
  options.pipeline_prebuild_threads = 2;
  return options;
}

// Unlike the scene options, these leave the manifest path unset, use no workers and therefore no
// parallel recorder, and keep a smaller buffer pool with no pinned heap.
NativeD3D12Options NativeD3D12RegistryOptions(bool warp) {
  NativeD3D12Options options;
  options.warp = warp;
  options.debug_layer = warp || g_debug_layer;
  options.frames_in_flight = 3;
  options.upload_bytes = StoredUploadBytes();
  options.view_descriptors = 65536;
  options.sampler_table_width = 8;
  options.sampler_tables = 256;
  options.recorders = 1;
  options.geometry_workers = 0;
  options.worker_packet_minimum = 32;
  options.buffer_pool_heap_bytes = 16 * kMebibyte;
  options.buffer_pool_max_buffer_bytes = 8 * kMebibyte;
  options.buffer_pool_pinned_heaps = 0;
  options.pipeline_prebuild_threads = 2;
  return options;
}

D3D12Backend::D3D12Backend(NativeD3D12Options options, D3D12BackendParts parts) : options_(std::move(options)) {
  CheckWorkers(options_.geometry_workers);
  // Four workers need five device recorders. This must precede Construct, which creates the device
  // from options_ and then asks it for the recorder count.
  if (options_.geometry_workers > 0) options_.recorders = options_.geometry_workers + 1;
  // Members are destroyed in reverse order if a step throws.
  Construct(parts);
}

void D3D12Backend::Construct(D3D12BackendParts& parts) {
  // Checked before the device exists, so a missing factory fails early. The factory is copied
  // under the lock, and the copy in parts is the one called at the end of Construct.
  if (options_.geometry_workers > 0 && !parts.parallel_recorder) {
    std::lock_guard lock(ParallelFactoryMutex());
    parts.parallel_recorder = ParallelFactory();
    if (!parts.parallel_recorder) throw std::runtime_error("the draw-packet recorder is not available");
  }
  device_ = std::make_unique<NativeD3D12Device>(options_);
  ID3D12Device* device = device_->Device();
  root_signature_ = CreateNativeRootSignature(device);

  NativeD3D12PipelineCacheOptions cache_options;
  cache_options.manifest_path = std::filesystem::path(options_.pipeline_manifest_path);
  cache_options.adapter_vendor_id = device_->VendorId();
  cache_options.adapter_device_id = device_->DeviceId();
  cache_options.adapter_subsystem_id = device_->SubsystemId();
  cache_options.adapter_revision = device_->Revision();
  cache_options.driver_version = device_->DriverVersion();
  cache_options.prebuild_threads = options_.pipeline_prebuild_threads;
  cache_options.retention_generations = 32;
  cache_options.max_manifest_entries = 4096;
  const std::vector<std::uint8_t> serialized = SerializeNativeRootSignature();
  pipeline_cache_ = CreateNativeD3D12PipelineCache(device, root_signature_.Get(), serialized, cache_options);

  // Its first descriptor is the null texture view.
  view_heap_ = std::make_unique<D3D12SharedDescriptorHeap>(device, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4096,
                                                           &WriteNullTextureView);
  rtv_heap_ = std::make_unique<D3D12SharedDescriptorHeap>(device, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 256);
  dsv_heap_ = std::make_unique<D3D12SharedDescriptorHeap>(device, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 64);

  // Both receive the back end while it is still being built: device, pipeline cache and descriptor
  // heaps are ready, but recorders_ is still empty and must not be used from their constructors.
  sharing_ = std::make_unique<D3D12Sharing>(*this);
  swap_chain_ = std::make_unique<D3D12SwapChain>(*this);

  // The position in recorders_ equals the index given to the factory, which DeviceRecorder and
  // Recorder rely on for lookup.
  for (std::uint32_t i = 0; i < device_->RecorderCount(); ++i) recorders_.push_back(parts.recorder(*this, i));

  // Setting either size to zero disables pooling; buffer_pool_ then stays null, and its users must
  // test for that.
  if (options_.buffer_pool_heap_bytes != 0 && options_.buffer_pool_max_buffer_bytes != 0) {
    buffer_pool_ = std::make_unique<NativeD3D12BufferPool>(device, options_.buffer_pool_heap_bytes,
                                                           options_.buffer_pool_max_buffer_bytes,
                                                           options_.buffer_pool_pinned_heaps);
  }

  NativeD3D12SamplerCache& samplers = device_->SamplerCache();
  // Recreates the sampler tables the pipeline cache loaded, before any frame asks for them. The
  // records are raw bytes, so they are copied into properly typed descriptions instead of being
  // cast; each must hold a whole D3D12_SAMPLER_DESC.
  for (const NativeSamplerTableRecords& table : pipeline_cache_->LoadedSamplerTables()) {
    std::vector<D3D12_SAMPLER_DESC> descs(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) std::memcpy(&descs[i], table[i].data(), sizeof(D3D12_SAMPLER_DESC));
    samplers.Prewarm(descs.data(), static_cast<std::uint32_t>(descs.size()));
  }
  // Taken after prewarming, so tables that came from the manifest are already part of the
  // baseline.
  sampler_tables_at_persist_ = samplers.Counters().tables_in_use;

  // The recorders get a raw pointer, so view_heap_ must outlive them; the destructor clears
  // recorders_ first.
  for (auto& recorder : recorders_) recorder->SetNullTextureHeap(view_heap_.get());

  if (options_.geometry_workers > 0) {
    // The parallel recorder gets raw pointers to the device recorders and callbacks that capture
    // this. It must therefore be destroyed before recorders_, and recorders_ must not change while
    // it lives.
    std::vector<D3D12RecorderBase*> list;
    for (auto& recorder : recorders_) list.push_back(recorder.get());
    // A stored worker failure must make the back end refuse its frames.
    parallel_ = parts.parallel_recorder(
        list, [this](bool reopen) { OnFlush(reopen); }, options_.worker_packet_minimum,
        [this](std::exception_ptr failure) { StoreFailure(std::move(failure)); });
    destroyed_hook_ = std::make_shared<DestroyedHook>();
    destroyed_hook_->parallel = parallel_.get();
    destroyed_hook_->backend = this;
    // The hook stays installed until the device dies; teardown disarms it
    // under its lock, so a resource dying on another thread never races it.
    device_->SetResourceDestroyedCallback([hook = destroyed_hook_](const void* object) {
      // Held until Forget returns, so the destructor cannot disarm the hook and destroy the
      // parallel recorder in the middle of a call. The null test comes first because backend may
      // only be touched while the hook is armed.
      std::lock_guard lock(hook->mutex);
      if (hook->parallel == nullptr) return;
      {
        // The inner scope drops failure_mutex_ before Forget runs, so it is not held when
        // StoreFailure is called below. Once a failure is stored, later notifications are ignored.
        std::lock_guard failure_lock(hook->backend->failure_mutex_);
        if (hook->backend->failure_) return;
      }
      // Notifications come from destructors such as D3D12Buffer's, where an escaping exception
      // would terminate the process. It is stored instead, and Recorder rethrows it.
      try {
        hook->parallel->Forget(object);
      } catch (...) {
        hook->backend->StoreFailure(std::current_exception());
      }
    });
  }
}

// Every step that may throw has its own try block, so one failure neither escapes the destructor
// nor skips the steps after it.
D3D12Backend::~D3D12Backend() {
  try {
    // Must run while the pipeline cache and the device are still alive.
    PersistPipelines(false);
  } catch (...) {
  }
  // Taking the lock waits for a notification already in progress; later ones see null and return.
  // The hook exists only with geometry workers.
  if (destroyed_hook_) {
    std::lock_guard lock(destroyed_hook_->mutex);
    destroyed_hook_->parallel = nullptr;
  }
  // Submits the open frame while the recorders still exist, so that the idle wait below covers its
  // work too.
  if (frame_open_) {
    try {
      SubmitBody();
    } catch (...) {
    }
  }
  parallel_.reset();
  try {
    swap_chain_->CloseWaitHandle();
    sharing_->CloseFenceHandle();
  } catch (...) {
  }
  try {
    // Direct3D 12 does not keep resources alive for commands the GPU is still running, so nothing
    // those commands use may be released before this wait.
    device_->WaitIdle();
  } catch (...) {
  }
  failure_ = nullptr;
  // The order is deliberate: users go before what they use. Recorders go before the view heap they
  // point to, and the device goes last. Resetting buffer_pool_ drops only this back end's share of
  // the pool state; pooled buffers still alive hold their own.
  pipelines_.clear();
  pending_textures_.clear();
  pending_buffers_.clear();
  swap_chain_.reset();
  sharing_.reset();
  samplers_.clear();
  recorders_.clear();
  dsv_heap_.reset();
  rtv_heap_.reset();
  view_heap_.reset();
  pipeline_cache_.reset();
  buffer_pool_.reset();
  completion_fence_.Reset();
  root_signature_.Reset();
  device_.reset();
}

// Ignores whether a frame is open or a parallel recorder exists; an index past the end throws
// std::out_of_range.
D3D12RecorderBase& D3D12Backend::DeviceRecorder(std::uint32_t index) { return *recorders_.at(index); }

NativeBackendRecorder& D3D12Backend::Recorder(std::uint32_t index) {
  // A stored worker failure takes precedence over the frame and index checks, so the caller sees
  // the original cause.
  RethrowStoredFailure();
  if (!frame_open_) throw std::runtime_error("the D3D12 backend has no frame open; call BeginFrame first");
  // With workers, callers get the one draw-packet recorder, and the device recorders beneath it
  // are reachable only through DeviceRecorder.
  if (parallel_) {
    if (index != 0) throw std::runtime_error("the draw-packet recorder is owned by one producer");
    return parallel_->Recorder();
  }
  if (index >= recorders_.size()) {
    throw std::runtime_error(
        fmt::format("recorder {} does not exist; this backend has {}", index, recorders_.size()));
  }
  return *recorders_[index];
}

// Counts what Recorder accepts, not device recorders: four workers mean five device recorders, yet
// this returns 1.
std::uint32_t D3D12Backend::RecorderCount() const {
  return parallel_ ? 1 : static_cast<std::uint32_t>(recorders_.size());
}

// False with geometry workers even though several device recorders exist, since the caller may
// then record through index 0 only.
bool D3D12Backend::HasParallelRecorders() const { return recorders_.size() > 1 && !parallel_; }

NativeBackendStatistics D3D12Backend::Statistics() {
  NativeBackendStatistics s;
  s.frames = device_->FramesSubmitted();
  s.upload_stalls = device_->UploadWaits();
  s.descriptor_stalls = device_->DescriptorWaits();
  s.frame_waits = device_->FrameWaits();
  s.frame_wait_ns = device_->FrameWaitNanoseconds();
  s.retiring = device_->Retiring();
  if (parallel_) {
    parallel_->FillStatistics(s);
    // Runs after FillStatistics so that the device recorders' counts add to whatever it wrote.
    for (const auto& recorder : recorders_) {
      s.constant_uploads += recorder->ConstantUploads();
      s.constant_upload_reuses += recorder->ConstantUploadReuses();
    }
  }
  const NativeD3D12PipelineCacheStatistics cache = pipeline_cache_->Statistics();
  s.pipelines = cache.entries;
  // Adds the back end's own hits to those of the cache: 90 and 10 are reported as 100.
  s.pipeline_hits = pipeline_map_hits_ + cache.request_hits;
  s.pipeline_misses = cache.built_on_demand;
  s.pipelines_prebuilt = cache.prebuilt;
  s.pipeline_content_hits = cache.ready_hits;
  s.pipeline_waits = cache.waits;
  s.pipeline_wait_ns = cache.wait_ns;
  s.manifest_entries = cache.loaded_entries;
  s.pipeline_prebuild_ns = cache.prebuild_ns;
  s.pipelines_queued = cache.pending;
  const NativeSamplerCacheCounters samplers = device_->SamplerCache().Counters();
  s.sampler_tables = samplers.tables_in_use;
  s.sampler_table_hits = samplers.hits;
  s.sampler_table_misses = samplers.tables_created;
  s.sampler_table_evictions = samplers.evictions;
  s.sampler_tables_prewarmed = samplers.tables_prewarmed;
  s.buffers = buffers_;
  s.buffer_bytes = buffer_bytes_;
  s.textures = textures_;
  s.texture_bytes = texture_bytes_;
  s.buffers_committed = buffers_committed_;
  // Without a pool, the placed-buffer and heap fields keep their defaults.
  if (buffer_pool_) {
    const NativeD3D12BufferPoolStatistics pool = buffer_pool_->Statistics();
    s.buffers_placed = pool.allocations;
    s.buffer_pool_heaps = pool.live_heaps;
    s.buffer_pool_heap_bytes = pool.heap_bytes;
  }
  return s;
}

std::string D3D12Backend::PipelineCacheReport() {
  const std::uint64_t prewarmed = device_->SamplerCache().Counters().tables_prewarmed;
  std::string line = pipeline_cache_->ReportText(prewarmed);
  if (buffer_pool_) {
    const NativeD3D12BufferPoolStatistics pool = buffer_pool_->Statistics();
    // heap_mb is in whole MiB, rounded down.
    line += fmt::format(", buffer_pool placed={} live={} heaps={} heap_mb={} refused={}", pool.allocations,
                        pool.live_allocations, pool.live_heaps, pool.heap_bytes / kMebibyte, pool.failed_allocations);
  }
  return line;
}

// ---- slots of the swap chain and of sharing ----

void D3D12Backend::AttachWindow(NativeWindowHandle window, std::uint32_t width, std::uint32_t height) {
  // swap_chain_ and sharing_ are set once in Construct and live until the destructor, so the
  // forwarding methods need no null test.
  swap_chain_->AttachWindow(window, width, height);
}
NativeBackendRenderTarget* D3D12Backend::BackBuffer() { return swap_chain_->BackBuffer(); }
void D3D12Backend::Present(std::uint8_t sync_interval) { swap_chain_->Present(sync_interval); }
bool D3D12Backend::WaitForPresentSlot(std::uint32_t timeout_ms) { return swap_chain_->WaitForPresentSlot(timeout_ms); }
NativeBackendDisplayStatistics D3D12Backend::DisplayStatistics() { return swap_chain_->DisplayStatistics(); }

std::unique_ptr<NativeBackendTexture> D3D12Backend::OpenSharedTexture(NativeSharedHandle handle,
                                                                      const NativeBackendTextureDesc& desc) {
  return sharing_->OpenSharedTexture(handle, desc);
}
bool D3D12Backend::ImportSharedFence(NativeSharedHandle handle, std::uint64_t value) {
  return sharing_->ImportSharedFence(handle, value);
}
std::unique_ptr<NativeBackendSharedSurface> D3D12Backend::CreateSharedSurface(const NativeBackendTextureDesc& desc) {
  return sharing_->CreateSharedSurface(desc);
}
std::uint64_t D3D12Backend::SignalSharedSurface(NativeBackendSharedSurface& surface) {
  return sharing_->SignalSharedSurface(surface);
}
ID3D12Resource* D3D12Backend::RenderTargetResource(NativeBackendRenderTarget& target) {
  return sharing_->RenderTargetResource(target);
}
ID3D12Resource* D3D12Backend::TextureResource(NativeBackendTexture& texture) {
  return sharing_->TextureResource(texture);
}
void D3D12Backend::RecordRaw(NativeBackendRecorder& recorder, std::span<const NativeD3D12RawUse> uses,
                             const std::function<void(NativeD3D12RawPass&)>& pass) {
  sharing_->RecordRaw(recorder, uses, pass);
}

}  // namespace qel::native

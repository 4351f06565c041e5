/*
 * Turns recorder requests into submitted scene frames and hands finished frames to the window. The
 * Bridge holds the state shared by the steps: the open-frame flag, the request count, the acquired
 * slot and its surface. A publication has two halves: PublishSceneSharedLocked records a copy and
 * sets publish_pending, then SubmitSceneFrameLocked submits that copy and only afterwards signals
 * and queues the surface. Either half can run early, because SceneRecorderLocked submits a full
 * frame before it opens the next. A back end that adopts the renderer's D3D11 device skips the
 * slots and goes through the installed hand-off.
 */
#include "native_graphics/native_scene_backend.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "input_latency/input_latency.h"
#include "kuv/logging.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "native_graphics/native_bridge_devices.h"
#include "native_graphics/native_bridge_startup.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/shaders/native_shader_cache.h"

namespace qel::native {
namespace {

std::shared_ptr<spdlog::logger> Core() { return kuv::GetLogger("core"); }

// Rethrows the exception being handled to recover its text, so it may be called only from inside a
// catch block. With no active exception the bare throw would end the process.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// Steady time, unaffected by wall-clock changes, so it can serve both for the slot deadline and
// for measuring the wait.
std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The mutex guards the replaceable source, which one thread may set while another prints
// statistics.
struct CompileTotalsSource {
  std::mutex mutex;
  std::function<NativeShaderCompileTotals()> source;
};

CompileTotalsSource& CompileTotals() {
  static CompileTotalsSource totals;
  return totals;
}

// An installed source is called with the mutex still held, so it must not call
// SetNativeShaderCompileTotalsSource, which takes the same non-recursive mutex.
NativeShaderCompileTotals ReadCompileTotals() {
  CompileTotalsSource& totals = CompileTotals();
  std::lock_guard lock(totals.mutex);
  if (totals.source) return totals.source();
  const NativeShaderCacheStats stats = ReadNativeShaderCacheStats();
  NativeShaderCompileTotals shaders;
  shaders.compiled = stats.compiled;
  // Milliseconds to whole nanoseconds: 1.5 ms becomes 1,500,000, and any fraction of a nanosecond
  // is dropped.
  shaders.compile_ns = static_cast<std::uint64_t>(stats.compile_ms * 1'000'000.0);
  shaders.memory_hits = stats.memory_hits;
  shaders.disk_hits = stats.disk_hits;
  shaders.waits = stats.waits;
  shaders.disk_stores = stats.disk_stores;
  shaders.disk_rejects = stats.disk_rejects;
  return shaders;
}

void LogValidation(NativeRenderBackend& backend, const char* prefix) {
  for (const std::string& message : backend.ValidationMessages()) Core()->warn("{}{}", prefix, message);
}

// Clamping comes before the unsigned cast, so -4 gives 0 rather than a huge count, and 100 gives
// 32.
std::uint32_t GeometryWorkers() {
  return static_cast<std::uint32_t>(std::clamp(FLAGS_qel_native_geometry_workers_storage_(), 0, 32));
}

// The hook is empty in a build without D3D11 support. That case throws here, because calling an
// empty std::function would give a less useful error.
std::unique_ptr<NativeRenderBackend> AdoptBridgeDevice(Bridge& bridge, const NativeBridgeDevices& devices) {
  if (!devices.adopt_d3d11_backend) throw std::runtime_error("this build has no D3D11 device to adopt");
  return devices.adopt_d3d11_backend(bridge);
}

// The two D3D12 names are built through the installed hook so that the WARP choice and the worker
// count can be passed. Other names go to the back-end registry, and the caller checks the result
// for null.
std::unique_ptr<NativeRenderBackend> CreateSceneBackend(Bridge& bridge, const NativeBridgeDevices& devices) {
  const std::string& name = bridge.scene_backend_name;
  if (name == "d3d11") return AdoptBridgeDevice(bridge, devices);
  if (name == "d3d12" || name == "d3d12-warp") {
    if (!devices.create_d3d12_backend) throw std::runtime_error("this build has no D3D12 back end");
    return devices.create_d3d12_backend(name == "d3d12-warp", GeometryWorkers());
  }
  return CreateNativeRenderBackend(name);
}

void LogSceneStatistics(Bridge& bridge, NativeRenderBackend& backend, std::uint64_t operations) {
  const NativeBackendStatistics s = backend.Statistics();
  const std::shared_ptr<spdlog::logger> core = Core();
  core->info(
      "Native geometry workers: draws={}, batches={}, worker_mask={:#x}, max_concurrent={}, recording_cpu_ms={}, "
      "wait_ms={}, serial_draws={}, serial_flushes={} (serial draws were replayed on the producer thread because a "
      "flush found fewer packets than the worker minimum)",
      s.draws, s.batches, s.worker_mask, s.max_concurrent, s.recording_cpu_ns / 1000000, s.wait_ns / 1000000,
      s.serial_draws, s.serial_flushes);
  core->info(
      "Native world instancing: groups={}, folded_draws={} (consecutive queued draws with identical "
      "non-world state)",
      s.instancing_groups, s.folded_draws);
  core->info(
      "Native transient batching: appended_draws={} (UI/immediate list draws recorded as the continuation "
      "of the identical-state draw before them)",
      s.appended_draws);
  core->info(
      "Native world constants: reused={}, snapshot_bytes={} (full immutable constant images copied by the "
      "producer)",
      s.constants_reused, s.constant_snapshot_bytes);
  core->info(
      "Native constant images: interned={}, interned_bytes={}, uploads={}, upload_reuses={}, streamed_jobs={} "
      "(binds of an image the frame already held and the bytes not copied; images staged once per submission and "
      "binds of a staged image; worker ranges handed over before their flush)",
      s.constant_images_interned, s.constant_interned_bytes, s.constant_uploads, s.constant_upload_reuses,
      s.streamed_jobs);
  // Guards the division when no wait was counted. Otherwise 5 waits totalling 10,000,000 ns
  // average 2,000,000 ns, printed as 2000us.
  const std::uint64_t average_wait_us = s.frame_waits == 0 ? 0 : s.frame_wait_ns / s.frame_waits / 1000;
  core->info(
      "Native scene backend spend: frames={}, splits={}, operations_last_frame={}, upload_stalls={}, "
      "descriptor_stalls={}, pipelines={} (hits={}, misses={}), sampler_tables={} (hits={}, misses={}, "
      "evictions={}), retiring={}, frame_waits={} averaging {}us",
      bridge.frames_begun, bridge.frame_splits, operations, s.upload_stalls, s.descriptor_stalls, s.pipelines,
      s.pipeline_hits, s.pipeline_misses, s.sampler_tables, s.sampler_table_hits, s.sampler_table_misses,
      s.sampler_table_evictions, s.retiring, s.frame_waits, average_wait_us);
  const NativeShaderCompileTotals shaders = ReadCompileTotals();
  // Units are converted for reading: nanoseconds divided by 1e6 give milliseconds, and shifting
  // bytes right by 20 turns 268,435,456 into 256 MB.
  core->info(
      "Native first-use caches: pipelines prebuilt={} ({:.1f} ms) queued={} misses={} content_hits={} waits={} "
      "({}us) manifest_entries={}; sampler_tables_prewarmed={}; buffers committed={} placed={} heaps={} ({} MB); "
      "shaders compiled={} ({:.1f} ms) memory_hits={} disk_hits={} waits={} disk_stores={} disk_rejects={}",
      s.pipelines_prebuilt, static_cast<double>(s.pipeline_prebuild_ns) / 1e6, s.pipelines_queued, s.pipeline_misses,
      s.pipeline_content_hits, s.pipeline_waits, s.pipeline_wait_ns / 1000, s.manifest_entries,
      s.sampler_tables_prewarmed, s.buffers_committed, s.buffers_placed, s.buffer_pool_heaps,
      s.buffer_pool_heap_bytes >> 20, shaders.compiled, static_cast<double>(shaders.compile_ns) / 1e6,
      shaders.memory_hits, shaders.disk_hits, shaders.waits, shaders.disk_stores, shaders.disk_rejects);
  // Reached only on frames that the caller chose for statistics. 6000 is a multiple of the
  // caller's 600, so every tenth periodic print can add this report.
  if (bridge.frames_begun % 6000 == 0) {
    const std::string report = backend.PipelineCacheReport();
    if (!report.empty()) core->info("Native scene caches: {}", report);
  }
}

// Runs after a successful Submit, when the copy into the surface is already on its way to the GPU.
// The pending flag is cleared first, so an exception below does not make the next submission
// publish this frame again.
void PublishSubmittedFrameLocked(Bridge& bridge, NativeRenderBackend& backend) {
  bridge.publish_pending = false;
  if (!bridge.current_surface) throw std::logic_error("a scene publication has no shared surface");
  NativeBackendSharedSurface& surface = *bridge.current_surface;
  // The signal follows the submission that carries the copy and comes before the fence value is
  // read into the frame below.
  backend.SignalSharedSurface(surface);
  ++bridge.published_frames;
  bridge.published_gamma = bridge.captured_gamma;

  NativeBackendPublishedFrame frame;
  frame.texture_handle = surface.TextureHandle();
  frame.fence_handle = surface.FenceHandle();
  frame.fence_value = surface.FenceValue();
  // The counter was raised above, so this is the frame's own number, the same one
  // SubmitSceneFrameLocked passes to MarkSubmit.
  frame.sequence = bridge.published_frames;
  frame.generation = bridge.published_generation;
  frame.width = surface.Width();
  frame.height = surface.Height();
  frame.format = surface.Format();
  frame.gamma = bridge.published_gamma;
  // An empty slot here is an internal error: value() throws.
  bridge.presentation_queue.Queue(bridge.acquired_slot.value(), frame,
                                  std::shared_ptr<NativeBackendSharedSurface>(bridge.current_surface));
  // The slot now belongs to the queued frame. Clearing it makes the next publication acquire a
  // slot instead of copying into this surface.
  bridge.acquired_slot.reset();

  // Direct3D 11 consumers take the frame from the hand-off; the option is
  // read again here, not the bridge's copy.
  const NativeBridgeDevices devices = InstalledNativeBridgeDevices();
  if (!devices.publish_shared_frame || FLAGS_qel_native_scene_backend_storage_().Get() == "d3d12") return;
  const NativeSharedSceneFrame shared{frame.texture_handle, frame.fence_handle, frame.fence_value,
                                      frame.width,          frame.height,       frame.format};
  // The gamma pointer is null when none was captured. An empty result means there is no snapshot
  // copy to wait for.
  const std::optional<NativeSharedFenceWait> wait = devices.publish_shared_frame(
      bridge, shared, bridge.publish_kind, bridge.captured_gamma ? &*bridge.captured_gamma : nullptr);
  if (!wait) return;
  // The surface may be reused only after the hand-off's snapshot copy.
  if (!backend.ImportSharedFence(wait->fence_handle, wait->fence_value)) {
    throw std::runtime_error("scene backend cannot wait for presentation snapshot copy");
  }
}

// Opens a new shared surface for the acquired slot; false when the back end
// cannot share, which latches publication off.
bool ReplaceSlotSurfaceLocked(Bridge& bridge, NativeRenderBackend& backend, std::size_t slot, std::uint32_t width,
                              std::uint32_t height, std::uint32_t format) {
  // One mip, one layer and one sample: the surface receives either a plain texture copy or the
  // resolved target.
  NativeBackendTextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.mip_levels = 1;
  desc.array_layers = 1;
  desc.format = format;
  desc.sample_count = 1;
  std::unique_ptr<NativeBackendSharedSurface> surface = backend.CreateSharedSurface(desc);
  // The copy is recorded into the surface opened on its own back end.
  std::unique_ptr<NativeBackendTexture> texture =
      surface ? backend.OpenSharedTexture(surface->TextureHandle(), desc) : nullptr;
  // Nothing in the slot has changed yet, so a failure keeps its old contents. A surface that was
  // created but could not be opened is released on return, and the latch makes later publications
  // return at once.
  if (!surface || !texture) {
    bridge.sharing_unavailable = true;
    Core()->warn(
        "Native scene frame sharing: the {} backend cannot create a shared surface, so its frames cannot reach "
        "the window",
        backend.Name());
    return false;
  }
  // The slot drops its previous surface here. A frame queued earlier was given its own shared
  // pointer, so replacing the slot's entry does not take the surface away from it.
  bridge.slot_surfaces[slot] = std::move(surface);
  bridge.slot_textures[slot] = std::move(texture);
  bridge.current_surface = bridge.slot_surfaces[slot];
  bridge.current_surface_texture = bridge.slot_textures[slot];
  // Each replacement takes a new generation, which travels with the frame. If the counter stands
  // at 7, this slot becomes 8 while the other slots keep their numbers.
  bridge.slot_generations[slot] = ++bridge.surface_generation;
  bridge.shared_width = width;
  bridge.shared_height = height;
  Core()->info(
      "Native scene frame sharing: {}x{} format={} on the {} backend; the window opens this rather than a copy "
      "through system memory",
      width, height, format, backend.Name());
  return true;
}

}  // namespace

void ApplyNativeBackendOptions() {
  ApplyNativeCacheDirectory();
  const NativeBridgeDevices devices = InstalledNativeBridgeDevices();
  if (devices.set_d3d12_debug_layer) devices.set_d3d12_debug_layer(FLAGS_qel_native_d3d12_debug_layer_storage_());
  if (devices.set_upload_megabytes) {
    // Raises small settings to the floor: 8 becomes 16, while 64 stays 64.
    devices.set_upload_megabytes(std::max<std::int32_t>(FLAGS_qel_native_upload_megabytes_storage_(), 16));
  }
  if (devices.register_d3d12_backends) devices.register_d3d12_backends();
}

NativeRenderBackend& EnsureSceneBackendLocked(Bridge& bridge) {
  // Checked before the existing back end is returned, so a late caller gets an error after
  // shutdown even if the pointer is still set.
  if (bridge.shut_down) throw std::runtime_error("the scene's resources were asked for after the renderer shut down");
  if (bridge.scene_backend) return *bridge.scene_backend;
  if (bridge.scene_backend_name.empty()) {
    throw std::runtime_error("the scene's resources were asked for but --qel_native_scene_backend is empty");
  }
  if (!bridge.device_ready.load(std::memory_order_acquire)) {
    throw std::runtime_error("the scene's resources were asked for before the renderer had a device");
  }
  const NativeBridgeDevices devices = InstalledNativeBridgeDevices();
  // Registration and options come before creation, because a back end looked up by name must be
  // registered by then and reads its settings as it is built.
  if (devices.register_d3d11_backends) devices.register_d3d11_backends();
  ApplyNativeBackendOptions();
  std::unique_ptr<NativeRenderBackend> created = CreateSceneBackend(bridge, devices);
  // The result is tested while still in a local, so the bridge never stores a null back end.
  if (!created) throw std::runtime_error("native scene backend '" + bridge.scene_backend_name + "' was not created");
  bridge.scene_backend = std::move(created);

  NativeRenderBackend& backend = *bridge.scene_backend;
  // Only selects the wording of the log line; the device itself was chosen in CreateSceneBackend.
  const bool own_device = bridge.scene_backend_name == "d3d11";
  Core()->info("Native scene backend ready: name={}; selected by --qel_native_scene_backend={}. {}", backend.Name(),
               bridge.scene_backend_name,
               own_device ? "This renderer's own device, so ported and unported draw paths share the same resources."
                          : "A separate device: every draw path that samples a scene resource must already be "
                            "ported, or it will have nothing to bind.");
  const std::string report = backend.PipelineCacheReport();
  if (!report.empty()) Core()->info("Native scene caches: {}", report);
  LogValidation(backend, "Native scene backend validation: ");
  return backend;
}

// Unlike the scene version, a shut-down renderer, an empty name or a missing device gives null
// rather than an exception. Once built, the back end is returned without reading the option again,
// so a later change of name has no effect.
NativeRenderBackend* EnsureBackendLocked(Bridge& bridge) {
  if (bridge.shut_down) return nullptr;
  if (bridge.draw_backend) return bridge.draw_backend.get();
  const std::string name = FLAGS_qel_native_backend_storage_().Get();
  if (name.empty() || !bridge.device_ready.load(std::memory_order_acquire)) return nullptr;
  const NativeBridgeDevices devices = InstalledNativeBridgeDevices();
  if (devices.register_d3d11_backends) devices.register_d3d11_backends();
  ApplyNativeBackendOptions();
  std::unique_ptr<NativeRenderBackend> created;
  try {
    // Only d3d11 adopts the bridge's device. Other names, the D3D12 ones included, are resolved
    // through the registry that was filled just above.
    created = name == "d3d11" ? AdoptBridgeDevice(bridge, devices) : CreateNativeRenderBackend(name);
    if (!created) throw std::runtime_error("the backend factory returned nothing");
  } catch (...) {
    Core()->error("Native render backend: --qel_native_backend={} was refused: {}. Available: {}", name,
                  CurrentExceptionText(), JoinNativeBackendNames(RegisteredNativeRenderBackends()));
    throw;
  }
  bridge.draw_backend = std::move(created);
  NativeRenderBackend& backend = *bridge.draw_backend;
  Core()->info(
      "Native render backend ready: name={}, recorders={}, parallel_recording={}; selected by "
      "--qel_native_backend={}. {}",
      backend.Name(), backend.RecorderCount(), backend.HasParallelRecorders(), name,
      name == "d3d11" ? "Sharing this renderer's own device, so ported and unported paths draw into the same targets."
                      : "On its own device, so it cannot share targets with the paths that still draw through "
                        "D3D11 directly.");
  LogValidation(backend, "Native render backend validation: ");
  return &backend;
}

NativeRenderBackend* NativeDrawBackend() {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  return EnsureBackendLocked(bridge);
}

NativeBackendRecorder& SceneRecorderLocked(Bridge& bridge) {
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
  const std::int32_t limit = FLAGS_qel_native_frame_operations_storage_();
  // With a limit of 3, requests one to three share a frame; the fourth finds the count at 3,
  // submits, and becomes request one of a new frame. Zero or a negative limit turns splitting off,
  // and testing that first keeps a negative value out of the unsigned cast.
  if (bridge.frame_open && limit > 0 && bridge.frame_operations >= static_cast<std::uint64_t>(limit)) {
    ++bridge.frame_splits;
    SubmitSceneFrameLocked(bridge);
  }
  if (bridge.frame_open) {
    ++bridge.frame_operations;
  } else {
    // The flag is set only after BeginFrame returns, so if it throws the frame still counts as
    // closed and the next request tries again.
    backend.BeginFrame();
    bridge.frame_open = true;
    ++bridge.frames_begun;
    // Starts at one because the request that opened the frame counts too.
    bridge.frame_operations = 1;
  }
  NativeBackendRecorder& recorder = backend.Recorder(0);
  if (NativeBackendRecorderTap* tap = backend.recorder_tap) {
    // The tap is aimed again on each request, so its target is the recorder just fetched.
    tap->SetTarget(&recorder);
    return *tap;
  }
  return recorder;
}

void SubmitSceneFrameLocked(Bridge& bridge) {
  if (!bridge.frame_open) return;
  const std::uint64_t operations = bridge.frame_operations;
  // Cleared before Submit, so a failed submission also leaves the frame closed and the next
  // request begins a fresh one.
  bridge.frame_open = false;
  // The next command list starts with nothing bound.
  ++bridge.bound_state_epoch;
  NativeRenderBackend& backend = *bridge.scene_backend;
  try {
    backend.Submit();
  } catch (...) {
    Core()->error("Native scene frame submit: {} (frame {})", CurrentExceptionText(), bridge.frames_begun);
    // With a slot held, the error is also given to the presentation queue. The pending mark is
    // then dropped, since the copy it announced was not submitted.
    if (bridge.acquired_slot) bridge.presentation_queue.Fail(std::current_exception());
    bridge.publish_pending = false;
    throw;
  }
  // Objects kept for the frame are let go only after Submit has succeeded. Swapping them into a
  // local first means their destructors run while the bridge's list is already empty, not halfway
  // through being cleared.
  std::vector<std::shared_ptr<void>> retained;
  retained.swap(bridge.frame_retained);
  retained.clear();

  // Saved now because PublishSubmittedFrameLocked clears the flag, and the latency mark below
  // still needs the answer.
  const bool publishing = bridge.publish_pending;
  if (publishing) {
    try {
      PublishSubmittedFrameLocked(bridge, backend);
    } catch (...) {
      Core()->error("Native scene frame sharing: {}", CurrentExceptionText());
      throw;
    }
  }
  // The frame that shows this submission: the one just published, else the
  // next. Direct3D 11 frames are numbered by the hand-off, which marks them.
  if (!backend.Name().starts_with("d3d11")) latency::MarkSubmit(bridge.published_frames + (publishing ? 0 : 1));
  LogValidation(backend, "Native scene backend validation: ");
  // Prints for frames 1, 2 and 3, then at 600, 1200 and so on.
  if (bridge.frames_begun < 4 || bridge.frames_begun % 600 == 0) LogSceneStatistics(bridge, backend, operations);
}

void PublishSceneSharedLocked(Bridge& bridge, const NativeSceneOutput& output, NativeFrameKind kind) {
  // Publication does not create a back end: without one, nothing has been recorded that could be
  // shown.
  if (bridge.sharing_unavailable || !bridge.scene_backend || output.target == nullptr) return;
  NativeRenderBackend& backend = *bridge.scene_backend;
  if (output.width == 0 || output.height == 0) return;
  if (backend.Name() == "d3d11") {
    // Same device and one immediate context: the hand-off copies in order.
    const NativeBridgeDevices devices = InstalledNativeBridgeDevices();
    if (devices.publish_d3d11_output) devices.publish_d3d11_output(bridge, output, kind);
    return;
  }
  // The format checked is that of the texture the copy will produce, so a target in another format
  // is accepted when its resolve texture is RGBA8.
  const std::uint32_t format = output.resolve_texture ? output.resolve_format : output.format;
  if (format != kNativeFormatRgba8Unorm) {
    throw std::runtime_error("native scene publication requires resolved RGBA8 output");
  }
  // Taken before a slot is chosen: a split here submits the frame, and with
  // it any earlier publication, so the slot chosen below is the one this
  // copy lands in.
  NativeBackendRecorder& recorder = SceneRecorderLocked(bridge);

  // The slot is held until its frame is queued. A second publication before the submission
  // therefore reuses it and copies over the first, and only one frame reaches the window.
  if (!bridge.acquired_slot) {
    const std::int64_t start = SteadyNowNs();
    // The argument is a point in steady time, ten seconds after the start, in nanoseconds.
    const std::size_t slot = bridge.presentation_queue.AcquireSlot(start + 10'000'000'000);
    if (!FLAGS_qel_native_frame_trace_storage_().Get().empty()) {
      // Relaxed order is enough for a running total that guards no other data.
      NativeFrameTracePresentationWaitNs().fetch_add(static_cast<std::uint64_t>(SteadyNowNs() - start),
                                                     std::memory_order_relaxed);
    }
    bridge.acquired_slot = slot;
    // Both pointers may be null the first time a slot is used; the check below then creates the
    // pair.
    bridge.current_surface = bridge.slot_surfaces[slot];
    bridge.current_surface_texture = bridge.slot_textures[slot];
  }
  const std::size_t slot = *bridge.acquired_slot;
  const NativeBackendSharedSurface* current = bridge.current_surface.get();
  // Size and format must all match. A surface of 1920x1080 is replaced when the output becomes
  // 1280x720, even though the smaller image would fit.
  const bool reusable = current != nullptr && bridge.current_surface_texture && current->Width() == output.width &&
                        current->Height() == output.height && current->Format() == format;
  if (!reusable && !ReplaceSlotSurfaceLocked(bridge, backend, slot, output.width, output.height, format)) return;

  // Read after the possible replacement, so the frame carries the generation of the surface it is
  // copied into.
  bridge.published_generation = bridge.slot_generations[slot];
  if (output.resolve_texture) {
    recorder.CopyTexture(*bridge.current_surface_texture, *output.resolve_texture);
  } else {
    recorder.ResolveTarget(*bridge.current_surface_texture, *output.target);
  }
  // Set only once the copy is recorded, so an exception from the recorder does not mark a frame
  // that lacks it.
  bridge.publish_pending = true;
  bridge.publish_kind = kind;
}

std::atomic<std::uint64_t>& NativeFrameTracePresentationWaitNs() {
  static std::atomic<std::uint64_t> total{0};
  return total;
}

// Passing an empty function restores the shader cache's own counters, because ReadCompileTotals
// tests the source on each read.
void SetNativeShaderCompileTotalsSource(std::function<NativeShaderCompileTotals()> source) {
  CompileTotalsSource& totals = CompileTotals();
  std::lock_guard lock(totals.mutex);
  totals.source = std::move(source);
}

}  // namespace qel::native

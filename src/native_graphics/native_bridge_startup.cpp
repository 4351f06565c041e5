#include "native_graphics/native_bridge_startup.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/backend/native_backend_registry.h"
#include "native_graphics/backend/native_bridge_user.h"
#include "native_graphics/cache/native_cache_startup.h"
#include "native_graphics/native_bridge_devices.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

std::shared_ptr<spdlog::logger> Core() { return kuv::GetLogger("core"); }

struct PrecompileStarter {
  std::mutex mutex;
  std::function<void(const std::filesystem::path&)> start;
};

PrecompileStarter& Precompile() {
  static PrecompileStarter starter;
  return starter;
}

void StartShaderPrecompile(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::function<void(const std::filesystem::path&)> start;
  {
    PrecompileStarter& starter = Precompile();
    std::lock_guard lock(starter.mutex);
    start = starter.start;
  }
  if (start) start(folder);
}

// The four combinations refused before anything is created, in order.
void RefuseContradictoryOptions() {
  NativeStartupOptions options = CurrentNativeStartupOptions();
  // The preview is refused later, once the device state exists.
  options.backend_preview = false;
  if (auto refused = RefusedNativeOptionCombination(options)) throw std::runtime_error(*refused);
}

void CreateDeviceStateLocked(Bridge& bridge) {
  const std::string scene_backend = FLAGS_qel_native_scene_backend_storage_().Get();
  bridge.scene_backend_name = scene_backend;
  if (scene_backend == "d3d11") {
    bridge.d3d11_context.reset();
    bridge.d3d11_device.reset();
    const NativeBridgeDevices devices = InstalledNativeBridgeDevices();
    if (!devices.create_d3d11_device || !devices.create_d3d11_device(bridge) || !bridge.d3d11_device) {
      bridge.d3d11_context.reset();
      bridge.d3d11_device.reset();
      throw std::runtime_error("native shader bridge: D3D11 device creation failed");
    }
    Core()->info("Native shader bridge: initialized hardware D3D11 fallback device");
    // Direct3D 11 consumers (the host surface) take frames from the hand-off.
    if (FLAGS_qel_native_publish_frames_storage_() && devices.create_frame_handoff) {
      devices.create_frame_handoff(bridge);
    }
  }
  bridge.device_ready.store(true, std::memory_order_release);
  ApplyNativeBackendOptions();
  Core()->info("Native shader bridge: initialized; scene={}, D3D11_device={}", scene_backend,
               bridge.d3d11_device != nullptr);
}

}  // namespace

void ApplyNativeCacheDirectory() {
  static std::once_flag applied;
  std::call_once(applied,
                 [] { ApplyNativeCacheDirectory(InstalledNativeBridgeDevices().set_pipeline_cache_directory); });
}

void InitializeNativeShaderBridge(Bridge& bridge, const std::filesystem::path& game_folder) {
  ApplyNativeCacheDirectory();
  Core()->info("Native render-state consumption: owned={}, audit={}", FLAGS_qel_native_owned_render_state_storage_(),
               FLAGS_qel_native_render_state_audit_storage_());
  RefuseContradictoryOptions();
  if (!NativeGateEnabled(NativeGate::kShaderBridge)) return;

  BridgeLock lock(bridge);
  bridge.game_folder = game_folder;
  StartShaderPrecompile(game_folder);
  if (bridge.device_ready.load(std::memory_order_acquire)) return;

  CreateDeviceStateLocked(bridge);
  if (const NativeBridgeDevices devices = InstalledNativeBridgeDevices();
      devices.install_host_surface_backend_factory) {
    devices.install_host_surface_backend_factory(&CreateNativeHostSurfaceBackend);
  }
  const std::string backend = FLAGS_qel_native_backend_storage_().Get();
  Core()->info(
      "Native render backend: the scene draws on {} (--qel_native_scene_backend); --qel_native_backend={} is built "
      "only when something draws through it",
      FLAGS_qel_native_scene_backend_storage_().Get(), backend.empty() ? std::string("none") : backend);
  if (FLAGS_qel_native_backend_preview_storage_() && !FLAGS_qel_native_publish_frames_storage_()) {
    throw std::runtime_error(
        "--qel_native_backend_preview needs --qel_native_publish_frames: it draws the frames the renderer "
        "publishes");
  }
  if (FLAGS_qel_native_backend_preview_storage_()) {
    const NativeBridgeDevices devices = InstalledNativeBridgeDevices();
    if (devices.register_d3d11_backends) devices.register_d3d11_backends();
    ApplyNativeBackendOptions();
    // The one open is replaced; it goes without the mutex, which its thread
    // may be waiting for.
    if (std::shared_ptr<NativeD3D12Preview> replaced = std::move(bridge.preview)) {
      lock.unlock();
      replaced.reset();
      lock.lock();
    }
    if (devices.start_backend_preview) bridge.preview = devices.start_backend_preview(backend);
  }
}

void SetNativeShaderPrecompileStarter(std::function<void(const std::filesystem::path&)> starter) {
  PrecompileStarter& precompile = Precompile();
  std::lock_guard lock(precompile.mutex);
  precompile.start = std::move(starter);
}

std::unique_ptr<NativeRenderBackend> CreateNativeHostSurfaceBackend() {
  const std::string name = FLAGS_qel_native_backend_storage_().Get();
  if (!FLAGS_qel_native_backend_present_storage_() || name.empty()) return nullptr;
  const NativeBridgeDevices devices = InstalledNativeBridgeDevices();
  if (devices.register_d3d11_backends) devices.register_d3d11_backends();
  ApplyNativeBackendOptions();
  return CreateNativeRenderBackend(name);
}

BridgeUsers::Token RegisterNativeBridgeUser(std::function<void()> stop_and_join) {
  return BridgeInstance().users.Register(std::move(stop_and_join));
}

namespace {

struct CensusReport {
  std::mutex mutex;
  NativeCoverageCensusReport report;
  std::atomic<bool> final_written{false};
};

CensusReport& Census() {
  static CensusReport census;
  return census;
}

}  // namespace

void SetNativeCoverageCensusReport(NativeCoverageCensusReport report) {
  CensusReport& census = Census();
  std::lock_guard lock(census.mutex);
  census.report = std::move(report);
}

void LogNativeCoverageCensusFinal() {
  if (!FLAGS_qel_native_coverage_census_storage_()) return;
  CensusReport& census = Census();
  NativeCoverageCensusReport report;
  {
    std::lock_guard lock(census.mutex);
    report = census.report;
  }
  if (!report) return;
  const std::vector<std::string> lines = report("final");
  if (lines.empty() || census.final_written.exchange(true)) return;
  for (const std::string& line : lines) Core()->info("{}", line);
}

namespace {

// A process that ends right after a close may still have GPU work running
// in the driver's own threads; ending under them crashed the software
// driver now and then. Nothing is submitted after the shutdown.
constexpr std::uint32_t kShutdownGpuWaitMilliseconds = 2000;

void WaitForSubmittedGpuWork(Bridge& bridge) {
  const auto start = std::chrono::steady_clock::now();
  bool finished = true;
  for (NativeRenderBackend* backend : {bridge.draw_backend.get(), bridge.scene_backend.get()}) {
    if (backend == nullptr) continue;
    try {
      finished = backend->WaitForSubmittedWork(kShutdownGpuWaitMilliseconds) && finished;
    } catch (const std::exception& error) {
      finished = false;
      Core()->warn("Native bridge shutdown: the {} back end's wait for the GPU failed: {}", backend->Name(),
                   error.what());
    }
  }
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (finished) {
    Core()->info("Native bridge shutdown: the GPU finished the submitted work ({} ms)", waited);
  } else {
    Core()->warn("Native bridge shutdown: the GPU did not finish the submitted work within {} ms",
                 kShutdownGpuWaitMilliseconds);
  }
}

}  // namespace

void InstallNativeBridgeUserRegistry() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    SetNativeBridgeUserRegistry({[](std::string name, std::function<void()> stop_and_join) {
                                   return BridgeInstance().users.Register(std::move(name), std::move(stop_and_join));
                                 },
                                 [](std::uint64_t token) { BridgeInstance().users.Unregister(token); }});
  });
}

bool UnregisterNativeBridgeUser(BridgeUsers::Token token) { return BridgeInstance().users.Unregister(token); }

void ShutdownNativeBridge(Bridge& bridge) {
  // The users may need either lock to finish, so none is held here.
  bridge.users.StopAll();
  // Nothing presents from here on: a guest thread waiting for a slot under
  // the bridge mutex is woken now, not when its wait times out.
  bridge.presentation_queue.Fail(std::make_exception_ptr(std::runtime_error("the native bridge has shut down")));

  std::lock_guard gate(bridge.gate);
  BridgeLock lock(bridge);
  bridge.shut_down = true;
  // An open frame is dropped, not submitted: nothing will present it.
  bridge.frame_open = false;
  bridge.publish_pending = false;
  // The hand-off holds the D3D11 device, and a later bridge at this address
  // must not find it.
  if (const NativeBridgeDevices devices = InstalledNativeBridgeDevices(); devices.release_frame_handoff) {
    devices.release_frame_handoff(bridge);
  }
  // The back ends stay until the bridge is destroyed: the presentation queue
  // may still hold surfaces of the scene back end, and the members go in
  // reverse declaration order, the queue before the back ends.
  WaitForSubmittedGpuWork(bridge);
  Core()->info("Native bridge shutdown: done; no back end is built from here on");
}

void ShutdownNativeBridge() { ShutdownNativeBridge(BridgeInstance()); }

}  // namespace qel::native

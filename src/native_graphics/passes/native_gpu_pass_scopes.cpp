/*
 * Places begin and end markers on a timing ring for frames and passes, and turns the ring's report
 * into log lines and frame statistics. The free functions read the option first and then go
 * through UnderBridge, which takes the locks and hands the driver the scene back end and a way to
 * get the recorder. A frame begin or a pass begin creates the ring; ends and passes write only
 * while the ring has a frame open, so FrameBegin has to come before the frame's passes and
 * FrameEnd after them.
 */
#include "native_graphics/passes/native_gpu_pass_scopes.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_gpu_pass_timings.h"
#include "present_hook/frame_stats.h"

namespace qel::native {
namespace {

constexpr NativeGpuPassTimingsConfig kRingConfig{8, 64, 600};

spdlog::logger* Core() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

bool TimingsOn() { return FLAGS_qel_native_gpu_timings_storage_(); }

// Runs `step` with the bridge's back end and scene recorder, gate and mutex held.
template <typename Step>
auto UnderBridge(Step&& step) {
  Bridge& bridge = BridgeInstance();
  // Taken before scene_backend is read and held until step has returned, so a result computed by
  // the step is also made under the locks.
  BridgeGateAndMutex locks(bridge);
  // Holds a reference to the bridge and counts on the locks above, so a step must call it before
  // returning and must not keep it.
  const NativeSceneRecorderSource recorder = [&bridge]() -> NativeBackendRecorder& {
    return SceneRecorderLocked(bridge);
  };
  return step(NativeGpuPassDriverInstance(), bridge.scene_backend.get(), recorder);
}

}  // namespace

NativeGpuPassDriver& NativeGpuPassDriverInstance() {
  static NativeGpuPassDriver driver;
  return driver;
}

// Defined here and not in the header, because destroying ring_ needs the full NativeGpuPassTimings
// type, which the header only declares.
NativeGpuPassDriver::NativeGpuPassDriver() = default;
NativeGpuPassDriver::~NativeGpuPassDriver() = default;

NativeGpuPassTimings& NativeGpuPassDriver::Ring() {
  if (!ring_) ring_ = std::make_unique<NativeGpuPassTimings>(kRingConfig);
  return *ring_;
}

// Only looks and never creates the ring, so an end without an earlier begin is simply not timed.
bool NativeGpuPassDriver::Timing(NativeRenderBackend* backend) const {
  return ring_ && !ring_->Unavailable() && backend != nullptr && ring_->FrameOpen();
}

void NativeGpuPassDriver::Warn(Place place, const char* what) {
  if (warned_[place]) return;
  // Set before the logger is looked up, so a failure that finds no logger still uses up its
  // place's one warning.
  warned_[place] = true;
  if (spdlog::logger* core = Core()) core->warn("Native GPU timing marker failed: {} (logged once)", what);
}

void NativeGpuPassDriver::FrameBegin(NativeRenderBackend* backend, const NativeSceneRecorderSource& recorder) {
  try {
    NativeGpuPassTimings& ring = Ring();
    if (ring.Unavailable()) return;
    if (backend != nullptr) ring.BeginFrame(*backend, recorder());
    // The ring was available a few lines above, so it can only have changed in BeginFrame, which
    // runs with a non-null backend; the warning relies on that for backend->Name(). Later frames
    // leave at the first check while the ring stays unavailable, so the warning is not repeated.
    if (ring.Unavailable()) {
      GetFrameStats().gpu_timing_unavailable.store(true, std::memory_order_relaxed);
      if (spdlog::logger* core = Core()) {
        core->warn("Native GPU timing unavailable: scene backend {} has no timestamps", backend->Name());
      }
      return;
    }
    LogReport();
  } catch (const std::exception& error) {
    Warn(kFrameBegin, error.what());
  }
}

void NativeGpuPassDriver::LogReport() {
  NativeGpuPassReport report;
  // ring_ is used unchecked because FrameBegin, the one caller, has already gone through Ring().
  // Most frames have nothing to report and leave here.
  if (!ring_->Report(report, false)) return;
  spdlog::logger* core = Core();
  if (core != nullptr) {
    core->info("Native GPU timing window: frames={} skipped={} dropped_spans={} invalid_spans={} ticks_per_s={} "
               "(GPU timestamps; frame is the helper's first to last marker, interval one frame's begin to the next)",
               report.frames, report.skipped, report.dropped_spans, report.invalid_spans, ring_->TicksPerSecond());
  }
  for (const NativeGpuPassReport::Pass& pass : report.passes) {
    // A total of 1200 ms over 600 frames gives 2.0 ms; a pass without frames gives 0.0 instead of
    // a division by zero.
    const double average = pass.frames == 0 ? 0.0 : pass.total_ms / static_cast<double>(pass.frames);
    if (core != nullptr) {
      core->info("Native GPU timing: pass={} frames={} total_ms={:.3f} avg_ms={:.3f} max_ms={:.3f}", pass.name,
                 pass.frames, pass.total_ms, average, pass.max_ms);
    }
    // Stored even when there is no logger. gpu_samples grows by one for a report, not for a frame.
    if (pass.name == "frame") {
      FrameStats& stats = GetFrameStats();
      stats.gpu_ms.store(static_cast<float>(average), std::memory_order_relaxed);
      stats.gpu_samples.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

void NativeGpuPassDriver::FrameEnd(NativeRenderBackend* backend, const NativeSceneRecorderSource& recorder) {
  try {
    if (Timing(backend)) ring_->EndFrame(recorder());
  } catch (const std::exception& error) {
    Warn(kFrameEnd, error.what());
  }
}

std::int32_t NativeGpuPassDriver::PassBegin(std::string_view name, NativeRenderBackend* backend,
                                            const NativeSceneRecorderSource& recorder) {
  try {
    Ring();
    if (!Timing(backend)) return -1;
    return ring_->BeginPass(name, recorder());
  } catch (const std::exception& error) {
    Warn(kPassBegin, error.what());
    return -1;
  }
}

void NativeGpuPassDriver::PassEnd(std::int32_t handle, NativeRenderBackend* backend,
                                  const NativeSceneRecorderSource& recorder) {
  // An untimed begin gave -1, so its end touches neither ring nor recorder.
  if (handle < 0) return;
  try {
    if (Timing(backend)) ring_->EndPass(handle, recorder());
  } catch (const std::exception& error) {
    Warn(kPassEnd, error.what());
  }
}

void GpuPassFrameBegin() {
  if (!TimingsOn()) return;
  UnderBridge([](NativeGpuPassDriver& driver, NativeRenderBackend* backend, const NativeSceneRecorderSource& recorder) {
    driver.FrameBegin(backend, recorder);
  });
}

void GpuPassFrameEnd() {
  if (!TimingsOn()) return;
  UnderBridge([](NativeGpuPassDriver& driver, NativeRenderBackend* backend, const NativeSceneRecorderSource& recorder) {
    driver.FrameEnd(backend, recorder);
  });
}

std::int32_t BeginGpuPassTiming(std::string_view name) {
  if (!TimingsOn()) return -1;
  return UnderBridge(
      [name](NativeGpuPassDriver& driver, NativeRenderBackend* backend, const NativeSceneRecorderSource& recorder) {
        return driver.PassBegin(name, backend, recorder);
      });
}

void EndGpuPassTiming(std::int32_t handle) {
  // Testing the handle first spares an untimed scope the option read and the locks, and a scope
  // begun with the option off stays untimed if the option is turned on before it ends.
  if (handle < 0 || !TimingsOn()) return;
  UnderBridge(
      [handle](NativeGpuPassDriver& driver, NativeRenderBackend* backend, const NativeSceneRecorderSource& recorder) {
        driver.PassEnd(handle, backend, recorder);
      });
}

}  // namespace qel::native

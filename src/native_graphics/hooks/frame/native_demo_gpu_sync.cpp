#include "native_graphics/hooks/frame/native_demo_gpu_sync.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "guest_records.h"
#include "kuv/logging.h"
#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/bridge/guest_context.h"
#include "native_graphics/hooks/fences/native_fence_producer.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/resources/native_completion_queue.h"
#include "native_graphics/resources/native_gpu_pass_timings.h"
#include "native_graphics/resources/native_gpu_timer.h"
#include "native_graphics/resources/native_signal_queue.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kQueueCapacity = 64;
constexpr std::uint64_t kTimerCapacity = 64;
// Waiting for the frame two back: long enough for a loaded software GPU,
// short enough that a lost frame does not stall the guest.
constexpr std::int64_t kFrameWaitNs = 250'000'000;
constexpr std::uint64_t kSpanLogFirstFrames = 3;
constexpr std::uint64_t kSpanLogEvery = 600;
// Where the host call of a signal routine returns to: just after the
// present's swap call.
constexpr std::uint32_t kSignalReturnAddress = 0x82151504;

// Guarded by the bridge mutex; built for the scene back end in use.
struct DemoGpuSync {
  std::shared_ptr<NativeRenderBackend> backend;
  std::optional<NativeCompletionQueue> completions;
  std::unique_ptr<NativeSignalQueue> signals;
  std::optional<NativeGpuTimer> frame_timer;
  std::optional<NativeGpuTimer> present_timer;
  std::unique_ptr<NativeGpuPassTimings> passes;
  std::int32_t pass_entry = -1;
  bool frame_timed = false;
  std::uint64_t frames = 0;
  std::uint32_t present_frame = 0;
  bool present_profiled = false;
  bool unavailable_logged = false;

  void Reset() {
    completions.reset();
    signals.reset();
    frame_timer.reset();
    present_timer.reset();
    passes.reset();
    backend.reset();
    pass_entry = -1;
    frame_timed = false;
    present_profiled = false;
  }
  ~DemoGpuSync() { Reset(); }
};
DemoGpuSync g_sync;

std::shared_ptr<spdlog::logger> Core() { return kuv::GetLogger("core"); }

// Failures outside the bridge mutex (it could not be taken): a few lines.
void LogUnlocked(const std::string& what) noexcept {
  static std::atomic<int> logged{0};
  try {
    if (logged.fetch_add(1) < 4) Core()->warn("Native demo GPU sync: {}", what);
  } catch (...) {
  }
}

// One line per kind of failure for the whole run. Expects the bridge mutex.
void LogOnce(Bridge& bridge, const std::string& what) noexcept {
  try {
    if (bridge.logged_once_keys.insert("demo gpu sync: " + what).second) {
      Core()->warn("Native demo GPU sync: {} (logged once)", what);
    }
  } catch (...) {
  }
}

std::string CurrentText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

NativeBackendRecorder& Recorder(Bridge& bridge) { return SceneRecorderLocked(bridge); }

void BuildForBackendLocked(Bridge& bridge) {
  g_sync.Reset();
  g_sync.backend = bridge.scene_backend;
  NativeRenderBackend& backend = *bridge.scene_backend;
  g_sync.passes = std::make_unique<NativeGpuPassTimings>(NativeGpuPassTimingsConfig{8, 64, 600});
  // The Direct3D 11 back end has no completions or timestamps of its own:
  // its variants use queries on the device's immediate context.
  if (auto* d3d11 = dynamic_cast<D3D11Backend*>(&backend)) {
    g_sync.completions = NativeCompletionQueue::ConstructOnContext(d3d11->device(), d3d11->context(), kQueueCapacity);
    g_sync.signals = MakeNativeSignalQueueOnContext(d3d11->device(), d3d11->context());
    g_sync.frame_timer = NativeGpuTimer::ConstructOnContext(d3d11->device(), d3d11->context(), kTimerCapacity);
    g_sync.present_timer = NativeGpuTimer::ConstructOnContext(d3d11->device(), d3d11->context(), kTimerCapacity);
    return;
  }
  g_sync.completions = NativeCompletionQueue::ConstructOnBackend(backend, kQueueCapacity);
  g_sync.signals = MakeNativeSignalQueueOnBackend(backend);
  const NativeRecorderSource source = [&bridge]() -> NativeBackendRecorder& { return Recorder(bridge); };
  try {
    g_sync.frame_timer = NativeGpuTimer::ConstructOnBackend(backend, source, kTimerCapacity);
    g_sync.present_timer = NativeGpuTimer::ConstructOnBackend(backend, source, kTimerCapacity);
  } catch (...) {
    LogOnce(bridge, "GPU span timer unavailable: " + CurrentText());
    g_sync.frame_timer.reset();
    g_sync.present_timer.reset();
  }
}

bool EnsureLocked(Bridge& bridge) {
  if (!bridge.scene_backend) return false;
  if (g_sync.backend != bridge.scene_backend) BuildForBackendLocked(bridge);
  return true;
}

double Milliseconds(std::uint64_t ticks, std::uint64_t per_second) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(per_second);
}

// The frame hooks drain the span results at the start of each scene.
void LogFrameSpans(NativeGpuTimer& timer) {
  for (NativeGpuSpanResult result = timer.Collect(false); result.present; result = timer.Collect(false)) {
    if (result.frame > kSpanLogFirstFrames && result.frame % kSpanLogEvery != 0) continue;
    if (result.ordered && result.has_middle && result.ticks_per_second != 0) {
      Core()->info(
          "Native demo frame GPU timer: scene={}, scene_ms={}, post_ms={}, total_ms={} (stand-in timer of the demo's "
          "frame; includes submission gaps)",
          result.frame, Milliseconds(result.middle_ticks - result.begin_ticks, result.ticks_per_second),
          Milliseconds(result.end_ticks - result.middle_ticks, result.ticks_per_second),
          Milliseconds(result.end_ticks - result.begin_ticks, result.ticks_per_second));
    } else {
      Core()->info("Native demo frame GPU timer unreliable: scene={}", result.frame);
    }
  }
}

void LogPresentSpans(NativeGpuTimer& timer) {
  for (NativeGpuSpanResult result = timer.Collect(false); result.present; result = timer.Collect(false)) {
    if (!result.ordered || !result.has_middle || result.ticks_per_second == 0) continue;
    Core()->debug("Native present GPU span: present={}, between_ms={}, present_ms={}", result.frame,
                  Milliseconds(result.middle_ticks - result.begin_ticks, result.ticks_per_second),
                  Milliseconds(result.end_ticks - result.middle_ticks, result.ticks_per_second));
  }
}

void LogPassReport(const NativeGpuPassReport& report, std::uint64_t ticks_per_second) {
  Core()->info(
      "Native GPU timing window: frames={} skipped={} dropped_spans={} invalid_spans={} ticks_per_s={} (GPU "
      "timestamps; frame is the helper's first to last marker, interval one frame's begin to the next)",
      report.frames, report.skipped, report.dropped_spans, report.invalid_spans, ticks_per_second);
  for (const NativeGpuPassReport::Pass& pass : report.passes) {
    Core()->info("Native GPU timing: pass={} frames={} total_ms={:.3f} avg_ms={:.3f} max_ms={:.3f}", pass.name,
                 pass.frames, pass.total_ms, pass.total_ms / static_cast<double>(pass.frames), pass.max_ms);
  }
}

void CapturePresentSignalLocked(std::uint8_t* base) {
  const std::uint8_t* command = GuestHostAddress(base, demo::kDemoCommandBufferAddress);
  const demo::DemoSignalCommand signal = demo::ReadSignalCommand(command);
  g_sync.signals->Capture(demo::kDemoCommandBufferAddress, demo::kSignalCommandSize,
                          {signal.routine, signal.argument, signal.cpu_mask});
  g_sync.signals->SubmitCaptured(demo::kDemoCommandBufferAddress, demo::kSignalCommandSize);
}

// Waits, with a deadline and polling once a millisecond, until no batch but
// this present's own is outstanding, so that delivered signals follow the
// frames at most two behind; a slower GPU is logged once and not waited for
// further.
std::vector<NativeSignal> CollectSignalsLocked(Bridge& bridge) {
  const NativeWaitClock clock = SteadyWaitClock();
  const std::int64_t deadline = clock.now() + kFrameWaitNs;
  for (;;) {
    std::vector<NativeSignal> completed = g_sync.signals->CollectCompleted(kQueueCapacity, true);
    if (g_sync.signals->BatchCount() <= 1) return completed;
    const std::int64_t now = clock.now();
    if (now >= deadline) {
      LogOnce(bridge, "signals of an older present were not complete by the deadline");
      return completed;
    }
    clock.sleep_until(std::min(now + 1'000'000, deadline));
  }
}

void BeforePresent() noexcept {
  Bridge& bridge = BridgeInstance();
  std::optional<BridgeLock> lock;
  try {
    lock.emplace(bridge);
  } catch (...) {
    LogUnlocked("present: " + CurrentText());
    return;
  }
  try {
    if (!EnsureLocked(bridge) || !g_sync.present_timer) return;
    g_sync.present_timer->BeginPresentProfiling(g_sync.present_frame);
    g_sync.present_profiled = true;
  } catch (...) {
    LogOnce(bridge, "present profiling: " + CurrentText());
  }
}

// Ends the present's profiling, submits its signal command and takes the
// completed signals, oldest first.
std::vector<NativeSignal> AfterPresent(std::uint8_t* base) noexcept {
  Bridge& bridge = BridgeInstance();
  std::optional<BridgeLock> lock;
  try {
    lock.emplace(bridge);
  } catch (...) {
    LogUnlocked("present: " + CurrentText());
    return {};
  }
  try {
    if (!EnsureLocked(bridge)) return {};
    if (g_sync.present_profiled) {
      g_sync.present_profiled = false;
      try {
        g_sync.present_timer->EndPresentProfiling(g_sync.present_frame);
        g_sync.present_frame += 2;
        LogPresentSpans(*g_sync.present_timer);
      } catch (...) {
        LogOnce(bridge, "present profiling: " + CurrentText());
      }
    }
    // A back-end completion needs the work recorded so far submitted.
    if (dynamic_cast<D3D11Backend*>(bridge.scene_backend.get()) == nullptr) SubmitSceneFrameLocked(bridge);
    CapturePresentSignalLocked(base);
    return CollectSignalsLocked(bridge);
  } catch (...) {
    LogOnce(bridge, "signal: " + CurrentText());
    return {};
  }
}

void AcknowledgeSignals(std::uint64_t count) noexcept {
  try {
    BridgeLock lock(BridgeInstance());
    if (g_sync.signals) g_sync.signals->Acknowledge(count);
  } catch (...) {
    LogUnlocked("signal acknowledgement: " + CurrentText());
  }
}

// The guest routine runs with the bridge mutex released: it is guest code
// and may reach other overrides.
void DeliverSignal(PPCContext& ctx, std::uint8_t* base, const NativeSignal& signal) {
  const PPCRegister r3 = ctx.r3;
  const std::uint64_t lr = ctx.lr;
  ctx.r3.u64 = signal.argument;
  CallGuestAddress(ctx, base, signal.routine, kSignalReturnAddress);
  ctx.r3 = r3;
  ctx.lr = lr;
}

}  // namespace

void DemoPresentBegin() noexcept { BeforePresent(); }

void DemoPresentEnd(PPCContext& ctx, std::uint8_t* base) {
  const std::vector<NativeSignal> completed = AfterPresent(base);
  for (const NativeSignal& signal : completed) DeliverSignal(ctx, base, signal);
  if (!completed.empty()) AcknowledgeSignals(completed.size());
}

void DemoGpuFrameBeginLocked(Bridge& bridge) noexcept {
  try {
    if (!EnsureLocked(bridge)) return;
    ++g_sync.frames;
    if (g_sync.frame_timer) LogFrameSpans(*g_sync.frame_timer);
    NativeBackendRecorder& recorder = Recorder(bridge);
    if (!g_sync.passes->BeginFrame(*bridge.scene_backend, recorder) && g_sync.passes->Unavailable() &&
        !g_sync.unavailable_logged) {
      g_sync.unavailable_logged = true;
      Core()->info("Native GPU timing unavailable: scene backend {} has no timestamps", bridge.scene_backend->Name());
    }
    g_sync.pass_entry = g_sync.passes->BeginPass("clear", recorder);
    g_sync.frame_timed = false;
    if (g_sync.frame_timer) {
      g_sync.frame_timer->BeginSpan(g_sync.frames);
      g_sync.frame_timed = true;
    }
  } catch (...) {
    LogOnce(bridge, "frame begin: " + CurrentText());
  }
}

void DemoGpuFrameLastPassLocked(Bridge& bridge) noexcept {
  try {
    if (!g_sync.passes) return;
    NativeBackendRecorder& recorder = Recorder(bridge);
    g_sync.passes->EndPass(g_sync.pass_entry, recorder);
    if (g_sync.frame_timed) g_sync.frame_timer->MarkMiddle();
    g_sync.pass_entry = g_sync.passes->BeginPass("publish", recorder);
  } catch (...) {
    LogOnce(bridge, "frame middle: " + CurrentText());
  }
}

void DemoGpuFrameEndLocked(Bridge& bridge) noexcept {
  try {
    if (!g_sync.passes) return;
    NativeBackendRecorder& recorder = Recorder(bridge);
    g_sync.passes->EndPass(g_sync.pass_entry, recorder);
    g_sync.pass_entry = -1;
    if (g_sync.frame_timed) g_sync.frame_timer->EndSpan();
    g_sync.frame_timed = false;
    g_sync.passes->EndFrame(recorder);
  } catch (...) {
    if (g_sync.frame_timer) g_sync.frame_timer->AbandonActiveSpan();
    g_sync.frame_timed = false;
    LogOnce(bridge, "frame end: " + CurrentText());
  }
}

void DemoGpuFrameSubmittedLocked(Bridge& bridge) noexcept {
  try {
    if (!g_sync.completions) return;
    // Once the guest produces fences for the device, its completions are the
    // fence hooks' and this frame-paced queue stands aside.
    const bool fence_owned = FindDeviceCompletionQueueLocked(bridge, demo::kDemoDeviceAddress) != nullptr;
    const std::uint32_t sequence = static_cast<std::uint32_t>(g_sync.frames * 2);
    if (!fence_owned) g_sync.completions->Push(sequence, static_cast<std::uint32_t>(g_sync.frames));
    if (!fence_owned && g_sync.frames > 2) {
      const std::int64_t deadline = SteadyWaitClock().now() + kFrameWaitNs;
      const std::int32_t outcome = g_sync.completions->WaitFor(sequence, sequence - 4, deadline);
      if (outcome != 0)
        LogOnce(bridge, "the wait for the frame two back ended with outcome " + std::to_string(outcome));
    }
    NativeGpuPassReport report;
    if (g_sync.passes && g_sync.passes->Report(report, false)) LogPassReport(report, g_sync.passes->TicksPerSecond());
  } catch (...) {
    LogOnce(bridge, "frame submission: " + CurrentText());
  }
}

void ReleaseDemoGpuSyncLocked(Bridge&) noexcept { g_sync.Reset(); }

}  // namespace qel::native

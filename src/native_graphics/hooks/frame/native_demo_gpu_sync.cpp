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
#include "native_graphics/resources/native_signal_queue.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kQueueCapacity = 64;
// Waiting for the frame two back: long enough for a loaded software GPU,
// short enough that a lost frame does not stall the guest.
constexpr std::int64_t kFrameWaitNs = 250'000'000;
// Where the host call of a signal routine returns to: just after the
// present's swap call.
constexpr std::uint32_t kSignalReturnAddress = 0x82151504;

// Guarded by the bridge mutex; built for the scene back end in use.
struct DemoGpuSync {
  std::shared_ptr<NativeRenderBackend> backend;
  std::optional<NativeCompletionQueue> completions;
  std::unique_ptr<NativeSignalQueue> signals;
  std::uint64_t frames = 0;

  void Reset() {
    completions.reset();
    signals.reset();
    backend.reset();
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

void BuildForBackendLocked(Bridge& bridge) {
  g_sync.Reset();
  g_sync.backend = bridge.scene_backend;
  NativeRenderBackend& backend = *bridge.scene_backend;
  // The Direct3D 11 back end has no completions of its own: its variants
  // use queries on the device's immediate context.
  if (auto* d3d11 = dynamic_cast<D3D11Backend*>(&backend)) {
    g_sync.completions = NativeCompletionQueue::ConstructOnContext(d3d11->device(), d3d11->context(), kQueueCapacity);
    g_sync.signals = MakeNativeSignalQueueOnContext(d3d11->device(), d3d11->context());
    return;
  }
  g_sync.completions = NativeCompletionQueue::ConstructOnBackend(backend, kQueueCapacity);
  g_sync.signals = MakeNativeSignalQueueOnBackend(backend);
}

bool EnsureLocked(Bridge& bridge) {
  if (!bridge.scene_backend) return false;
  if (g_sync.backend != bridge.scene_backend) BuildForBackendLocked(bridge);
  return true;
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

// Submits the present's signal command and takes the completed signals,
// oldest first.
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

void DemoPresentEnd(PPCContext& ctx, std::uint8_t* base) {
  const std::vector<NativeSignal> completed = AfterPresent(base);
  for (const NativeSignal& signal : completed) DeliverSignal(ctx, base, signal);
  if (!completed.empty()) AcknowledgeSignals(completed.size());
}

void DemoGpuFrameBeginLocked(Bridge& bridge) noexcept {
  try {
    if (EnsureLocked(bridge)) ++g_sync.frames;
  } catch (...) {
    LogOnce(bridge, "frame begin: " + CurrentText());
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
  } catch (...) {
    LogOnce(bridge, "frame submission: " + CurrentText());
  }
}

void ReleaseDemoGpuSyncLocked(Bridge&) noexcept { g_sync.Reset(); }

}  // namespace qel::native

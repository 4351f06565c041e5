/*
 * Holds the process-wide and per-thread state that the frame-loop hooks share, and builds the
 * passes of the native full frame once. Most of the state sits in function-local statics handed
 * out by reference, so callers bring their own locks wherever the object is not atomic. Pass
 * factories are registered first; the first installation call runs them in slot order and keeps
 * the outcome, which later calls return without building again.
 */
#include "native_graphics/hooks/frame/frame_loop_seams.h"

#include <chrono>
#include <thread>

#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/thread_slot.h"
#include "tsc_steady_clock.h"

namespace qel::native {
namespace {

// The time-stamp counter where it is invariant: under Wine a
// performance-counter read alone costs twice a whole heartbeat.
std::int64_t SteadyNow() { return SteadyClockNowNs(); }
void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

constexpr PacingTimeSource kSystemTime{&SteadyNow, &SleepMs};
// The pointer is not owned: a source that a test puts in place must stay alive until it is
// replaced.
std::atomic<const PacingTimeSource*> g_time{&kSystemTime};
std::atomic<bool> g_passes_installable{true};
std::atomic<bool> g_full_frame_available{true};

struct PassInstallation {
  std::mutex mutex;
  std::array<NativeFullFramePassFactory, kNativeFullFramePassSlots> factories{};
  // Tells that an attempt was made, while installed tells how it ended; a refused pass leaves done
  // true and installed false.
  bool done = false;
  bool installed = false;
};
PassInstallation g_installation;

}  // namespace

const PacingTimeSource& CurrentPacingTimeSource() { return *g_time.load(std::memory_order_acquire); }
void SetPacingTimeSourceForTest(const PacingTimeSource* source) {
  g_time.store(source != nullptr ? source : &kSystemTime, std::memory_order_release);
}

std::atomic<bool>& MovieFrameFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<std::uint64_t>& EngineHoldCount() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

NativeRenderView& ThisThreadRenderView() {
  static kuv::thread::ThreadSlot<NativeRenderView> view;
  return view.Get();
}
NativeFrameIdentityRecord PreloadedFrameIdentity(std::uint64_t scene_tick) {
  NativeFrameIdentityRecord record;
  record.reported = true;
  // Only the low 32 bits survive: tick 0x100000000 gives 0 here and so serial 1 below, while
  // identity keeps the full tick and still differs from that of tick 1.
  record.serial = static_cast<std::uint32_t>(scene_tick);
  if (record.serial == 0) record.serial = 1;
  record.identity = scene_tick;
  return record;
}

NativeRenderView& PublishedRenderSources() {
  static NativeRenderView sources;
  return sources;
}
FrameBridgeLocks FrameBridge() {
  static std::recursive_mutex gate;
  static std::mutex mutex;
  return {gate, mutex};
}

std::atomic<std::uint64_t>& IndexedOutputFrameCount() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

NativeHelperFrame*& ThisThreadHelperFrame() {
  static kuv::thread::ThreadSlot<NativeHelperFrame*> frame;
  return frame.Get();
}

NativeFullFrameCounters& FullFrameCounters() {
  static NativeFullFrameCounters counters;
  return counters;
}
std::atomic<NativeFullFrameRunner> g_full_frame_runner{nullptr};

void SetNativeFullFrameRunner(NativeFullFrameRunner runner) { g_full_frame_runner.store(runner); }
NativeFullFrameRunner InstalledNativeFullFrameRunner() { return g_full_frame_runner.load(); }
bool NativeFullFrameAvailable() { return g_full_frame_available.load(); }
void SetNativeFullFrameAvailableForTest(bool available) { g_full_frame_available.store(available); }
NativeFramePlan& NativeFullFramePlan() {
  static NativeFramePlan plan;
  return plan;
}
std::shared_ptr<NativeFullFrameModelsShared> NativeFullFrameShared() {
  static const std::shared_ptr<NativeFullFrameModelsShared> shared = std::make_shared<NativeFullFrameModelsShared>();
  return shared;
}

void SetNativeFullFramePassFactory(NativeFullFramePassSlot slot, NativeFullFramePassFactory factory) {
  std::lock_guard lock(g_installation.mutex);
  // A factory stored after the installation ran is not called until a test resets it; at() throws
  // for a slot outside the array.
  g_installation.factories.at(static_cast<std::size_t>(slot)) = factory;
}

bool InstallNativeFullFramePasses(std::uint8_t* base) {
  std::lock_guard lock(g_installation.mutex);
  if (!g_installation.done) {
    // Set before the factories run, so a refusal is not tried again on a later call. The mutex is
    // held throughout and is not recursive: a factory must not register or install passes itself.
    g_installation.done = true;
    NativeFramePlan& plan = NativeFullFramePlan();
    const std::shared_ptr<NativeFullFrameModelsShared> shared = NativeFullFrameShared();
    g_installation.installed = true;
    for (const NativeFullFramePassFactory factory : g_installation.factories) {
      if (factory == nullptr) continue;
      if (!plan.ReplaceViewPass(factory(base, shared))) {
        g_installation.installed = false;
        // Passes put in place before the refusal stay in the plan; those of later slots are not
        // made.
        break;
      }
    }
  }
  // The test switch is read on each call and not stored, so turning it back on brings back the
  // kept outcome.
  return g_installation.installed && g_passes_installable.load();
}
bool InstallNativeFullFramePasses() {
  kuv::system::KernelState* kernel = kuv::system::kernel_state();
  // Without a kernel state or its memory the factories get a null base, and as they run once, a
  // later call does not replace it.
  return InstallNativeFullFramePasses(kernel != nullptr && kernel->memory() != nullptr
                                          ? kernel->memory()->virtual_membase()
                                          : nullptr);
}
void SetFullFramePassesInstallableForTest(bool installable) { g_passes_installable.store(installable); }
void ResetNativeFullFramePassesForTest() {
  std::lock_guard lock(g_installation.mutex);
  // The factories and the plan stay as they are, so the next call makes new passes and hands them
  // to the same plan.
  g_installation.done = false;
  g_installation.installed = false;
}

}  // namespace qel::native

// The console owns the time scale (game_commands.cpp).

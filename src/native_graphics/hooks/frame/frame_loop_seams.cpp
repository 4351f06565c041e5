#include "native_graphics/hooks/frame/frame_loop_seams.h"

#include <chrono>
#include <thread>

#include "kuv/thread/thread_slot.h"
#include "tsc_steady_clock.h"

namespace qel::native {
namespace {

// The time-stamp counter where it is invariant: under Wine a
// performance-counter read alone costs twice a whole heartbeat.
std::int64_t SteadyNow() { return SteadyClockNowNs(); }
void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

constexpr PacingTimeSource kSystemTime{&SteadyNow, &SleepMs};
std::atomic<const PacingTimeSource*> g_time{&kSystemTime};
std::atomic<bool> g_passes_installable{true};
std::atomic<bool> g_full_frame_available{false};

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

ModelMotionLog& ModelMotionLogState() {
  static ModelMotionLog log;
  return log;
}

NativeHelperFrame*& ThisThreadHelperFrame() {
  static kuv::thread::ThreadSlot<NativeHelperFrame*> frame;
  return frame.Get();
}

NativeFullFrameCounters& FullFrameCounters() {
  static NativeFullFrameCounters counters;
  return counters;
}
bool NativeFullFrameAvailable() { return g_full_frame_available.load(); }
void SetNativeFullFrameAvailableForTest(bool available) { g_full_frame_available.store(available); }
bool InstallNativeFullFramePasses() { return g_passes_installable.load(); }
void SetFullFramePassesInstallableForTest(bool installable) { g_passes_installable.store(installable); }

bool RunNativeFullFrame(std::uint8_t*, std::uint32_t scene, std::uint32_t scratch, const NativeGuestCall&) {
  NativeFullFrameCounters& counters = FullFrameCounters();
  counters.runs.fetch_add(1, std::memory_order_relaxed);
  counters.last_scene.store(scene, std::memory_order_relaxed);
  counters.last_scratch.store(scratch, std::memory_order_relaxed);
  return false;
}

}  // namespace qel::native

// The console owns the time scale (game_commands.cpp).

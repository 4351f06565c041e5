#pragma once

// What the frame-loop hooks need of subsystems that come later, each as a
// narrow interface with a small stand-in here that the subsystem's own code
// replaces: the steady clock and sleeps of the pacing, the console's time
// scale (its step pump is the console's own), the settings menu's pause
// flags, the render view and the publications, the native full frame and
// the indexed output frame count.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "console/console_step_pump.h"
#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/frame/native_engine_step_grant.h"
#include "native_graphics/passes/native_frame_plan.h"
#include "native_graphics/passes/native_full_frame_models_shared.h"

namespace qel::native {

// The pacing's steady clock (ns) and millisecond sleep. Tests put their
// own in place (null restores the real ones); any thread.
struct PacingTimeSource {
  std::int64_t (*now_ns)();
  void (*sleep_ms)(std::uint32_t ms);
};
const PacingTimeSource& CurrentPacingTimeSource();
void SetPacingTimeSourceForTest(const PacingTimeSource* source);

// The settings menu's hold: the movie-frame flag the swap sets while a
// movie frame is shown, and how often the engine was held. The pause
// request and the engine-held flag are qel::GuestPauseRequested and
// qel::GuestPauseActive.
std::atomic<bool>& MovieFrameFlag();
std::atomic<std::uint64_t>& EngineHoldCount();

// The frame identity record: the static scene preload step reports the
// scene tick it preloaded for, the model hooks withdraw it when they drop
// their models. A native full frame copies it, and a frame whose identity
// repeats the last one shows the same scene again.
struct NativeFrameIdentityRecord {
  bool reported = false;
  std::uint32_t serial = 0;
  std::uint64_t identity = 0;
  std::uint32_t words[2] = {0, 0};
};
// The record for a preload step at `scene_tick`; its serial is never 0,
// which would mark every frame as a repeat.
NativeFrameIdentityRecord PreloadedFrameIdentity(std::uint64_t scene_tick);

// The published scene, camera and model publication as the render helper's
// thread sees them, and its view block; and the frame identity record.
struct NativeRenderView {
  std::shared_ptr<const void> scene;
  std::shared_ptr<const void> camera;
  std::shared_ptr<const void> models;
  std::uint64_t view_block = 0;
  NativeFrameIdentityRecord identity;
};
// The render side's view on this thread.
NativeRenderView& ThisThreadRenderView();
// The process-wide publications the helper loads; guarded by the bridge
// gate and mutex (FrameBridgeLocks).
NativeRenderView& PublishedRenderSources();
struct FrameBridgeLocks {
  std::recursive_mutex& gate;
  std::mutex& mutex;
};
FrameBridgeLocks FrameBridge();

// Indexed output frames counted so far; read under the bridge gate and
// mutex.
std::atomic<std::uint64_t>& IndexedOutputFrameCount();

// The scene selections registered during one render helper; empty at its
// end.
struct NativeHelperFrame {
  bool open = false;
  std::set<std::uint64_t> selections;
};
NativeHelperFrame*& ThisThreadHelperFrame();

// The native full frame: the passes' installation and the frame's run.
// Guest calls the full frame keeps go through the callback.
using NativeGuestCall = std::function<void(std::uint32_t target, std::uint32_t r3, std::uint32_t r4,
                                           std::uint32_t r5, std::uint32_t return_address)>;
struct NativeFullFrameCounters {
  std::atomic<std::uint64_t> runs{0};
  // Frames the guest's own render helper drew in place of a native one.
  std::atomic<std::uint64_t> guest_frames{0};
  std::atomic<std::uint32_t> last_scene{0};
  std::atomic<std::uint32_t> last_scratch{0};
};
NativeFullFrameCounters& FullFrameCounters();
// The effects pass's last view, for the console's statistics command:
// effect objects walked, items filed, immediate draws.
struct NativeEffectsStatistics {
  std::atomic<std::uint32_t> visited{0};
  std::atomic<std::uint32_t> filed{0};
  std::atomic<std::uint32_t> drawn{0};
};
// Inline: the console reads it without linking the frame hooks.
inline NativeEffectsStatistics& EffectsStatistics() {
  static NativeEffectsStatistics statistics;
  return statistics;
}
// Whether the full frame exists in this build (tests turn it off).
bool NativeFullFrameAvailable();
void SetNativeFullFrameAvailableForTest(bool available);
// The process's frame plan and the state its passes share; made on first
// use, destroyed at exit.
NativeFramePlan& NativeFullFramePlan();
std::shared_ptr<NativeFullFrameModelsShared> NativeFullFrameShared();
// A full-frame pass, made once for the installation: the static world pass
// takes only the guest memory, the others the shared state.
using NativeFullFramePassFactory = std::unique_ptr<NativeFramePass> (*)(
    std::uint8_t* base, const std::shared_ptr<NativeFullFrameModelsShared>& shared);
enum class NativeFullFramePassSlot : std::uint32_t { kStaticWorld, kModels, kSky, kEffects, kTransparent };
inline constexpr std::size_t kNativeFullFramePassSlots = 5;
// The pass of a slot (null: none yet; the plan's placeholder stays). At
// start-up, before the first full frame.
void SetNativeFullFramePassFactory(NativeFullFramePassSlot slot, NativeFullFramePassFactory factory);
// Once per process: the plan and the shared state, then each pass that
// exists, in slot order, put in place by name. False when the plan refused
// one (every later full frame then fails); a test may refuse it too.
bool InstallNativeFullFramePasses(std::uint8_t* base);
// The same over the runtime's guest memory.
bool InstallNativeFullFramePasses();
void SetFullFramePassesInstallableForTest(bool installable);
// For tests: the installation runs again on the next call.
void ResetNativeFullFramePassesForTest();
// One native full frame over the render helper's owner and scene record
// (the host, native_full_frame_host.cpp, installs it at start-up); it calls
// `guest_visible` before its first store the guest reads again or its first
// guest call. Guest thread.
using NativeFullFrameRunner = void (*)(std::uint8_t* base, std::uint32_t owner, std::uint32_t scene_record,
                                       NativeGuestCall guest_call, std::function<void()> guest_visible);
void SetNativeFullFrameRunner(NativeFullFrameRunner runner);
NativeFullFrameRunner InstalledNativeFullFrameRunner();


}  // namespace qel::native

namespace qel::console {

namespace time_scale_detail {
inline std::atomic<double> g_time_scale{1.0};
}  // namespace time_scale_detail
// 1.0 unless the console changed it; any thread. Inline: the heartbeat
// reads it on every call.
inline double TimeScale() { return time_scale_detail::g_time_scale.load(std::memory_order_relaxed); }
void SetTimeScale(double scale);

}  // namespace qel::console

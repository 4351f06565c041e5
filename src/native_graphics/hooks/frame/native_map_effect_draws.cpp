/*
 * Records a run of effect draws in short holds of the two bridge locks, so that other threads can
 * take them in between. The target, back end and open scene are noted under a first hold; each
 * recording hold then compares them with the current ones and abandons the rest of the run if any
 * differs. Within a hold, draws go one by one through a shared carry until the time slice is used
 * up, or all at once when sharing is off. The returned counts and flags tell how far the run got.
 */
#include "native_graphics/hooks/frame/native_map_effect_draws.h"

#include <chrono>
#include <memory>

#include "native_graphics/bridge/guest_read_window.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/timed_bridge_locks.h"
#include "native_graphics/diagnostics/native_full_frame_declines.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/native_full_frame_host.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_gate_and_mutex.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/passes/native_frame_host.h"
#include "native_graphics/scene/native_full_frame_pass_targets.h"
#include "native_graphics/hooks/draw/native_recorded_draw.h"

namespace qel::native {
namespace {

// A technique owner's records: the last sampler list ends at +332.
constexpr std::uint64_t kOwnerRecordBytes = 0x150;

NativeTimedCallStatistics g_hold_statistics;

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct RunStart {
  NativeRecordedTargets target;
  NativeViewport viewport;
  std::shared_ptr<NativeRenderBackend> backend;
  std::uint32_t scene = 0;
};

// Call with both bridge locks held. Holding the back end by shared pointer in the start record
// keeps it alive for the run, so a new back end can't appear at the same address and pass as the
// old one.
bool StillCurrent(Bridge& bridge, const RunStart& start, std::uint32_t renderer) {
  return bridge.scene_backend == start.backend && FullSceneStateLocked(bridge).open_owner == renderer &&
         SameNativeTargetDescription(RecordedDrawTargetsLocked(bridge), start.target);
}

void DeclineMapEffect(const std::exception& error) { NativeFullFrameDeclined("map effects", error.what()); }

}  // namespace

NativeScenePassCamera CurrentNativeFullFramePassCamera() {
  const NativeViewThreadState& thread = ThisThreadViewState();
  NativeScenePassCamera camera;
  const std::optional<NativeViewCamera>& source = thread.jittered_camera ? thread.jittered_camera : thread.view_camera;
  // With neither camera set, the default-constructed pass camera is returned.
  if (source) {
    camera.projection = source->projection;
    camera.view = source->view;
    camera.view_projection = source->view_projection;
  }
  return camera;
}

NativeMapEffectRun RecordMapEffectDraws(const GuestReader& reader, const NativeFrameContext& context,
                                        std::span<const NativeEffectDraw> draws,
                                        const NativeMapEffectRecording& recording) {
  NativeMapEffectRun run;
  if (draws.empty()) return run;
  Bridge& bridge = BridgeInstance();
  const BridgeMutexPair locks{bridge.mutex, bridge.gate};
  RunStart start;
  {
    BridgeGateAndMutex held(bridge);
    start.target = RecordedDrawTargetsLocked(bridge);
    start.viewport = MakeNativeViewport(context.viewport_x, context.viewport_y, context.viewport_width,
                                        context.viewport_height, context.depth_min, context.depth_max, false, {});
    start.backend = bridge.scene_backend;
    start.scene = FullSceneStateLocked(bridge).open_owner;
  }
  // Another scene being open, no colour target or no back end ends the run before any recording
  // hold. The count test also comes before formats[0] is read below.
  if (start.scene != context.renderer || start.target.count == 0 || !start.backend) {
    run.given_up = true;
    return run;
  }

  const NativeScenePassCamera camera = CurrentNativeFullFramePassCamera();
  NativeFullFramePassTargets targets;
  targets.color_format = start.target.formats[0];
  targets.colour_count = start.target.count;
  targets.reversed_depth = start.viewport.depth_inverted ? 1 : 0;
  targets.depth_target = start.target.depth != nullptr ? 1 : 0;
  NativeMapEffectRecording steps = recording;
  // The default recorder captures this function's locals by reference, so it must not outlive the
  // call; it is kept only in the local copy of the recording.
  if (!steps.record) {
    steps.record = [&](const NativeSceneCpuWindow<GuestReader>& window, std::span<const NativeEffectDraw> some,
                       NativeFullFrameEffectCarry* carry) {
      return RecordNativeEffectDraws(bridge, reader, window, some, camera, start.viewport, targets,
                                     &DeclineMapEffect, carry);
    };
  }
  if (!steps.now) steps.now = &SteadyNs;

  // The option is in microseconds: 200 becomes 200,000 ns. At 0 or less the slice never ends a
  // hold early, and the remaining draws are recorded in one.
  const std::int64_t slice_ns = std::int64_t{FLAGS_qel_native_effect_lock_slice_us_storage_()} * 1000;
  const bool share = FLAGS_qel_native_effect_activation_share_storage_();
  NativeFullFrameEffectCarry carry;
  std::size_t next = 0;
  while (next < draws.size() && !run.dropped) {
    // Called between two holds, when this function has released the locks, so the callback can
    // change the bridge state that the next hold checks.
    if (run.holds != 0 && steps.between_holds) steps.between_holds();
    RunTimedUnderBridgeLocks(locks, g_hold_statistics, [&] {
      const std::int64_t began = steps.now();
      // The locks were free since the last hold, so the state may have moved on. Draws recorded by
      // earlier holds stay counted in the result.
      if (!StillCurrent(bridge, start, context.renderer)) {
        run.dropped = true;
        return;
      }
      ++run.holds;
      // Over the first draw's technique owner; the others read past it.
      std::unique_ptr<NativeSceneCpuWindow<GuestReader>> fresh;
      // A draw whose technique owner can't be read is declined and passed over, and the next one
      // supplies the window instead.
      while (!fresh && next < draws.size()) {
        try {
          fresh = std::make_unique<NativeSceneCpuWindow<GuestReader>>(reader, draws[next].techniqueOwner,
                                                                      kOwnerRecordBytes);
        } catch (const std::exception& error) {
          DeclineMapEffect(error);
          ++next;
        }
      }
      // Every remaining owner was refused. next has reached the end, so the outer loop stops as
      // well.
      if (!fresh) return;
      const NativeSceneCpuWindow<GuestReader>& window = *fresh;
      // Without sharing, the rest of the run goes to one call with no carry, and the time slice
      // does not apply.
      if (!share) {
        run.recorded += steps.record(window, draws.subspan(next), nullptr);
        next = draws.size();
        return;
      }
      // Reset at both ends of the hold, so nothing carried from one draw to the next survives a
      // release of the locks.
      carry.Reset();
      while (next < draws.size()) {
        run.recorded += steps.record(window, draws.subspan(next, 1), &carry);
        ++next;
        // Checked after a draw, so each such hold advances by at least one. With a 200 us slice
        // and draws of 90 us, the checks see 90, 180 and 270 us, and the hold ends after three
        // draws.
        if (slice_ns > 0 && steps.now() - began >= slice_ns) break;
      }
      carry.Reset();
    });
  }
  return run;
}

}  // namespace qel::native

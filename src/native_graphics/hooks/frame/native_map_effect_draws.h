#pragma once

// The sky pass's recording of one run of map-effect draws (the wires and
// immediate grass maps before or after the sky in the guest's list):
// through the effect recorder, holding the bridge gate and mutex only in
// slices of qel_native_effect_lock_slice_us, each hold checking first that
// the scene, the back end and the target are still those the run began
// with. Failed draws decline "map effects". The full-frame thread; no
// bridge lock held by the caller.

#include <cstdint>
#include <functional>
#include <span>

#include "native_graphics/hooks/draw/native_effect_draws.h"
#include "native_graphics/resources/native_recorded_state_memory.h"

namespace qel::native {

struct NativeFrameContext;

// Every field equal: the targets a recorded draw binds.
inline bool SameNativeTargetDescription(const NativeRecordedTargets& a, const NativeRecordedTargets& b) {
  return a == b;
}

struct NativeMapEffectRun {
  std::uint64_t recorded = 0;
  std::uint64_t holds = 0;
  // The scene, back end or target changed between holds.
  bool dropped = false;
  // The run could not start.
  bool given_up = false;
};

// What one hold calls to record (tests give their own); the default is
// RecordNativeEffectDraws with the run's camera, viewport and targets.
struct NativeMapEffectRecording {
  std::function<std::uint64_t(const NativeSceneCpuWindow<GuestReader>& window, std::span<const NativeEffectDraw>,
                              NativeFullFrameEffectCarry*)>
      record;
  // Steady nanoseconds; the default is the steady clock.
  std::function<std::int64_t()> now;
  // Before each hold after the first (tests).
  std::function<void()> between_holds;
};

NativeMapEffectRun RecordMapEffectDraws(const GuestReader& reader, const NativeFrameContext& context,
                                        std::span<const NativeEffectDraw> draws,
                                        const NativeMapEffectRecording& recording = {});

// The pass camera the thread draws its view with: the jittered camera
// while one is armed, else the view's camera.
NativeScenePassCamera CurrentNativeFullFramePassCamera();

}  // namespace qel::native

#pragma once

// Effect draws recorded in order: each draw activated (or the activation
// of the previous alike draw reused) and its vertices recorded; a failed
// draw goes to the caller's decline callback and the others go on. The
// caller holds the bridge mutex for the whole call.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>

#include "native_graphics/hooks/draw/native_effect_draw.h"
#include "native_graphics/hooks/draw/native_full_frame_effect_activation.h"

namespace qel::native {

// One caller's run of draws. Reset it whenever the bridge locks are taken
// anew and before they are released: an activation never outlives one
// hold of the locks. The carried draw points into the caller's storage.
class NativeFullFrameEffectCarry final {
 public:
  struct State;

  NativeFullFrameEffectCarry();
  ~NativeFullFrameEffectCarry();
  NativeFullFrameEffectCarry(const NativeFullFrameEffectCarry&) = delete;
  NativeFullFrameEffectCarry& operator=(const NativeFullFrameEffectCarry&) = delete;

  // Drops the carried activation; the counters stay.
  void Reset();

  std::uint64_t activations = 0;
  std::uint64_t shared = 0;
  std::unique_ptr<State> state;
};

using NativeEffectDecline = std::function<void(const std::exception&)>;

// What RecordNativeEffectDraws calls for one draw; the defaults are
// ActivateNativeFullFrameEffectLocked and BuildNativeRecordedDraw.
struct NativeEffectDrawSteps {
  std::function<NativeFullFrameEffectActivation(const NativeEffectDraw&)> activate;
  std::function<void(const NativeFullFrameEffectActivation&, const NativeEffectDraw&)> record;
};

// The number of draws recorded. Reuse is off for the frame
// (qel_native_reuse_off) or the thread (the reuse-off marker): then every
// draw activates on its own. With `carry` null alike draws of this call
// still share, and no counter moves.
std::uint64_t RecordNativeEffectDraws(Bridge& bridge, const GuestReader& reader,
                                      const NativeSceneCpuWindow<GuestReader>& window,
                                      std::span<const NativeEffectDraw> items, const NativeScenePassCamera& camera,
                                      const NativeViewportState& viewport, const NativeFullFramePassTargets& targets,
                                      const NativeEffectDecline& decline, NativeFullFrameEffectCarry* carry);

// The same over explicit steps (tests and benchmarks).
std::uint64_t RecordNativeEffectDrawSteps(std::span<const NativeEffectDraw> items, const NativeEffectDrawSteps& steps,
                                          const NativeEffectDecline& decline, NativeFullFrameEffectCarry* carry);

}  // namespace qel::native

/*
 * Records a run of effect draws in order and pays for an activation only where the one in hand
 * cannot serve. RecordNativeEffectDraws wraps the activation and the recording in two steps, and
 * the loop in RecordNativeEffectDrawSteps decides for each draw whether to call the first. What is
 * shared lives in a State: the caller's carry, so sharing goes on across calls, or a local one
 * that ends with the call.
 */
#include "native_graphics/hooks/draw/native_effect_draws.h"

#include <optional>
#include <utility>

#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/hooks/draw/native_recorded_effect_draw.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

struct NativeFullFrameEffectCarry::State {
  std::optional<NativeFullFrameEffectActivation> activation;
  // The draw that was activated, not the latest one that shared it, so that element must stay
  // alive and unchanged while it is carried.
  const NativeEffectDraw* item = nullptr;

  void Drop() {
    activation.reset();
    item = nullptr;
  }
};

NativeFullFrameEffectCarry::NativeFullFrameEffectCarry() : state(std::make_unique<State>()) {}
NativeFullFrameEffectCarry::~NativeFullFrameEffectCarry() = default;

void NativeFullFrameEffectCarry::Reset() { state->Drop(); }

namespace {

bool EffectReuseAllowed() { return !NativeReuseSwitchedOff() && !FLAGS_qel_native_reuse_off_storage_(); }

}  // namespace

std::uint64_t RecordNativeEffectDrawSteps(std::span<const NativeEffectDraw> items, const NativeEffectDrawSteps& steps,
                                          const NativeEffectDecline& decline, NativeFullFrameEffectCarry* carry) {
  NativeFullFrameEffectCarry::State local;
  NativeFullFrameEffectCarry::State& state = carry != nullptr ? *carry->state : local;
  // Read once, so a switch flipped during the call takes effect at the next one.
  const bool reuse = EffectReuseAllowed();
  std::uint64_t recorded = 0;
  for (const NativeEffectDraw& item : items) {
    if (state.activation && reuse && state.item != nullptr && NativeEffectDrawsAlike(*state.item, item)) {
      if (carry != nullptr) ++carry->shared;
    } else {
      state.Drop();
      try {
        state.activation.emplace(steps.activate(item));
      } catch (const std::exception& error) {
        state.Drop();
        decline(error);
        continue;
      }
      state.item = &item;
      if (carry != nullptr) ++carry->activations;
    }
    try {
      steps.record(*state.activation, item);
      ++recorded;
    } catch (const std::exception& error) {
      // A failed recording ends the sharing as well: the next draw activates anew even when it is
      // alike.
      state.Drop();
      decline(error);
    }
  }
  return recorded;
}

std::uint64_t RecordNativeEffectDraws(Bridge& bridge, const GuestReader& reader,
                                      const NativeSceneCpuWindow<GuestReader>& window,
                                      std::span<const NativeEffectDraw> items, const NativeScenePassCamera& camera,
                                      const NativeViewportState& viewport, const NativeFullFramePassTargets& targets,
                                      const NativeEffectDecline& decline, NativeFullFrameEffectCarry* carry) {
  NativeEffectDrawSteps steps;
  steps.activate = [&](const NativeEffectDraw& item) {
    return ActivateNativeFullFrameEffectLocked(bridge, reader, window, item, camera, viewport, targets);
  };
  steps.record = [&](const NativeFullFrameEffectActivation& activation, const NativeEffectDraw& item) {
    BuildNativeRecordedDraw(bridge, reader, activation, item, viewport);
  };
  return RecordNativeEffectDrawSteps(items, steps, decline, carry);
}

}  // namespace qel::native

/*
 * Merges the connected pads into one state and works out which buttons may act in the menu. Update
 * keeps the raw buttons, the suppressed ones and the previous navigation set between frames, so it
 * has to run once per frame for its press edges to be right.
 */
#include "settings/settings_pad_navigator.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace qel {
namespace {

std::int16_t LargerDeflection(std::int16_t merged, std::int16_t pad) {
  // Widened to int because the magnitude of -32768 does not fit in 16 bits.
  return std::abs(static_cast<int>(pad)) > std::abs(static_cast<int>(merged)) ? pad : merged;
}

}  // namespace

void MergePadState(PadState& merged, const PadState& pad) {
  merged.buttons = static_cast<std::uint16_t>(merged.buttons | pad.buttons);
  merged.left_x = LargerDeflection(merged.left_x, pad.left_x);
  merged.left_y = LargerDeflection(merged.left_y, pad.left_y);
  merged.right_x = LargerDeflection(merged.right_x, pad.right_x);
  merged.right_y = LargerDeflection(merged.right_y, pad.right_y);
  merged.left_trigger = std::max(merged.left_trigger, pad.left_trigger);
  merged.right_trigger = std::max(merged.right_trigger, pad.right_trigger);
}

std::uint32_t HeldPadSlots(const PadState& state) {
  std::uint32_t held = 0;
  for (std::uint8_t slot = 0; slot < kPadSlots.size(); ++slot) {
    if (PadSlotPressed(state, slot)) held |= 1u << slot;
  }
  return held;
}

// A share of 0.64 gives 0.36 / 0.72 = 0.5; negative shares clamp to 0.
float PadAnalogKeyValue(float share) { return std::clamp((share - 0.28f) / 0.72f, 0.0f, 1.0f); }

PadPollResult SettingsPadNavigator::Update(std::vector<SettingsPad> pads) {
  PadPollResult result;
  pads_ = std::move(pads);
  for (const SettingsPad& pad : pads_) MergePadState(result.state, pad.state);
  result.connected = !pads_.empty();
  raw_ = result.state.buttons;
  std::uint16_t mask = suppressed_;
  if (suppress_next_) {
    suppress_next_ = false;
    mask = raw_;
  }
  // Suppression can only shrink here: with 0x1000 held at opening, nav is 0; releasing it clears
  // the bit, and the next press reaches both nav and pressed.
  suppressed_ = static_cast<std::uint16_t>(mask & raw_);
  result.nav = static_cast<std::uint16_t>(raw_ & ~suppressed_);
  result.pressed = static_cast<std::uint16_t>(result.nav & ~previous_nav_);
  previous_nav_ = result.nav;
  return result;
}

PadBackend ChoosePadBackend(const std::string& input_backend, bool xinput_get_state, bool sdl_gamepads) {
  // No fallback to SDL when XInput is asked for but unavailable.
  if (input_backend == "xinput") return xinput_get_state ? PadBackend::kXInput : PadBackend::kNone;
  return sdl_gamepads ? PadBackend::kSdl : PadBackend::kNone;
}

}  // namespace qel

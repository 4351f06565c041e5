#pragma once

// The settings dialog's own view of the controllers: every connected pad
// merged into one, the navigation buttons with the buttons held at opening
// (or at the end of a button capture) ignored until they are let go, and the
// stick deflection the menu counts as a direction. Portable; the reading of
// the pads and the feed into ImGui live beside it.

#include <cstdint>
#include <string>
#include <vector>

#include "input_hooks/pad_remap.h"

struct ImGuiIO;

namespace qel {

struct SettingsPad {
  std::string name;
  PadState state;
};

struct PadPollResult {
  bool connected = false;
  // Navigation buttons held, and those newly pressed since the last poll.
  std::uint16_t nav = 0;
  std::uint16_t pressed = 0;
  PadState state;
};

// Buttons OR-ed; per stick axis the larger magnitude (the merged one on a
// tie); per trigger the larger pull.
void MergePadState(PadState& merged, const PadState& pad);

// One bit per row of kPadSlots held in `state`; a trigger from 30 of 255.
std::uint32_t HeldPadSlots(const PadState& state);

// A stick or trigger share of full travel (0..1) as ImGui's analog key
// value: nothing up to 28 %, then stretched to 1.
float PadAnalogKeyValue(float share);
// The menu counts an analog key as held above this value.
inline constexpr float kPadAnalogKeyDown = 0.1f;

class SettingsPadNavigator {
 public:
  // Takes this frame's pads and merges them. Buttons held at the first
  // update stay ignored until released.
  PadPollResult Update(std::vector<SettingsPad> pads);

  // Reads the pads of the active back end, updates, and feeds ImGui: the
  // navigation buttons and left stick when `feed_imgui`, else a neutral pad
  // (a button being captured must not act in the menu). UI thread.
  PadPollResult Poll(ImGuiIO& io, bool feed_imgui);

  // After a capture: what is held now is ignored until released.
  void SuppressHeld() {
    suppressed_ |= raw_;
    previous_nav_ = 0;
  }
  void ClearPreviousNav() { previous_nav_ = 0; }

  const std::vector<SettingsPad>& pads() const { return pads_; }
  std::uint16_t raw() const { return raw_; }

 private:
  bool suppress_next_ = true;
  std::uint16_t previous_nav_ = 0;
  std::uint16_t suppressed_ = 0;
  std::uint16_t raw_ = 0;
  std::vector<SettingsPad> pads_;
};

// Which controller back end the dialog reads: 0 none, 1 SDL gamepads,
// 2 XInput. Only the exact text "xinput" asks for XInput.
enum class PadBackend : std::int32_t { kNone = 0, kSdl = 1, kXInput = 2 };
PadBackend ChoosePadBackend(const std::string& input_backend, bool xinput_get_state, bool sdl_gamepads);

}  // namespace qel

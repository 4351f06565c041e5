/*
 * Decides whether controller, keyboard and mouse input reaches the game around a menu. Hold blocks
 * it, StartRelease begins the way back, and the filter calls themselves complete it, since no
 * timer runs here. In the releasing state each source is unblocked once seen let go, and the gate
 * opens when both have been or the deadline has passed. Controller reads also detect the menu
 * chord.
 */
#include "menu/menu_input_gate.h"

#include <bit>
#include <chrono>
#include <utility>

#include "input_hooks/pad_filters.h"

namespace qel {
namespace {

// Within these a pad counts as let go.
constexpr std::uint8_t kNeutralTrigger = 30;
constexpr std::int16_t kNeutralAxis = 9000;

// Both limits are included: 9000 and -9000 are neutral, 9001 is not.
bool AxisNeutral(std::int16_t value) { return value >= -kNeutralAxis && value <= kNeutralAxis; }

bool Neutral(const PadState& pad) {
  return pad.buttons == 0 && pad.left_trigger <= kNeutralTrigger && pad.right_trigger <= kNeutralTrigger &&
         AxisNeutral(pad.left_x) && AxisNeutral(pad.left_y) && AxisNeutral(pad.right_x) && AxisNeutral(pad.right_y);
}

}  // namespace

MenuInputGate& MenuInputGate::Instance() {
  static MenuInputGate gate;
  return gate;
}

std::int64_t MenuInputGate::NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1'000'000;
}

void MenuInputGate::Hold() {
  std::lock_guard lock(mutex);
  state = MenuGateState::kHeld;
}

void MenuInputGate::StartRelease() { StartRelease(NowMilliseconds()); }

void MenuInputGate::StartRelease(std::int64_t now_ms) {
  std::lock_guard lock(mutex);
  // A repeated close while releasing neither extends the deadline nor forgets a source already let
  // go.
  if (state != MenuGateState::kHeld) return;
  state = MenuGateState::kReleasing;
  release_deadline_ms = now_ms + kReleaseMilliseconds;
  released[0] = released[1] = false;
}

MenuGateState MenuInputGate::State() {
  std::lock_guard lock(mutex);
  return state;
}

std::uint32_t MenuInputGate::FilterPad(const PadState& pad, std::string_view text, bool apply, bool fresh) {
  return FilterPad(pad, text, apply, NowMilliseconds(), fresh);
}

std::uint32_t MenuInputGate::FilterPad(const PadState& pad, std::string_view text, bool apply, std::int64_t now_ms,
                                       bool fresh) {
  std::function<void()> action;
  std::uint32_t buttons = pad.buttons;
  bool suppressed = false;
  {
    std::lock_guard lock(mutex);
    // Other players return here, before the chord and release state that belongs to player 1.
    if (!apply) return state == MenuGateState::kOpen ? buttons : buttons | kSuppressed;
    if (text != chord_text) {
      chord_text = text;
      chord_mask = ParsePadChord(text);
    }
    if (chord_mask == 0) {
      chord_held = false;
    } else {
      const std::uint16_t held = chord_mask & pad.buttons;
      const bool before = chord_held;
      // Tracked in every gate state, so a chord still held when the gate opens is not taken as a
      // new press.
      chord_held = held == chord_mask;
      // With chord mask 0x0030, buttons 0x0031 become 0x0001, while 0x0011 passes unchanged
      // because only one chord button is down.
      if (std::popcount(held) >= 2) buttons = pad.buttons & ~chord_mask;
      // Copied under the lock and run after it: the mutex is not recursive, so an action that
      // calls Hold would otherwise deadlock.
      if (chord_held && !before && state == MenuGateState::kOpen) action = menu_chord_action;
    }
    switch (state) {
      case MenuGateState::kOpen:
        break;
      case MenuGateState::kHeld:
        suppressed = true;
        break;
      case MenuGateState::kReleasing:
        if (now_ms >= release_deadline_ms) {
          state = MenuGateState::kOpen;
        } else if ((fresh && Neutral(pad)) || released[0]) {
          // Latched: the pad passes from here on, even if pressed again while the keyboard is
          // still awaited.
          released[0] = true;
          if (released[1]) state = MenuGateState::kOpen;
        } else {
          suppressed = true;
        }
        break;
    }
  }
  if (action) action();
  // The flag lies above the 16 button bits, so the caller gets both in one value.
  return suppressed ? buttons | kSuppressed : buttons;
}

bool MenuInputGate::ShouldSuppressKbm(bool is_released) { return ShouldSuppressKbm(is_released, NowMilliseconds()); }

bool MenuInputGate::ShouldSuppressKbm(bool is_released, std::int64_t now_ms) {
  std::lock_guard lock(mutex);
  switch (state) {
    case MenuGateState::kOpen:
      return false;
    case MenuGateState::kHeld:
      return true;
    case MenuGateState::kReleasing:
      break;
  }
  if (now_ms >= release_deadline_ms) {
    state = MenuGateState::kOpen;
    return false;
  }
  if (is_released) released[1] = true;
  if (released[0] && released[1]) state = MenuGateState::kOpen;
  // Once let go, the keyboard and mouse pass even if the pad still keeps the gate in its releasing
  // state.
  return !released[1];
}

void MenuInputGate::SetMenuChordAction(std::function<void()> action) {
  // Outlives the lock below, so the replaced action's captures are destroyed with the mutex free.
  std::function<void()> old;
  {
    std::lock_guard lock(mutex);
    old = std::exchange(menu_chord_action, std::move(action));
  }
}

void SetMenuChordAction(std::function<void()> action) { MenuInputGate::Instance().SetMenuChordAction(std::move(action)); }

}  // namespace qel

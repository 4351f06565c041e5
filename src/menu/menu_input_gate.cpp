#include "menu/menu_input_gate.h"

#include <chrono>
#include <utility>

namespace qel {

MenuInputGate& MenuInputGate::Instance() {
  static MenuInputGate gate;
  return gate;
}

std::int64_t MenuInputGate::NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void MenuInputGate::Hold() {
  std::lock_guard lock(mutex);
  state = MenuGateState::kHeld;
}

void MenuInputGate::StartRelease() { StartRelease(NowMilliseconds()); }

void MenuInputGate::StartRelease(std::int64_t now_ms) {
  std::lock_guard lock(mutex);
  if (state != MenuGateState::kHeld) return;
  state = MenuGateState::kReleasing;
  release_deadline_ms = now_ms + kReleaseMilliseconds;
  pad_released[0] = pad_released[1] = false;
}

MenuGateState MenuInputGate::State() {
  std::lock_guard lock(mutex);
  return state;
}

bool MenuInputGate::AdmitPad(int pad, bool neutral) { return AdmitPad(pad, neutral, NowMilliseconds()); }

bool MenuInputGate::AdmitPad(int pad, bool neutral, std::int64_t now_ms) {
  std::lock_guard lock(mutex);
  switch (state) {
    case MenuGateState::kOpen:
      return true;
    case MenuGateState::kHeld:
      return false;
    case MenuGateState::kReleasing:
      break;
  }
  if (pad >= 0 && pad < kPadCount && neutral) pad_released[pad] = true;
  if ((pad_released[0] && pad_released[1]) || now_ms >= release_deadline_ms) {
    state = MenuGateState::kOpen;
    return true;
  }
  return pad >= 0 && pad < kPadCount && pad_released[pad];
}

void MenuInputGate::SetMenuChordAction(std::function<void()> action) {
  std::function<void()> old;
  {
    std::lock_guard lock(mutex);
    old = std::exchange(menu_chord_action, std::move(action));
  }
}

void MenuInputGate::NoteChord(bool all_down) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex);
    const bool went_down = all_down && !chord_down;
    chord_down = all_down;
    if (went_down && state == MenuGateState::kOpen) action = menu_chord_action;
  }
  if (action) action();
}

std::uint16_t MenuInputGate::ChordMask(const std::string& text,
                                       const std::function<std::uint16_t(const std::string&)>& parse) {
  std::lock_guard lock(mutex);
  if (text != chord_text) {
    chord_text = text;
    chord_mask = parse ? parse(text) : 0;
  }
  return chord_mask;
}

void SetMenuChordAction(std::function<void()> action) { MenuInputGate::Instance().SetMenuChordAction(std::move(action)); }

}  // namespace qel

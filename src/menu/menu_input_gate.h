#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "input_hooks/pad_remap.h"

namespace qel {

enum class MenuGateState : std::uint32_t {
  kOpen = 0,       // game input passes
  kHeld = 1,       // a menu is open: the guest sees no controller input
  kReleasing = 2,  // a menu closed: each source stays blocked until released
};

// The one gate between the program's menus and game input. Shared by the
// menus (UI thread), the controller hook (guest threads) and the keyboard
// and mouse merge; every field is read and written under `mutex`.
class MenuInputGate final {
 public:
  static constexpr std::int64_t kReleaseMilliseconds = 1500;
  // FilterPad's answer has this bit when the read is to be suppressed.
  static constexpr std::uint32_t kSuppressed = 0x10000;

  static MenuInputGate& Instance();

  // A menu opened (from any state).
  void Hold();
  // A menu closed: held becomes releasing until player 1's pad and the
  // keyboard were both seen released, or the deadline passed; any other
  // state is left alone.
  void StartRelease();
  void StartRelease(std::int64_t now_ms);
  MenuGateState State();

  // One controller read: the buttons to pass on (without the chord's while
  // two or more of them are down), plus kSuppressed. `apply` only for
  // player 1, whose chord and release count; other players are suppressed
  // whenever the gate is not open. The chord's action runs outside the
  // lock when the chord completes while the gate is open. `fresh` = false:
  // the system has reported nothing new since the hold (its zeros while the
  // game input was off), so a neutral pad does not count as let go.
  std::uint32_t FilterPad(const PadState& pad, std::string_view chord_text, bool apply, bool fresh = true);
  std::uint32_t FilterPad(const PadState& pad, std::string_view chord_text, bool apply, std::int64_t now_ms,
                          bool fresh = true);

  // The keyboard-and-mouse side: whether its input is held back now;
  // `released` = nothing is pressed.
  bool ShouldSuppressKbm(bool released);
  bool ShouldSuppressKbm(bool released, std::int64_t now_ms);

  // Replaces the action the controller's menu chord runs; an empty function
  // clears it.
  void SetMenuChordAction(std::function<void()> action);

  static std::int64_t NowMilliseconds();

 private:
  std::mutex mutex;
  MenuGateState state = MenuGateState::kOpen;
  std::int64_t release_deadline_ms = 0;
  // [0] player 1's pad, [1] keyboard and mouse.
  bool released[2] = {false, false};
  bool chord_held = false;
  std::string chord_text;
  std::uint16_t chord_mask = 0;
  std::function<void()> menu_chord_action;
};

void SetMenuChordAction(std::function<void()> action);

}  // namespace qel

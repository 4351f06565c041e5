#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace qel {

enum class MenuGateState : std::uint32_t {
  kOpen = 0,       // game input passes
  kHeld = 1,       // a menu is open: the guest sees no controller input
  kReleasing = 2,  // a menu closed: each pad stays blocked until released
};

// The one gate between the program's menus and game input. Shared by the
// menus (UI thread), the controller hooks (guest threads) and the keyboard
// and mouse driver; every field is read and written under `mutex`.
class MenuInputGate final {
 public:
  static constexpr std::int64_t kReleaseMilliseconds = 1500;
  static constexpr int kPadCount = 2;

  static MenuInputGate& Instance();

  // A menu opened.
  void Hold();
  // A menu closed: held becomes releasing until both pads were seen neutral
  // or the deadline passed; any other state is left alone.
  void StartRelease();
  void StartRelease(std::int64_t now_ms);
  MenuGateState State();

  // A controller read of `pad` (0 or 1). Answers whether its input may reach
  // the guest; while releasing, notes a neutral pad and opens the gate when
  // both pads were released or the deadline passed.
  bool AdmitPad(int pad, bool neutral);
  bool AdmitPad(int pad, bool neutral, std::int64_t now_ms);

  // Replaces the action the controller's menu chord runs; an empty function
  // clears it.
  void SetMenuChordAction(std::function<void()> action);
  // The chord's buttons, all down at this read. The action runs (outside the
  // lock) when they go down while the gate is open.
  void NoteChord(bool all_down);

  // For the controller hooks: the chord's mask, re-parsed by `parse` when
  // the option's text changed.
  std::uint16_t ChordMask(const std::string& text, const std::function<std::uint16_t(const std::string&)>& parse);

  static std::int64_t NowMilliseconds();

 private:
  std::mutex mutex;
  MenuGateState state = MenuGateState::kOpen;
  std::int64_t release_deadline_ms = 0;
  bool pad_released[kPadCount] = {false, false};
  bool chord_down = false;
  std::string chord_text;
  std::uint16_t chord_mask = 0;
  std::function<void()> menu_chord_action;
};

void SetMenuChordAction(std::function<void()> action);

}  // namespace qel

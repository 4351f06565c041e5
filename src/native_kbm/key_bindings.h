#pragma once

// The binding model: the twenty key options (kbm_*, in the order of
// kKeyBindings) and the three mouse-button options turn held keys and
// buttons into held actions. A key option holds a comma list of keys, each
// optionally led by "Shift+", "Ctrl+" / "Control+" and "Alt+"
// (case-sensitive); extra held modifiers do not stop a match.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native_kbm/kbm_state.h"

namespace qel::kbm {

// The index into kKeyBindings.
enum class KbmAction : std::uint32_t {
  kMoveForward = 0,
  kMoveBack = 1,
  kStrafeLeft = 2,
  kStrafeRight = 3,
  kFire = 4,
  kZoom = 5,
  kJump = 6,
  kNextWeapon = 7,
  kVehicle = 8,
  kPadX = 9,
  kCancel = 10,
  kLeftStickPress = 11,
  kRightStickPress = 12,
  kMenuUp = 13,
  kMenuDown = 14,
  kMenuLeft = 15,
  kMenuRight = 16,
  kStart = 17,
  kBack = 18,
  kReload = 19,
};
inline constexpr std::size_t kActionCount = 20;
using HeldActions = std::array<bool, kActionCount>;

inline constexpr std::uint8_t kModifierShift = 1;
inline constexpr std::uint8_t kModifierCtrl = 2;
inline constexpr std::uint8_t kModifierAlt = 4;

struct KeyBindingEntry {
  std::uint16_t key = 0;  // 1..255
  std::uint8_t required_modifiers = 0;
  bool operator==(const KeyBindingEntry&) const = default;
};

// Items whose key name is unknown are dropped.
std::vector<KeyBindingEntry> ParseKeyBindingList(std::string_view text);

// The held modifier mask of a key snapshot.
std::uint8_t HeldModifiers(const std::array<std::uint8_t, kKeyCount>& keys);

// Each action's last text and its parsed entries. The merge keeps one and
// uses it under its own mutex.
class KeyBindingCache final {
 public:
  // Held actions for the keys and mouse buttons: the options are read now;
  // a text not seen before is parsed.
  HeldActions Evaluate(const std::array<std::uint8_t, kKeyCount>& keys,
                       const std::array<std::uint8_t, kMouseButtonCount>& buttons);
  // Texts parsed so far (for tests and the benchmark).
  std::uint64_t parses() const { return parses_; }
  bool initialized() const { return initialized_; }

 private:
  struct Action {
    // The option's value last seen: the same snapshot needs no comparison.
    std::shared_ptr<const std::string> snapshot;
    std::string text;
    std::vector<KeyBindingEntry> entries;
  };
  const std::vector<KeyBindingEntry>& EntriesOf(std::size_t action);

  std::array<Action, kActionCount> actions_;
  bool initialized_ = false;
  std::uint64_t parses_ = 0;
};

// The action index a mouse-button option's text names; -1 for "none", a
// text that names no action, or a button past the three.
int MouseButtonAction(std::uint32_t button);

}  // namespace qel::kbm

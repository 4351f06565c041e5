/*
 * Turns held keys and mouse buttons into held actions according to the option texts. Each Evaluate
 * fetches the current text of the key options, parses again only those that changed, and marks an
 * action held when one of its entries matches; mouse buttons are then looked up by action name and
 * added on top. The option table is indexed by action number, so its order carries meaning. The
 * cache has no lock of its own, so its owner must serialise the calls.
 */
#include "native_kbm/key_bindings.h"

#include "app_options.h"
#include "keys/comma_list.h"
#include "kuv/ui/binds.h"

namespace qel::kbm {
namespace {

using StringOption = kuv::cvar::StringValue& (*)();

// In the order of kKeyBindings (a test holds the two together).
constexpr std::array<StringOption, kActionCount> kKeyOptions = {
    &FLAGS_kbm_move_forward_storage_, &FLAGS_kbm_move_back_storage_,   &FLAGS_kbm_strafe_left_storage_,
    &FLAGS_kbm_strafe_right_storage_, &FLAGS_kbm_fire_storage_,        &FLAGS_kbm_zoom_storage_,
    &FLAGS_kbm_jump_storage_,         &FLAGS_kbm_next_weapon_storage_, &FLAGS_kbm_vehicle_storage_,
    &FLAGS_kbm_pad_x_storage_,        &FLAGS_kbm_cancel_storage_,      &FLAGS_kbm_lstick_press_storage_,
    &FLAGS_kbm_rstick_press_storage_, &FLAGS_kbm_menu_up_storage_,     &FLAGS_kbm_menu_down_storage_,
    &FLAGS_kbm_menu_left_storage_,    &FLAGS_kbm_menu_right_storage_,  &FLAGS_kbm_start_storage_,
    &FLAGS_kbm_back_storage_,         &FLAGS_kbm_reload_storage_,
};
static_assert(kKeyOptions.size() == kKeyBindings.size());

// Left, right, middle, as kMouseBindings.
constexpr std::array<StringOption, kMouseButtonCount> kMouseOptions = {
    &FLAGS_qel_mouse_left_storage_, &FLAGS_qel_mouse_right_storage_, &FLAGS_qel_mouse_middle_storage_};

// 0 means the prefix is no modifier, which ends the prefix loop in ParseKeyBindingList.
std::uint8_t ModifierMask(std::string_view prefix) {
  if (prefix == "Shift") return kModifierShift;
  if (prefix == "Ctrl" || prefix == "Control") return kModifierCtrl;
  if (prefix == "Alt") return kModifierAlt;
  return 0;
}

}  // namespace

std::vector<KeyBindingEntry> ParseKeyBindingList(std::string_view text) {
  std::vector<KeyBindingEntry> entries;
  for (const std::string& item : SplitCommaList(text)) {
    std::string_view rest = item;
    std::uint8_t modifiers = 0;
    // Strips modifiers from the front one by one: "Ctrl+Shift+A" gives mask 2 | 1 = 3 and leaves
    // "A". An unknown prefix stays in the text passed to the key parser, and a leading '+' is
    // taken as part of the key name.
    for (std::size_t plus = rest.find('+'); plus != std::string_view::npos && plus > 0; plus = rest.find('+')) {
      const std::uint8_t mask = ModifierMask(rest.substr(0, plus));
      if (mask == 0) break;
      modifiers |= mask;
      rest.remove_prefix(plus + 1);
    }
    const int code = kuv::ui::ParseVirtualKey(rest);
    // The upper limit keeps each entry a valid index into the 256 key states, which Evaluate reads
    // unchecked.
    if (code >= 1 && code <= 255) entries.push_back({static_cast<std::uint16_t>(code), modifiers});
  }
  return entries;
}

std::uint8_t HeldModifiers(const std::array<std::uint8_t, kKeyCount>& keys) {
  return static_cast<std::uint8_t>((keys[kShiftKey] != 0 ? kModifierShift : 0) |
                                   (keys[kCtrlKey] != 0 ? kModifierCtrl : 0) | (keys[kAltKey] != 0 ? kModifierAlt : 0));
}

const std::vector<KeyBindingEntry>& KeyBindingCache::EntriesOf(std::size_t index) {
  Action& action = actions_[index];
  std::shared_ptr<const std::string> snapshot = kKeyOptions[index]().Snapshot();
  // The cached pointer keeps the old text alive, so a new text cannot reuse its address and an
  // equal pointer proves an unchanged option. A new pointer with equal text costs a comparison but
  // no parse.
  if (initialized_ && snapshot == action.snapshot) return action.entries;
  if (!initialized_ || *snapshot != action.text) {
    action.entries = ParseKeyBindingList(*snapshot);
    action.text = *snapshot;
    ++parses_;
  }
  action.snapshot = std::move(snapshot);
  return action.entries;
}

HeldActions KeyBindingCache::Evaluate(const std::array<std::uint8_t, kKeyCount>& keys,
                                      const std::array<std::uint8_t, kMouseButtonCount>& buttons) {
  const std::uint8_t modifiers = HeldModifiers(keys);
  HeldActions held{};
  for (std::size_t i = 0; i < kActionCount; ++i) {
    for (const KeyBindingEntry& entry : EntriesOf(i)) {
      // An entry needing Shift (1) matches while Shift and Ctrl are held, as 1 & ~3 = 0, but not
      // with Ctrl alone, as 1 & ~2 = 1.
      if (keys[entry.key] == 1 && (entry.required_modifiers & ~modifiers) == 0) {
        held[i] = true;
        break;
      }
    }
  }
  // Set only after the loop, because EntriesOf relies on it to parse every action in the first
  // pass.
  initialized_ = true;
  for (std::uint32_t button = 0; button < kMouseButtonCount; ++button) {
    if (buttons[button] == 0) continue;
    const int action = MouseButtonAction(button);
    if (action >= 0) held[static_cast<std::size_t>(action)] = true;
  }
  return held;
}

// Reads the option anew on each call and needs an exact match with a row's id. Evaluate skips a
// negative result.
int MouseButtonAction(std::uint32_t button) {
  if (button >= kMouseButtonCount) return -1;
  const std::shared_ptr<const std::string> text = kMouseOptions[button]().Snapshot();
  for (const MouseActionRow& row : kMouseActions) {
    if (*text == row.id) return row.key_row;
  }
  return -1;
}

}  // namespace qel::kbm

/*
 * Turns a key press during a binding capture into a new option value: the combination either
 * replaces the old value or joins its list, then the capture ends.
 */
#include "keys/binding_capture.h"

#include <vector>

#include "keys/comma_list.h"
#include "kuv/cvar.h"
#include "settings/pending_settings.h"

namespace qel {

std::string AddKeyToBindingList(std::string_view list, std::string_view key) {
  if (key.empty()) return std::string(list);
  const std::vector<std::string> items = SplitCommaList(list);
  std::string joined;
  for (const std::string& item : items) {
    // Answers the original text, not the rebuilt one: "A, B" plus "B" stays "A, B", while adding
    // "C" gives "A,B,C".
    if (item == key) return std::string(list);
    joined += item;
    joined += ',';
  }
  joined += key;
  return joined;
}

namespace {

bool IsModifierOnly(std::string_view name) {
  return name.empty() || name == "Shift" || name == "Control" || name == "Alt";
}

// The fixed order Shift, Ctrl, Alt gives one combination one spelling, which the duplicate test
// relies on.
std::string KeyCombination(std::string_view name, bool shift, bool ctrl, bool alt) {
  std::string combination;
  if (shift) combination += "Shift+";
  if (ctrl) combination += "Ctrl+";
  if (alt) combination += "Alt+";
  combination += name;
  return combination;
}

}  // namespace

bool CaptureBindingKey(SettingsCaptureState& state, std::string_view name, bool shift, bool ctrl, bool alt,
                       bool escape) {
  if (!state.capturing()) return false;
  // During a pad capture other keys are swallowed without effect; Escape cancels it.
  if (state.pad_capture_index >= 0) {
    if (escape) state.pad_capture_index = -1;
    return true;
  }
  if (escape) {
    state.capture_option.clear();
    return true;
  }
  if (IsModifierOnly(name)) return true;
  const std::string combination = KeyCombination(name, shift, ctrl, alt);
  const std::string value = state.capture_replaces
                                ? combination
                                : AddKeyToBindingList(kuv::cvar::GetFlagByName(state.capture_option), combination);
  // As the user's change: closing the settings saves it.
  ApplySettingNow(state.capture_option, value);
  // Cleared last, since the lookup and the change both need the name.
  state.capture_option.clear();
  return true;
}

}  // namespace qel

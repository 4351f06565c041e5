#pragma once

// The controller-mapping and key-binding tables of the Controls page, apart
// from drawing: what each row shows, the buttons that do nothing, the key
// conflicts. Portable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input_hooks/pad_remap.h"
#include "keys/key_list_text.h"

namespace qel {

// How a mapping row's button cell is drawn.
enum class PadCellLook : std::uint8_t { kNormal, kChanged, kUnbound };
struct PadCell {
  std::string text;
  PadCellLook look = PadCellLook::kNormal;
};
// Slots 0..15 are named after their button, 16 is "Reload (manual reload)".
const char* PadSlotLabel(int slot);
PadCell PadMappingCell(const PadRemap& remap, int slot);

// The tokens of the physical buttons that no slot names, joined with ", "
// in table order; empty when every button drives something.
std::string UnmappedPadButtons(const PadRemap& remap);

// (option name, live value) of each key action; kbm_reload only while
// manual reload is on.
KeyBindingList KeyConflictList(bool manual_reload);

struct KeyConflict {
  std::string key;
  std::string other_option;
  std::string other_label;
};
// The first key of `value` that another action of `bindings` also has.
bool FirstKeyConflict(std::string_view option, std::string_view value, const KeyBindingList& bindings,
                      KeyConflict& conflict);
// Each action's first conflict in a binding list, worked out again only
// when the list changes: the Controls page asks for every row each frame.
class KeyConflictTable {
 public:
  void Update(KeyBindingList bindings);
  // The conflict of the option's value in the list; null when it has none
  // or the list does not hold the option.
  const KeyConflict* Find(std::string_view option) const;

 private:
  KeyBindingList bindings_;
  std::vector<std::optional<KeyConflict>> conflicts_;  // one per binding
  bool filled_ = false;
};

// The label of a key action's option; empty when unknown.
const char* KeyActionLabel(std::string_view option);

}  // namespace qel

/*
 * Turns the pad remapping and the key bindings into the text and states that table rows show,
 * without drawing anything. For pads, a slot's source button is looked up in kPadSlots. For keys,
 * KeyConflictList gathers the live values, and KeyConflictTable keeps the result of
 * FirstKeyConflict for each binding until a different list arrives.
 */
#include "settings/settings_binding_editors.h"

#include <utility>

#include "app_options.h"
#include "keys/comma_list.h"
#include "kuv/cvar.h"
#include "settings/settings_pad_capture.h"

namespace qel {
const char* PadSlotLabel(int slot) {
  if (slot >= 0 && slot < static_cast<int>(kPadSlots.size())) return kPadSlots[static_cast<std::size_t>(slot)].label;
  return "Reload (manual reload)";
}

PadCell PadMappingCell(const PadRemap& remap, int slot) {
  const std::uint8_t source = PadRemapSlot(remap, slot);
  if (source >= kPadSlots.size()) return {"(unbound)", PadCellLook::kUnbound};
  // The reload slot lies past the table's end, so a bound source never equals it and its cell is
  // drawn as changed.
  const PadCellLook look = source == slot ? PadCellLook::kNormal : PadCellLook::kChanged;
  return {kPadSlots[source].label, look};
}

std::string UnmappedPadButtons(const PadRemap& remap) {
  std::uint32_t named = 0;
  for (int slot = 0; slot < kPadRemapSlots; ++slot) {
    const std::uint8_t source = PadRemapSlot(remap, slot);
    // One bit per button: sources 0 and 2 give 0b101, and a button that two slots name still sets
    // one bit.
    if (source < kPadSlots.size()) named |= 1u << source;
  }
  std::string tokens;
  for (std::size_t button = 0; button < kPadSlots.size(); ++button) {
    if ((named & (1u << button)) != 0) continue;
    if (!tokens.empty()) tokens += ", ";
    tokens += kPadSlots[button].name;
  }
  return tokens;
}

KeyBindingList KeyConflictList(bool manual_reload) {
  KeyBindingList list;
  for (const KeyBindingRow& row : kKeyBindings) {
    if (!manual_reload && std::string_view(row.option) == "kbm_reload") continue;
    list.emplace_back(row.option, kuv::cvar::GetFlagByName(row.option));
  }
  return list;
}

bool FirstKeyConflict(std::string_view option, std::string_view value, const KeyBindingList& bindings,
                      KeyConflict& conflict) {
  for (const std::string& key : SplitCommaList(value)) {
    const std::string other = FindKeyConflict(key, option, bindings);
    if (other.empty()) continue;
    // Written only on a hit; after false the caller's conflict is as it was.
    conflict = {key, other, KeyActionLabel(other)};
    return true;
  }
  return false;
}

void KeyConflictTable::Update(KeyBindingList bindings) {
  if (filled_ && bindings == bindings_) return;
  bindings_ = std::move(bindings);
  filled_ = true;
  // Same index as bindings_, which Find relies on.
  conflicts_.assign(bindings_.size(), std::nullopt);
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    KeyConflict conflict;
    if (FirstKeyConflict(bindings_[i].first, bindings_[i].second, bindings_, conflict)) {
      conflicts_[i] = std::move(conflict);
    }
  }
}

// The pointer leads into conflicts_ and holds until an Update with a changed list.
const KeyConflict* KeyConflictTable::Find(std::string_view option) const {
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    if (bindings_[i].first == option) return conflicts_[i] ? &*conflicts_[i] : nullptr;
  }
  return nullptr;
}

const char* KeyActionLabel(std::string_view option) {
  for (const KeyBindingRow& row : kKeyBindings) {
    if (option == row.option) return row.label;
  }
  return "";
}

}  // namespace qel

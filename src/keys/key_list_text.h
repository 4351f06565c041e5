#pragma once

// Texts of key-binding values (comma-separated key lists) for the settings
// screen. Portable.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// The trimmed, non-empty items joined with "  or  "; "(unbound)" when none.
std::string FormatKeyList(std::string_view value);

// (option name, value) of each key binding, in the order shown.
using KeyBindingList = std::vector<std::pair<std::string, std::string>>;

// The option name of the first other binding (its name differs from
// `own_name`) whose list holds `key` exactly (case-sensitive); empty when
// none, and always empty for an empty key.
std::string FindKeyConflict(std::string_view key, std::string_view own_name, const KeyBindingList& bindings);

}  // namespace qel

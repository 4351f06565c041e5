/*
 * Formats and searches key lists through the same split, so blanks around items affect neither the
 * display nor the match.
 */
#include "keys/key_list_text.h"

#include <algorithm>

#include "keys/comma_list.h"

namespace qel {

std::string FormatKeyList(std::string_view value) {
  const std::vector<std::string> items = SplitCommaList(value);
  if (items.empty()) return "(unbound)";
  std::string text = items.front();
  for (std::size_t i = 1; i < items.size(); ++i) text += "  or  " + items[i];
  return text;
}

std::string FindKeyConflict(std::string_view key, std::string_view own_name, const KeyBindingList& bindings) {
  if (key.empty()) return {};
  for (const auto& [name, value] : bindings) {
    // Skipped by name, so a binding never conflicts with itself; the earliest match in list order
    // is answered.
    if (name == own_name) continue;
    const std::vector<std::string> items = SplitCommaList(value);
    if (std::find(items.begin(), items.end(), key) != items.end()) return name;
  }
  return {};
}

}  // namespace qel

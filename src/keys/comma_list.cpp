/*
 * Cuts a list at its commas into trimmed copies that do not depend on the input text: " F1,
 * ,Shift+A " gives "F1" and "Shift+A".
 */
#include "keys/comma_list.h"

namespace qel {

namespace {

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> SplitCommaList(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const std::size_t comma = text.find(',');
    // After the last comma the position is npos, and substr then takes the whole rest.
    const std::string_view item = TrimBlanks(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace qel

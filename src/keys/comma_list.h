#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The items between the commas, in order, each trimmed of the spaces and
// tabs around it; empty items are dropped.
std::vector<std::string> SplitCommaList(std::string_view text);

}  // namespace qel

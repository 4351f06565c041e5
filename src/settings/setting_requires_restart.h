#pragma once

#include <string_view>

namespace qel {

// A staged change of this option takes effect only after a restart.
bool SettingRequiresRestart(std::string_view name);

}  // namespace qel

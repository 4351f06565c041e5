#pragma once

#include <string_view>

namespace qel {

// A change of this option takes effect only after a restart: it is one of
// the options read at start-up, input_backend, swap_post_effect, a name
// starting "present_", or its help text says "restart" or "at startup" in
// any letter case. The one-argument form takes the registered help text
// (none for an unknown option).
bool SettingRequiresRestart(std::string_view name, std::string_view help);
bool SettingRequiresRestart(std::string_view name);

}  // namespace qel

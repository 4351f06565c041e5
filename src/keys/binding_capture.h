#pragma once

#include <string>
#include <string_view>

#include "settings/settings_capture.h"

namespace qel {

// `key` appended to the comma-separated `list`, joined with "," and no
// spaces; the list comes back unchanged when it holds the key already or
// the key is empty.
std::string AddKeyToBindingList(std::string_view list, std::string_view key);

// Feeds one key press to a binding capture of the settings screen. Answers
// whether a capture was in progress (the key is then consumed). Modifiers
// alone keep a key capture open so that they can be held before the key.
bool CaptureBindingKey(SettingsCaptureState& state, std::string_view name, bool shift, bool ctrl, bool alt,
                       bool escape);

}  // namespace qel

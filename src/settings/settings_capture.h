#pragma once

#include <cstdint>
#include <string>

namespace qel {

// What the key handler reads of the open settings dialog while it captures
// a key or a controller button for a binding.
struct SettingsCaptureState {
  // The option whose key binding is being captured; empty when none.
  std::string capture_option;
  // The controller button being captured; negative when none.
  std::int32_t pad_capture_index = -1;
  // true replaces the binding, false adds the key to it.
  bool capture_replaces = true;
  // An ImGui popup is open or an item is active; refreshed every frame.
  bool interacting = false;

  bool capturing() const { return !capture_option.empty() || pad_capture_index >= 0; }
};

}  // namespace qel

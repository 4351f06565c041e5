#pragma once

#include "kuv/ui/ui_event.h"

namespace kuv::ui {

// A key press or release, or a typed character.
struct KeyEvent : UIEvent {
  // Windows virtual-key code (kuv/ui/virtual_key.h); for OnKeyChar the
  // Unicode code point of the typed character.
  int virtual_key = 0;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  // The key is held and the system repeats it.
  bool repeat = false;
  // Set by a listener that consumed the event; later listeners do not see it.
  bool handled = false;
};

}  // namespace kuv::ui

#pragma once

#include "menu/menu_input_gate.h"

namespace qel {

// What the application's key handler does with one key press.
enum class KeyRoute {
  kCapture,        // the settings screen's binding capture takes it
  kBindings,       // the runtime's key bindings
  kHideConsole,    // Escape: the console is visible
  kCloseSettings,  // Escape: the settings screen is open and idle
  kCloseWindow,    // Escape with nothing open: ends the program
  kNothing,        // Escape while the settings screen has a popup or an active item
};

struct KeyRouteState {
  bool console_visible = false;
  bool settings_open = false;
  bool settings_capturing = false;
  bool settings_interacting = false;
};

// A held Escape repeats: only its first press acts, so that holding it
// while hiding the console does not go on to close the window.
KeyRoute RouteKeyPress(bool escape, bool repeat, const KeyRouteState& state);

// Whether controller and keyboard input reach the guest.
bool GameInputActive(MenuGateState gate, bool ui_wants_mouse);

}  // namespace qel

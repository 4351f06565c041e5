/*
 * Decides where a key press goes from the given flags alone; the order of the tests is their
 * priority.
 */
#include "keys/key_routing.h"

namespace qel {

KeyRoute RouteKeyPress(bool escape, bool repeat, const KeyRouteState& state) {
  // Tested before Escape and repeats, so the capture receives Escape too and can cancel.
  if (state.settings_open && state.settings_capturing) return KeyRoute::kCapture;
  if (!escape) return KeyRoute::kBindings;
  if (repeat) return KeyRoute::kNothing;
  if (state.console_visible) return KeyRoute::kHideConsole;
  if (!state.settings_open) return KeyRoute::kCloseWindow;
  if (!state.settings_interacting) return KeyRoute::kCloseSettings;
  return KeyRoute::kNothing;
}

bool GameInputActive(MenuGateState gate, bool ui_wants_mouse) {
  if (gate == MenuGateState::kHeld) return false;
  return !ui_wants_mouse;
}

}  // namespace qel

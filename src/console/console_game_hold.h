#pragma once

#include "menu/menu_input_gate.h"

namespace qel::console {

// The console opened: the gate holds game input, and the guest pauses when
// `pause_option` asks for it once the runtime finished its post-setup.
// Answers whether the console paused the game.
bool HoldGameForConsole(MenuInputGate& gate, bool post_setup_done, bool pause_option);

// The console closed: undoes the console's pause and starts the gate's
// release; `console_paused_game` is cleared.
void ReleaseGameAfterConsole(MenuInputGate& gate, bool& console_paused_game);

}  // namespace qel::console

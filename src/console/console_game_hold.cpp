/*
 * Ties opening and closing the console to the input gate and the guest pause request; the returned
 * flag must reach the release, which clears only the console's own pause.
 */
#include "console/console_game_hold.h"

#include "menu/guest_pause.h"

namespace qel::console {

bool HoldGameForConsole(MenuInputGate& gate, bool post_setup_done, bool pause_option) {
  gate.Hold();
  const bool pauses = post_setup_done && pause_option;
  if (pauses) GuestPauseRequested.store(true);
  return pauses;
}

void ReleaseGameAfterConsole(MenuInputGate& gate, bool& console_paused_game) {
  if (console_paused_game) GuestPauseRequested.store(false);
  console_paused_game = false;
  gate.StartRelease();
}

}  // namespace qel::console

/*
 * Defines the two shared pause flags, both clear at start-up.
 */
#include "menu/guest_pause.h"

namespace qel {

std::atomic<bool> GuestPauseRequested{false};
std::atomic<bool> GuestPauseActive{false};

}  // namespace qel

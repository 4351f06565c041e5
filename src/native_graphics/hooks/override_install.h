#pragma once

// Puts an override into the guest function table. One guest address has
// one owner: an address already taken by another override is refused, so
// that two families of hooks never both think they own a routine.

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/guest_override.h"

namespace qel::native {

// Installs `host` at the override's address and keeps the routine it
// displaced in `site.original`. True when `host` now stands there (also
// when it already did); false, logged with both names, when another
// override owns the address, and false, logged, outside the translated
// code. Any thread, usually the UI thread at start-up; takes the
// installation mutex.
bool InstallGuestOverride(GuestOverride& site, PPCFunc* host);

}  // namespace qel::native

#pragma once

// The keyboard-and-mouse overrides of the guest function table: the merge
// into the input device, the mouse aim and the control type.

namespace qel::kbm {

// UI thread at start-up; false (logged) when one has no slot.
bool InstallKbmOverrides();

}  // namespace qel::kbm

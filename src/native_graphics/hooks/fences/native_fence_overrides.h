#pragma once

// The fence family of overrides: fence records, the fence producer, the
// device statistics flip and the monitor notification.

namespace qel::native {

// Installs all of them; false when one has no table slot or another owner
// (the others still stand). UI thread at start-up.
bool InstallNativeFenceOverrides();

}  // namespace qel::native

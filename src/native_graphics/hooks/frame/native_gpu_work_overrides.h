#pragma once

// Installs the overrides of the guest GPU's bookkeeping: display gamma,
// worker signals and present-profiling markers.

namespace qel::native {

// False (logged) when one of them has no slot. UI thread at start-up.
bool InstallNativeGpuWorkOverrides();

}  // namespace qel::native

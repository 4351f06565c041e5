#pragma once

// The overrides that only observe the guest: the timed guest waits, the
// worker-callback audit and (on Windows, where the mesh-watch audit exists)
// the audio output-page exclusion. Each does nothing beyond running the
// guest routine unless its options are on.

namespace qel::native {

// True when every one found its slot. UI thread at start-up.
bool InstallDiagnosticOverrides();

}  // namespace qel::native

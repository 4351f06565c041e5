#pragma once

// The two reuse-off switches that the frame dispatch sets for correctness
// runs: one for the whole renderer and one for the calling thread. Caches
// that carry results from frame to frame rebuild while either is on.

namespace qel::native {

void SetNativeGlobalReuseOff(bool off);
bool NativeGlobalReuseOff();

void SetNativeThreadReuseOff(bool off);
bool NativeThreadReuseOff();

inline bool NativeReuseSwitchedOff() { return NativeGlobalReuseOff() || NativeThreadReuseOff(); }

}  // namespace qel::native

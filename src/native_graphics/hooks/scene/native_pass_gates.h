#pragma once

// Whether the static world pass and the rigid model pass may run beside the
// guest's render helper: the pass's own option and every option it needs
// on (an option counts as on by its value or its feature-gate bit). A gate
// whose own option is on names its first missing option in the log once
// per run. Any thread; no lock, no allocation.

#include <cstdint>

#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {

// The first of the thirteen scene options that is off, or null.
const char* MissingNativeSceneOption();
bool NativeStaticWorldPassEnabled();
bool NativeModelPassEnabled();

// The first missing option of each gate for given option values and mask
// (bit i: gate i), which the gates above decide by; they do not log.
const char* MissingNativeSceneOptionFor(NativeGateMask options, NativeGateMask mask);
const char* MissingNativeStaticWorldOptionFor(NativeGateMask options, NativeGateMask mask);
const char* MissingNativeModelOptionFor(NativeGateMask options, NativeGateMask mask);

// For tests: both gates may report again.
void ResetNativePassGateReportsForTest();

}  // namespace qel::native

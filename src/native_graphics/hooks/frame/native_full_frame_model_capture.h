#pragma once

// A models-frame row's material bound for the full frame's models pass, as
// the render helper binds a queued group's material: the pass state with
// the program's overrides, the row's constants, the retained draw's input
// layout; interned in the retained store. Bridge mutex held.

#include "native_graphics/passes/native_model_rows.h"

namespace qel::native {

// Throws "native full-frame model capture has no program" and the bind's
// refusals.
NativeModelCaptureRecord CaptureNativeFullFrameModelRowLocked(const NativeModelCaptureRequest& request);

}  // namespace qel::native

#pragma once

// A models-frame row's material bound for the full frame's models pass, as
// the render helper binds a queued group's material: the pass state with
// the program's overrides, the row's constants, the retained draw's input
// layout; interned in the retained store. A skinned row's material is also
// captured with its palette, so that later palettes need no bind. Bridge
// mutex held.

#include "native_graphics/passes/native_model_rows.h"

namespace qel::native {

// Throws "native full-frame model capture has no program", the bind's and
// the palette capture's refusals.
NativeModelCaptureRecord CaptureNativeFullFrameModelRowLocked(const NativeModelCaptureRequest& request);

}  // namespace qel::native

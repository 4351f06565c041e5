#pragma once

// The base draw state every full-frame pass starts from: opaque (one,
// zero), depth writes with a greater-or-equal test where there is a depth
// target, back faces culled, every channel of the bound targets written,
// and 16 sampler slots without a sampler. Pure; the recording thread.

#include "native_graphics/materials/native_material_state.h"
#include "native_graphics/scene/native_full_frame_pass_targets.h"

namespace qel::native {

// Throws "native full-frame pass has more than four color targets".
NativeDrawMaterialState BuildNativeFullFramePassState(const NativeFullFramePassTargets& targets);

}  // namespace qel::native

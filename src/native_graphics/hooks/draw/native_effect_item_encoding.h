#pragma once

// A collected effect draw encoded ahead of recording: one buffer per draw
// range in its encodedCalls, so the recorder only uploads them.

#include "native_graphics/hooks/draw/native_effect_draw.h"

namespace qel::native {

// Replaces the draw's encodedCalls; an exception leaves the buffers encoded
// before it.
void EncodeNativeEffectItemVertices(NativeEffectDraw& draw);

}  // namespace qel::native

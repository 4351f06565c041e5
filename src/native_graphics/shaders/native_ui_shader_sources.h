#pragma once

// The effects of the native text, movie and XUI brush drawing, in the form
// a parsed container has: HLSL held in the program, the entries, no passes.
// Each call returns a new effect.

#include "native_graphics/shaders/native_effect.h"

namespace qel::native {

Effect FontShaderSource();
Effect MovieShaderSource();
Effect XuiShaderSource();

}  // namespace qel::native

#pragma once

// The utility draw's direct route: its vertices drawn straight through the
// bridge's Direct3D 11 immediate context, with the program's own input
// layout. Under the bridge mutex; off Windows every call throws.

#include <cstdint>

#include "native_graphics/backend/native_render_backend.h"

namespace qel::native {

struct Bridge;
class ShaderBindings;

// Two-float position triangles (8-byte guest vertices) for `vertex`'s
// program, whose sets the caller bound.
void DrawNativePositionTrianglesDirect(Bridge& bridge, const ShaderBindings& vertex, NativeByteSpan guest);
// Quads of four 16-byte vertices (position, texture coordinate).
void DrawNativePostQuadsDirect(Bridge& bridge, const ShaderBindings& vertex, NativeByteSpan guest);

}  // namespace qel::native

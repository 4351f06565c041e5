/*
 * Refuses both direct draws with a runtime error whatever the arguments, since this build has no
 * Direct3D 11 context to draw through.
 */
#include <stdexcept>

#include "native_graphics/hooks/draw/native_utility_direct_draws.h"

namespace qel::native {

void DrawNativePositionTrianglesDirect(Bridge&, const ShaderBindings&, NativeByteSpan) {
  throw std::runtime_error("native utility direct draw has no Direct3D 11 context");
}

void DrawNativePostQuadsDirect(Bridge&, const ShaderBindings&, NativeByteSpan) {
  throw std::runtime_error("native utility direct draw has no Direct3D 11 context");
}

}  // namespace qel::native

/*
 * Fills a pass camera from a view and a projection: copies both, multiplies them, then derives the
 * depth parameters.
 */
#include "native_graphics/scene/native_scene_pass_camera.h"

#include <bit>
#include <cmath>

namespace qel::native {

void MakeNativeScenePassCamera(NativeScenePassCamera& camera, const NativeMatrix& projection, const NativeMatrix& view,
                               float scale) {
  camera.projection = projection;
  camera.view = view;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += view[row * 4 + k] * projection[k * 4 + column];
      camera.view_projection[row * 4 + column] = sum;
    }
  }
  // Each value is a row of the upper 3x3 dotted with the translation: identity axes, translation
  // (1, 2, 3) and scale 2 give (2, 4, 6).
  for (int row = 0; row < 3; ++row) {
    double dot = 0.0;
    for (int k = 0; k < 3; ++k) dot = std::fma(double{view[row * 4 + k]}, double{view[12 + k]}, dot);
    camera.depth_params[row] = scale * static_cast<float>(dot);
  }
  camera.depth_w = std::bit_cast<std::uint32_t>(view[15]);
}

}  // namespace qel::native

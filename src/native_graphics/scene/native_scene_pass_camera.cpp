#include "native_graphics/scene/native_scene_pass_camera.h"

#include <bit>

namespace qel::native {

NativeScenePassCamera MakeNativeScenePassCamera(const std::array<float, 16>& view,
                                                const std::array<float, 16>& projection, float scale) {
  NativeScenePassCamera camera;
  camera.view = view;
  camera.projection = projection;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += view[row * 4 + k] * projection[k * 4 + column];
      camera.view_projection[row * 4 + column] = sum;
    }
  }
  // Depth range terms of the projection (z scale and offset), scaled for the
  // guest's depth buffer.
  camera.depth = {std::bit_cast<std::uint32_t>(projection[10] * scale),
                  std::bit_cast<std::uint32_t>(projection[14] * scale), std::bit_cast<std::uint32_t>(scale),
                  std::bit_cast<std::uint32_t>(projection[11])};
  return camera;
}

}  // namespace qel::native

#pragma once

// A pass camera whose every element tells where it came from: the view's
// elements are 0..15, the projection's 100..115 and the view-projection's
// 200..215, so a matrix read from the wrong place or order shows.

#include <cstddef>

#include "native_graphics/scene/native_scene_pass_camera.h"

namespace qel::native::test {

inline NativeScenePassCamera NumberedPassCamera() {
  NativeScenePassCamera camera;
  for (std::size_t i = 0; i < 16; ++i) {
    camera.view[i] = static_cast<float>(i);
    camera.projection[i] = 100.0f + i;
    camera.view_projection[i] = 200.0f + i;
  }
  return camera;
}

}  // namespace qel::native::test

#pragma once

// The view the device runs draw their boxes in: the demo's box camera, at
// (0, 0, -4) looking along +z with 60 degrees, over a square target.

#include <cstdint>

#include "native_graphics/scene/native_scene_pass_camera.h"
#include "native_graphics/scene/native_scene_recording.h"

namespace qel::native {

inline NativeSceneView BoxSceneView(std::uint32_t width, std::uint32_t height) {
  constexpr float kNear = 0.1f, kFar = 100.0f, kFocal = 1.7320508f;
  const float aspect = height == 0 ? 1.0f : static_cast<float>(width) / static_cast<float>(height);
  NativeSceneView view;
  view.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 4, 1};
  view.projection = {kFocal / aspect, 0, 0, 0, 0, kFocal, 0, 0, 0, 0, kFar / (kFar - kNear), 1,
                     0, 0, -kNear * kFar / (kFar - kNear), 0};
  view.viewport = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  view.scissor = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  return view;
}

// The same as a published camera (view x projection as the guest's camera
// routine makes it).
inline NativeScenePassCamera BoxSceneCamera(std::uint32_t width, std::uint32_t height) {
  const NativeSceneView view = BoxSceneView(width, height);
  NativeScenePassCamera camera;
  camera.projection = view.projection;
  camera.view = view.view;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += view.view[4 * r + k] * view.projection[4 * k + c];
      camera.view_projection[4 * r + c] = sum;
    }
  }
  return camera;
}

}  // namespace qel::native

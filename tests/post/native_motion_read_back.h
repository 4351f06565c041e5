#pragma once

// What the motion-vector read-back tests share on both renderers: a camera
// turned about its vertical axis, the two frames of the camera pass over a
// cleared depth target, and the motion target's half floats.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/post/native_motion_vector_pass.h"
#include "native_graphics/resources/native_depth_target.h"

namespace qel::native::testing {

// A reversed-depth perspective of 2:1 from 0.1 to 1000, turned by `yaw_degrees`.
inline NativeMotionCamera TurnedMotionCamera(double yaw_degrees) {
  const double yaw = yaw_degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(yaw), s = std::sin(yaw);
  NativeMotionCamera camera;
  // The view of a camera turned about y: the transposed rotation.
  camera.view = {static_cast<float>(c), 0, static_cast<float>(s), 0, 0, 1, 0, 0, static_cast<float>(-s), 0,
                 static_cast<float>(c), 0, 0, 0, 0, 1};
  const float ys = static_cast<float>(1.0 / std::tan(0.5));
  const float n = 0.1f, f = 1000.0f;
  camera.projection = {ys / 2, 0, 0, 0, 0, ys, 0, 0, 0, 0, f / (f - n), 1, 0, 0, -n * f / (f - n), 0};
  return camera;
}

// What the two frames draw: the size of the target and its viewport, the
// depth every pixel is cleared to (0 is the sky), the view and its draws.
struct MotionFrames {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float depth_value = 0.0f;
  std::uint64_t view_key = 1;
  std::array<NativeMotionCamera, 2> cameras{};
  std::shared_ptr<const NativeMotionVelocityDraws> velocity_draws;
};

// Frames 1 and 2 of the camera pass, each in a frame of the device's own
// with the depth cleared first, as a view records them; each frame's result.
inline std::array<NativeMotionVectorResult, 2> RecordMotionFrames(NativeRenderBackend& device,
                                                                  NativeMotionVectors& state, NativeDepthTarget& depth,
                                                                  const MotionFrames& frames) {
  std::array<NativeMotionVectorResult, 2> results{};
  for (std::uint64_t frame = 1; frame <= 2; ++frame) {
    device.BeginFrame();
    NativeBackendRecorder& recorder = device.Recorder(0);
    ClearNativeDepthStencil(recorder, depth, true, false, frames.depth_value, 0);
    NativeMotionVectorRequest request;
    request.backend = &device;
    request.recorder = &recorder;
    request.scene_depth = depth.target.get();
    request.depth_format = 40;
    request.target_width = frames.width;
    request.target_height = frames.height;
    request.viewport = {0, 0, static_cast<float>(frames.width), static_cast<float>(frames.height), 0, 1};
    request.view_key = frames.view_key;
    request.frame = frame;
    request.camera = frames.cameras[frame - 1];
    request.velocity_draws = frames.velocity_draws;
    results[frame - 1] = RecordNativeMotionVectors(state, request);
    device.Submit();
  }
  return results;
}

inline float HalfToFloat(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  }
  return sign ? -value : value;
}

}  // namespace qel::native::testing

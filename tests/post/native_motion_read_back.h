#pragma once

// What the motion-vector read-back tests share: a camera turned about its
// vertical axis and the motion target's half floats.

#include <cmath>
#include <cstdint>

#include "native_graphics/post/native_motion_vector_pass.h"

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

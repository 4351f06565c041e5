#pragma once

// The camera between simulation ticks and the field of view for a render
// target narrower than 16:9. Pure functions over the 84-byte camera pose
// (camera matrix with the eye in row 3, field of view in radians, 16
// identity bytes) that the camera overrides read from the guest record.

#include <cstdint>

#include "native_graphics/native_transform.h"
#include "native_graphics/options/native_render_size_choice.h"

namespace qel::native {

// A camera pose: world matrix (row-major, the position in row 3), field of
// view in radians (`angle`) and the identity words that tell one camera
// set-up from another (compared bit for bit).
using NativeCameraPose = NativeRigidTransform;

// One guest camera's two poses: of the previous tick and of `tick`.
struct NativeCameraInterpolator {
  NativeCameraPose previous{};
  NativeCameraPose current{};
  std::uint64_t tick = 0;
  // Cleared (by a caller too): the next call starts again from its pose.
  bool valid = false;
};

// The pose to draw at `alpha` (clamped to [0, 1]) between the previous
// tick's pose and the current one. A pose that fails the rigid-transform
// check, or a non-finite alpha, is returned unchanged and invalidates the
// interpolator. A tick gap, another identity, another pose within the same
// tick, a move of more than 50 units, a field of view changed by more than
// 0.25 or a turn of more than 90 degrees starts again from `pose`.
NativeCameraPose InterpolateNativeCamera(NativeCameraInterpolator& interpolator, const NativeCameraPose& pose,
                                         std::uint64_t tick, float alpha);

// 1 unless the mode is native and the guest viewport (floats) is exactly the
// native render size; then 1 from 16:9 on, else (16/9) / max(4/3, w/h).
float NativeAspectFactor(NativeAspectMode mode, std::int32_t render_width, std::int32_t render_height,
                         float viewport_width, float viewport_height);

// min(3, 2 atan(tan(f / 2) k)) for positive finite f and k, else f.
float WidenNativeFieldOfView(float factor, float fov);

}  // namespace qel::native

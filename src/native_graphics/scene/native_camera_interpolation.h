#pragma once

// The camera between simulation ticks and the field of view for a render
// target narrower than 16:9. Pure functions over the 84-byte camera block
// (camera matrix with the eye in row 3, field of view in radians, 16
// identity bytes) that the camera overrides read from the guest record.

#include <cstdint>

#include "native_graphics/native_transform.h"
#include "native_graphics/options/native_render_size_choice.h"

namespace qel::native {

// The camera block: matrix, field of view (`angle`) and identity bytes.
using NativeCameraBlock = NativeRigidTransform;

struct NativeCameraInterpolationState {
  NativeCameraBlock previous{};
  NativeCameraBlock current{};
  std::uint64_t tick = 0;
  // Cleared: the next call snaps to the current camera.
  bool valid = false;
};

// The blend of the previous tick's camera and `current` by alpha (clamped
// to [0, 1]). Snaps to `current` when the ticks are not consecutive, the
// identity bytes differ, the eye moves more than 50 units, the field of
// view changes by more than 0.25 or the view turns by more than 45 degrees,
// or the state is not valid.
NativeCameraBlock InterpolateNativeCamera(NativeCameraInterpolationState& state, const NativeCameraBlock& current,
                                          std::uint64_t tick, float alpha);

// 1 unless the mode is native and the guest viewport (floats) is exactly the
// native render size; then 1 from 16:9 on, else (16/9) / max(4/3, w/h).
float NativeAspectFactor(NativeAspectMode mode, std::int32_t render_width, std::int32_t render_height,
                         float viewport_width, float viewport_height);

// min(3, 2 atan(tan(f / 2) k)) for positive finite f and k, else f.
float WidenNativeFieldOfView(float factor, float fov);

}  // namespace qel::native

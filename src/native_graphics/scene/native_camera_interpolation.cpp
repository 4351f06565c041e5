/*
 * Blends a camera's last two tick poses for a frame drawn between them, and widens the field of
 * view on targets narrower than 16:9. InterpolateNativeCamera first decides whether the new pose
 * continues the stored pair, then shifts or restarts the pair and only then blends; a restart
 * makes both poses equal, so the new pose comes back as it is. NativeAspectFactor yields the
 * factor by which WidenNativeFieldOfView scales the tangent of the half angle.
 */
#include "native_graphics/scene/native_camera_interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qel::native {
namespace {

constexpr double kWidescreen = 16.0 / 9.0;
constexpr double kWidescreenFloor = 16.0 / 9.0 - 1e-9;
constexpr double kNarrowest = 4.0 / 3.0;
constexpr double kFovLimit = 3.0;

bool SameIdentity(const NativeCameraPose& a, const NativeCameraPose& b) {
  return std::memcmp(a.identity, b.identity, sizeof(a.identity)) == 0;
}

// Every float equal (a NaN never is) and the same identity.
bool SamePose(const NativeCameraPose& a, const NativeCameraPose& b) {
  for (int i = 0; i < 16; ++i) {
    if (!(a.matrix[i] == b.matrix[i])) return false;
  }
  return a.angle == b.angle && SameIdentity(a, b);
}

void Reset(NativeCameraInterpolator& interpolator, const NativeCameraPose& pose, std::uint64_t tick) {
  interpolator.previous = pose;
  interpolator.current = pose;
  interpolator.tick = tick;
  interpolator.valid = true;
}

}  // namespace

NativeCameraPose InterpolateNativeCamera(NativeCameraInterpolator& interpolator, const NativeCameraPose& pose,
                                         std::uint64_t tick, float alpha) {
  if (!std::isfinite(alpha) || !IsValidRigidTransform(pose)) {
    interpolator.valid = false;
    return pose;
  }
  // The rotations of previous and current once the poses are settled.
  float rotations[2][4];
  bool rotations_known = false;
  // Without the second test the sum would wrap at the largest tick, and tick 0 would pass as its
  // successor.
  const bool next_tick = tick == interpolator.tick + 1 && interpolator.tick != UINT64_MAX;
  bool keep = interpolator.valid && (tick == interpolator.tick || next_tick) && SameIdentity(pose, interpolator.current);
  if (keep && tick == interpolator.tick) {
    // A repeated call within one tick must leave the pair alone, so that several frames can blend
    // the same two poses at different alphas.
    keep = SamePose(pose, interpolator.current);
  } else if (keep) {
    // Taken before the shift below: the current pose is about to become the previous one, so index
    // 0 and 1 already match the pair used for blending.
    QuaternionFromMatrix(rotations[0], interpolator.current.matrix);
    QuaternionFromMatrix(rotations[1], pose.matrix);
    rotations_known = true;
    keep = !TransformsTooFarApart(interpolator.current, pose, rotations[0], rotations[1]);
    if (keep) {
      interpolator.previous = interpolator.current;
      interpolator.current = pose;
      interpolator.tick = tick;
    }
  }
  if (!keep) {
    Reset(interpolator, pose, tick);
    rotations_known = false;
  }
  const float factor = std::clamp(alpha, 0.0f, 1.0f);
  if (factor == 0.0f) return interpolator.previous;
  if (factor == 1.0f || SamePose(interpolator.previous, interpolator.current)) return interpolator.current;
  if (!rotations_known) {
    QuaternionFromMatrix(rotations[0], interpolator.previous.matrix);
    QuaternionFromMatrix(rotations[1], interpolator.current.matrix);
  }
  const NativeCameraPose& from = interpolator.previous;
  const NativeCameraPose& to = interpolator.current;
  NativeMatrixInterpolation record;
  PrepareMatrixInterpolation(record, from, to, rotations[0], rotations[1]);
  if (record.still == 1) return to;
  // Starting from the current pose keeps its identity; the matrix and the angle are then
  // overwritten.
  NativeCameraPose out = to;
  InterpolateRigidTransform(out.matrix, record, from.matrix + 12, to.matrix + 12, factor);
  out.angle = from.angle + factor * (to.angle - from.angle);
  return out;
}

float NativeAspectFactor(NativeAspectMode mode, std::int32_t render_width, std::int32_t render_height,
                         float viewport_width, float viewport_height) {
  if (mode != NativeAspectMode::kNative || render_width == 0) return 1.0f;
  if (!(viewport_width > 0.0f && viewport_height > 0.0f)) return 1.0f;
  if (viewport_width != static_cast<float>(render_width) || viewport_height != static_cast<float>(render_height)) {
    return 1.0f;
  }
  const double ratio = static_cast<double>(viewport_width) / viewport_height;
  if (ratio >= kWidescreenFloor) return 1.0f;
  // A 16:10 viewport gives 1.111; a 5:4 one is treated as 4:3 and gives 1.333, the largest factor.
  return static_cast<float>(kWidescreen / std::max(kNarrowest, ratio));
}

float WidenNativeFieldOfView(float factor, float fov) {
  if (factor == 1.0f) return fov;
  if (!(std::isfinite(fov) && fov > 0.0f && std::isfinite(factor) && factor > 0.0f)) return fov;
  // The visible extent grows with the tangent of the half angle, not with the angle: 1.0 radian at
  // factor 4/3 becomes about 1.26. The cap of 3 stays below pi, where that tangent has no finite
  // value.
  const double widened = 2.0 * std::atan(std::tan(static_cast<double>(fov) * 0.5) * factor);
  return static_cast<float>(std::min(kFovLimit, widened));
}

}  // namespace qel::native

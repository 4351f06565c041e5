#include "native_graphics/scene/native_camera_interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel::native {
namespace {

constexpr float kSnapDistanceSquared = 2500.0f;
constexpr float kSnapFovChange = 0.25f;
constexpr float kSnapForwardDot = 0.70710677f;
constexpr double kWidescreen = 16.0 / 9.0;
constexpr double kWidescreenFloor = 16.0 / 9.0 - 1e-9;
constexpr double kNarrowest = 4.0 / 3.0;
constexpr double kFovLimit = 3.0;

bool TooFarApart(const NativeCameraBlock& a, const NativeCameraBlock& b) {
  if (std::memcmp(a.identity, b.identity, sizeof(a.identity)) != 0) return true;
  const float dx = a.matrix[12] - b.matrix[12];
  const float dy = a.matrix[13] - b.matrix[13];
  const float dz = a.matrix[14] - b.matrix[14];
  // NaN distances and angles snap as well.
  if (!(dx * dx + dy * dy + dz * dz <= kSnapDistanceSquared)) return true;
  if (!(std::fabs(a.angle - b.angle) <= kSnapFovChange)) return true;
  const float forward = a.matrix[8] * b.matrix[8] + a.matrix[9] * b.matrix[9] + a.matrix[10] * b.matrix[10];
  return !(forward >= kSnapForwardDot);
}

NativeCameraBlock Blend(const NativeCameraBlock& from, const NativeCameraBlock& to, float t) {
  NativeCameraBlock out = to;
  NativeMatrixInterpolation r;
  float qa[4];
  float qb[4];
  QuaternionFromMatrix(qa, from.matrix);
  QuaternionFromMatrix(qb, to.matrix);
  PrepareMatrixInterpolation(r, from, to, qa, qb);
  if (r.still == 1) return out;
  InterpolateRigidTransform(out.matrix, r, from.matrix + 12, to.matrix + 12, t);
  out.matrix[3] = to.matrix[3];
  out.matrix[7] = to.matrix[7];
  out.matrix[11] = to.matrix[11];
  out.matrix[15] = to.matrix[15];
  out.angle = from.angle + t * (to.angle - from.angle);
  return out;
}

}  // namespace

NativeCameraBlock InterpolateNativeCamera(NativeCameraInterpolationState& state, const NativeCameraBlock& current,
                                          std::uint64_t tick, float alpha) {
  if (state.valid && tick == state.tick) {
    state.current = current;
  } else if (state.valid && tick == state.tick + 1) {
    state.previous = state.current;
    state.current = current;
  } else {
    state.valid = true;
    state.previous = current;
    state.current = current;
  }
  state.tick = tick;
  if (TooFarApart(state.previous, state.current)) {
    state.previous = state.current;
    return current;
  }
  const float t = std::isnan(alpha) ? 1.0f : std::clamp(alpha, 0.0f, 1.0f);
  if (t == 1.0f) return current;
  return Blend(state.previous, state.current, t);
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
  return static_cast<float>(kWidescreen / std::max(kNarrowest, ratio));
}

float WidenNativeFieldOfView(float factor, float fov) {
  if (factor == 1.0f) return fov;
  if (!(std::isfinite(fov) && fov > 0.0f && std::isfinite(factor) && factor > 0.0f)) return fov;
  const double widened = 2.0 * std::atan(std::tan(static_cast<double>(fov) * 0.5) * factor);
  return static_cast<float>(std::min(kFovLimit, widened));
}

}  // namespace qel::native

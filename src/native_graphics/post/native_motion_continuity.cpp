/*
 * Tells whether the camera of one frame follows from that of the frame before, and gives the first
 * obstacle found as a reason code. CompareNativeMotionHistory goes from exact tests on frame
 * number, viewport and render size to poses derived from the stored matrices, then a trial
 * reprojection, and last the distance between the poses. A view matrix without an inverse does not
 * stop the derivation: it yields a pose filled with NaN.
 */
#include "native_graphics/post/native_motion_continuity.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "native_graphics/native_transform.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kQuietNaNBits = 0x7FC00000u;

// AsRigidTransform copies raw bytes, so the two structs must agree in size. The order of the
// fields is not checked here.
static_assert(sizeof(NativeMotionCameraPose) == sizeof(NativeRigidTransform));

NativeRigidTransform AsRigidTransform(const NativeMotionCameraPose& pose) {
  NativeRigidTransform out;
  std::memcpy(&out, &pose, sizeof(out));
  return out;
}

}  // namespace

NativeMotionCameraPose DeriveNativeMotionCameraPose(const NativeMotionHistoryEntry& entry) {
  NativeMotionCameraPose pose{};
  // The vertical scale of the row-major projection. A value of 1 gives 2 * atan(1), about 1.571
  // radians; 0 leaves the field of view at 0.
  const float p11 = entry.projection[5];
  // A NaN counts as not 0.
  if (p11 != 0.0f) pose.field_of_view = static_cast<float>(2.0 * std::atan(1.0 / static_cast<double>(p11)));
  NativeMatrix4d view;
  for (int k = 0; k < 16; ++k) view[k] = entry.view[k];
  const std::optional<NativeMatrix4d> inverse = InvertMatrix(view);
  for (int k = 0; k < 16; ++k) {
    pose.matrix[k] = inverse ? static_cast<float>((*inverse)[k]) : std::bit_cast<float>(kQuietNaNBits);
  }
  return pose;
}

std::uint8_t CompareNativeMotionHistory(const NativeMotionHistoryEntry& previous,
                                        const NativeMotionHistoryEntry& current) {
  // Frame 10 after frame 9 passes; 9 after 9 and 11 after 9 do not.
  if (current.frame != previous.frame + 1) return kNativeMotionNotConsecutive;
  if (std::memcmp(previous.viewport, current.viewport, sizeof(current.viewport)) != 0) {
    return kNativeMotionViewportChanged;
  }
  if (previous.render_width != current.render_width || previous.render_height != current.render_height) {
    return kNativeMotionRenderSizeChanged;
  }
  const NativeRigidTransform p = AsRigidTransform(DeriveNativeMotionCameraPose(previous));
  const NativeRigidTransform c = AsRigidTransform(DeriveNativeMotionCameraPose(current));
  if (!IsValidRigidTransform(p) || !IsValidRigidTransform(c)) return kNativeMotionUnusable;
  // Only as a test: the reprojection itself is the motion pass's business.
  if (!NativeReprojection(current, previous)) return kNativeMotionUnusable;
  float qc[4], qp[4];
  QuaternionFromMatrix(qc, c.matrix);
  QuaternionFromMatrix(qp, p.matrix);
  if (TransformsTooFarApart(p, c, qp, qc)) return kNativeMotionCameraJumped;
  return kNativeMotionContinuous;
}

}  // namespace qel::native

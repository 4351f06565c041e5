#pragma once

// Whether a view's camera moved continuously from the previous frame to
// the current one, so that the previous frame may be reprojected.

#include <cstdint>

#include "native_graphics/post/native_motion_reprojection.h"

namespace qel::native {

// Continuity reason codes.
inline constexpr std::uint8_t kNativeMotionContinuous = 0;
// Given by the motion history itself, never by the comparison.
inline constexpr std::uint8_t kNativeMotionNoPrevious = 1;
inline constexpr std::uint8_t kNativeMotionNotConsecutive = 2;
inline constexpr std::uint8_t kNativeMotionViewportChanged = 3;
inline constexpr std::uint8_t kNativeMotionRenderSizeChanged = 4;
inline constexpr std::uint8_t kNativeMotionCameraJumped = 5;
inline constexpr std::uint8_t kNativeMotionUnusable = 6;

// Laid out as the rigid transform the transform checks read: matrix, angle
// (here the field of view), then 16 bytes compared bit for bit.
struct NativeMotionCameraPose {
  // Camera to world, row-major: rows 0 to 2 the axes, row 3 the position.
  float matrix[16];
  // Vertical, radians.
  float field_of_view;
  float reserved[4];
};

NativeMotionCameraPose DeriveNativeMotionCameraPose(const NativeMotionHistoryEntry& entry);

std::uint8_t CompareNativeMotionHistory(const NativeMotionHistoryEntry& previous,
                                        const NativeMotionHistoryEntry& current);

}  // namespace qel::native

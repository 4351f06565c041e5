#pragma once

// What the motion-vector code remembers of one view in one frame, and the
// double-precision matrix steps that reproject the previous frame onto the
// current one.

#include <array>
#include <cstdint>
#include <optional>

namespace qel::native {

struct NativeMotionHistoryEntry {
  // Row-major, world to view.
  float view[16];
  float projection[16];
  std::uint64_t frame;
  // x, y, width, height: the float viewport converted to unsigned.
  std::uint32_t viewport[4];
  // The size of the view's render target.
  std::uint32_t render_width;
  std::uint32_t render_height;
};

// Row-major.
using NativeMatrix4d = std::array<double, 16>;

struct NativeReprojectionMatrices {
  // Current clip space to previous clip space, for points with depth.
  NativeMatrix4d geometry;
  // The same from rotation-only views, for points at infinity.
  NativeMatrix4d sky;
};

NativeMatrix4d MultiplyMatrices(const NativeMatrix4d& a, const NativeMatrix4d& b);
// view x projection, widened to double.
NativeMatrix4d MultiplyMatrices(const NativeMotionHistoryEntry& entry);
// As above with the view's translation row replaced by (0, 0, 0, 1).
NativeMatrix4d RotationOnlyViewProjection(const NativeMotionHistoryEntry& entry);

// None for a non-finite entry, a determinant not finite or below 1e-300 in
// magnitude, or a non-finite result.
std::optional<NativeMatrix4d> InvertMatrix(const NativeMatrix4d& m);

// None when a matrix it has to invert is not invertible.
std::optional<NativeReprojectionMatrices> NativeReprojection(const NativeMotionHistoryEntry& current,
                                                             const NativeMotionHistoryEntry& previous);

}  // namespace qel::native

/*
 * Does the matrix work of reprojection in double precision: float matrices are widened,
 * multiplied, inverted through cofactors and combined into current-to-previous clip transforms.
 * Points are row vectors, so a product reads from left to right in the order the transforms apply.
 * Failure to invert travels up as an empty optional.
 */
#include "native_graphics/post/native_motion_reprojection.h"

#include <cmath>

namespace qel::native {
namespace {

constexpr double kMinDeterminant = 1e-300;

NativeMatrix4d Widen(const float m[16]) {
  NativeMatrix4d out;
  for (int k = 0; k < 16; ++k) out[k] = m[k];
  return out;
}

// The 3x3 minor of m without row r and column c.
double Minor(const NativeMatrix4d& m, int r, int c) {
  // The indices left over stay in ascending order, so r = 1 gives rows 0, 2 and 3. Cofactor's sign
  // rule depends on that order.
  int rows[3], cols[3];
  for (int i = 0, n = 0; i < 4; ++i) {
    if (i != r) rows[n++] = i;
  }
  for (int i = 0, n = 0; i < 4; ++i) {
    if (i != c) cols[n++] = i;
  }
  const auto at = [&m](int row, int col) { return m[4 * row + col]; };
  return at(rows[0], cols[0]) *
             (at(rows[1], cols[1]) * at(rows[2], cols[2]) - at(rows[1], cols[2]) * at(rows[2], cols[1])) -
         at(rows[0], cols[1]) *
             (at(rows[1], cols[0]) * at(rows[2], cols[2]) - at(rows[1], cols[2]) * at(rows[2], cols[0])) +
         at(rows[0], cols[2]) *
             (at(rows[1], cols[0]) * at(rows[2], cols[1]) - at(rows[1], cols[1]) * at(rows[2], cols[0]));
}

double Cofactor(const NativeMatrix4d& m, int r, int c) { return ((r + c) % 2 == 0 ? 1.0 : -1.0) * Minor(m, r, c); }

}  // namespace

NativeMatrix4d MultiplyMatrices(const NativeMatrix4d& a, const NativeMatrix4d& b) {
  NativeMatrix4d out;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
      out[4 * i + j] = sum;
    }
  }
  return out;
}

NativeMatrix4d MultiplyMatrices(const NativeMotionHistoryEntry& entry) {
  return MultiplyMatrices(Widen(entry.view), Widen(entry.projection));
}

NativeMatrix4d RotationOnlyViewProjection(const NativeMotionHistoryEntry& entry) {
  NativeMatrix4d view = Widen(entry.view);
  // Row 3 holds the translation. Without it a camera that only changes position gives the same
  // matrix, as fits points infinitely far away.
  view[12] = 0.0;
  view[13] = 0.0;
  view[14] = 0.0;
  view[15] = 1.0;
  return MultiplyMatrices(view, Widen(entry.projection));
}

std::optional<NativeMatrix4d> InvertMatrix(const NativeMatrix4d& m) {
  for (double value : m) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  NativeMatrix4d cofactors;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) cofactors[4 * r + c] = Cofactor(m, r, c);
  }
  // Expansion along the first row, reusing its four cofactors. For diag(2, 2, 2, 1) the first
  // cofactor is 4 and the determinant 8, so the first entry of the inverse becomes 0.5.
  const double determinant = ((m[0] * cofactors[0] + m[1] * cofactors[1]) + m[2] * cofactors[2]) + m[3] * cofactors[3];
  const double magnitude = std::fabs(determinant);
  // The limit is absolute and tiny: it stops a division by zero or nearly zero, while a uniform
  // scale of 0.001, with a determinant of 1e-9, still passes.
  if (!std::isfinite(magnitude) || magnitude < kMinDeterminant) return std::nullopt;
  NativeMatrix4d inverse;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The adjugate is the transposed cofactor matrix.
      const double value = cofactors[4 * c + r] / determinant;
      if (!std::isfinite(value)) return std::nullopt;
      inverse[4 * r + c] = value;
    }
  }
  return inverse;
}

std::optional<NativeReprojectionMatrices> NativeReprojection(const NativeMotionHistoryEntry& current,
                                                             const NativeMotionHistoryEntry& previous) {
  // The inverse takes current clip space back to world space; the previous frame's product then
  // takes world space to previous clip space.
  const std::optional<NativeMatrix4d> a = InvertMatrix(MultiplyMatrices(current));
  const std::optional<NativeMatrix4d> b = InvertMatrix(RotationOnlyViewProjection(current));
  if (!a || !b) return std::nullopt;
  return NativeReprojectionMatrices{MultiplyMatrices(*a, MultiplyMatrices(previous)),
                                    MultiplyMatrices(*b, RotationOnlyViewProjection(previous))};
}

}  // namespace qel::native

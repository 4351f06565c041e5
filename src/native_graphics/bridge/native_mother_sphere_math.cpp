/*
 * Builds a sphere's matrix from its record and the time: a fixed tilt about X, a turn about Y that
 * grows with time, an offset along the turned Z row, then the world matrix. Rounding and the order
 * of operations are part of the result, so algebraically equal rewrites can change its bits.
 */
#include "native_graphics/bridge/native_mother_sphere_math.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace qel::native {
namespace {

// The guest's sine and cosine give NaN from this argument magnitude on.
constexpr double kGuestTrigLimit = 2.2e8;

float& At(NativePoseMatrix& m, int row, int column) { return m[static_cast<std::size_t>(row * 4 + column)]; }
float At(const NativePoseMatrix& m, int row, int column) { return m[static_cast<std::size_t>(row * 4 + column)]; }

}  // namespace

NativeSinCos NativeGuestSinCos(float angle) {
  // Returning the angle itself keeps the sign of a negative zero. A NaN angle fails this and the
  // limit comparisons and comes out of both functions as NaN.
  if (angle == 0.0f) return {angle, 1.0f};
  const double a = angle;
  const double magnitude = std::fabs(a);
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  NativeSinCos result;
  result.sin = magnitude >= kGuestTrigLimit ? kNaN : static_cast<float>(std::sin(a));
  result.cos = magnitude + std::numbers::pi / 2 >= kGuestTrigLimit ? kNaN : static_cast<float>(std::cos(a));
  return result;
}

// Overwrites rows 0 to 2 completely, including their last column, and leaves row 3 alone.
void SetNativeRotationX(NativePoseMatrix& m, float angle) {
  const NativeSinCos sc = NativeGuestSinCos(angle);
  const float rows[3][4] = {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, sc.cos, sc.sin, 0.0f}, {0.0f, -sc.sin, sc.cos, 0.0f}};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) At(m, row, column) = rows[row][column];
  }
}

void RotateNativeRowsY(NativePoseMatrix& m, float theta) {
  const NativeSinCos sc = NativeGuestSinCos(theta);
  const double c = sc.cos;
  const double s = sc.sin;
  for (int row = 0; row < 3; ++row) {
    // Both inputs are read before either is written back, since each output needs the old x and z.
    // A quarter turn takes x = 0, z = 1 to about x = 1, z = 0.
    const double x = At(m, row, 0);
    const double z = At(m, row, 2);
    // The product taken to single precision first differs by row.
    const double sx = static_cast<float>(s * x);
    float new_x;
    if (row == 0) {
      const double sz = static_cast<float>(s * z);
      new_x = static_cast<float>(std::fma(c, x, sz));
    } else {
      const double cx = static_cast<float>(c * x);
      new_x = static_cast<float>(std::fma(s, z, cx));
    }
    const float new_z = static_cast<float>(std::fma(c, z, -sx));
    At(m, row, 0) = new_x;
    At(m, row, 2) = new_z;
  }
}

NativePoseMatrix NativeMotherSphereMatrix(const NativeMotherSphereRecord& record, float time,
                                          const NativePoseMatrix& world) {
  NativePoseMatrix m{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  SetNativeRotationX(m, record.angle);
  const float theta = static_cast<float>(
      std::fma(static_cast<double>(record.speed), static_cast<double>(time), static_cast<double>(record.phase)));
  RotateNativeRowsY(m, theta);
  // Row 2 must be final here: with angle 0, a quarter turn and distance 5, the offset is about (5,
  // 0, 0).
  const float d = record.distance;
  At(m, 3, 0) = d * At(m, 2, 0);
  At(m, 3, 1) = d * At(m, 2, 1);
  At(m, 3, 2) = d * At(m, 2, 2);
  At(m, 3, 3) = 1.0f;
  NativePoseMatrix r{};
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      // Terms are added in pairs, rows 3 and 2 first, unlike the running sum in
      // MultiplyNativePoseMatrices, so that function is not a bit-exact replacement.
      const float high = At(m, row, 3) * At(world, 3, column) + At(m, row, 2) * At(world, 2, column);
      const float low = At(m, row, 0) * At(world, 0, column) + At(m, row, 1) * At(world, 1, column);
      At(r, row, column) = high + low;
    }
  }
  // Flattens the sphere along its Z row to a tenth. Doing this before the offset was taken would
  // shrink the distance as well.
  for (int column = 0; column < 3; ++column) At(r, 2, column) = At(r, 2, column) * 0.1f;
  return r;
}

}  // namespace qel::native

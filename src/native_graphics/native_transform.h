#pragma once

// 4x4 single-precision matrices (row-major, for row vectors: p' = p * M;
// rows 0 to 2 the basis, elements 12 to 14 the translation), rotation
// quaternions (x, y, z, w) and view-frustum box tests. Pure functions: the
// arithmetic is single precision in a fixed order, so that the box tests
// reach the same verdicts as the guest-derived visibility code.

#include <cstdint>

namespace qel::native {

struct NativeRigidTransform {
  float matrix[16];
  // Radians; a valid transform has 0 < angle < 3.14.
  float angle;
  // Compared bit for bit only.
  std::uint8_t identity[16];
};

struct NativeDecomposedTransform {
  float matrix[16];
  float angle;
  std::uint8_t identity[16];
  // Scale factors of rows 0, 1 and 2.
  float scale[3];
  float rotation[4];
  std::uint8_t valid;
};

// Prepared once per pair of transforms for any number of blend factors.
struct NativeMatrixInterpolation {
  float from[4];
  // Negated where needed to lie in the hemisphere of `from`.
  float to[4];
  float theta;
  float sinTheta;
  std::uint8_t slerp;
  // Neither rotation nor position changes.
  std::uint8_t still;
};

struct NativePoseInterpolation {
  float from[4];
  float to[4];
  float theta;
  float sinTheta;
  std::uint8_t slerp;
  std::uint8_t still;
  float fromTranslation[3];
  float toTranslation[3];
  float fromScale[3];
  float toScale[3];
  std::uint8_t valid;
};

struct NativeViewFrustum {
  float view[16];
  float unread[8];
  // (a, b, c, d): planes 0 and 1 are read through (a, c) against view-space
  // (x, z), planes 2 and 3 through (b, c) against (y, z).
  float planes[4][4];
  float nearZ;
  float farZ;
};

struct NativeOrientedBox {
  // w of each vector is not read.
  float centre[4];
  float axis[3][4];
};

// Box test answers.
constexpr int kNativeBoxOutside = 0;
constexpr int kNativeBoxInside = 1;
constexpr int kNativeBoxStraddles = 2;

void QuaternionFromMatrix(float out[4], const float m[16]);

void PrepareMatrixInterpolation(NativeMatrixInterpolation& out, const NativeRigidTransform& from,
                                const NativeRigidTransform& to, const float fromRotation[4], const float toRotation[4]);
// Not for a record with still = 1: callers use the target unchanged.
void InterpolateRigidTransform(float out[16], const NativeMatrixInterpolation& r, const float fromPosition[3],
                               const float toPosition[3], float t);

bool IsValidRigidTransform(const NativeRigidTransform& x);
bool TransformsTooFarApart(const NativeRigidTransform& a, const NativeRigidTransform& b, const float qa[4],
                           const float qb[4]);

void PrepareDecomposedInterpolation(NativePoseInterpolation& out, const NativeDecomposedTransform& from,
                                    const NativeDecomposedTransform& to);
void BlendPoseTransform(float out[16], const NativePoseInterpolation& r, const float from[16], const float to[16],
                        float t);

int TestBoxAgainstFrustum(const NativeViewFrustum& f, const float centre[3], const float halfExtent[3]);
int TestOrientedBoxAgainstFrustum(const NativeViewFrustum& f, const NativeOrientedBox& box);

}  // namespace qel::native

/*
 * Decides whether two transforms are close enough to interpolate, prepares each pair once, blends
 * rotation, translation and scale at a factor t, and classifies boxes against a view frustum.
 * Rotations enter as quaternions, pass through PrepareRotation, which settles the arc and the kind
 * of blend, and leave as matrix rows through BlendRotationRows. The prepared records carry still
 * and valid flags that decide how, or whether, they may be blended. Both box tests compute eight
 * view-space corners in their own way and share ClassifyCorners for the verdict. Nothing is kept
 * between calls.
 */
#include "native_graphics/native_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel::native {
namespace {

// The square of 50 units, so it is compared with a squared distance and no root is needed; exactly
// 50 apart still interpolates.
constexpr float kMaxInterpolatedDistanceSquared = 2500.0f;
// In radians, about 14.3 degrees.
constexpr float kMaxInterpolatedAngleChange = 0.25f;
// cos(45 degrees) of the half angle: rotations more than 90 degrees apart.
constexpr float kMinRotationDot = 0.70710677f;
// Dot product of two unit quaternions from which a linear blend replaces the spherical one: about
// 1.8 degrees between them, or 3.6 degrees of rotation. It also keeps the divisor sin_theta above
// roughly 0.03.
constexpr float kSlerpThreshold = 0.9995f;

// The guest's fused multiply-add as its visibility code rounds it: the
// exact product of two singles plus a single, in double, rounded once to
// single.
inline float F(float a, float b, float c) { return static_cast<float>(static_cast<double>(a) * b + c); }

inline float Dot4(const float a[4], const float b[4]) {
  return ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]) + a[3] * b[3];
}

inline float Dot3(const float* a, const float* b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

// The input must not be all zero, since its length is the divisor.
void Normalise4(float q[4]) {
  const float length = std::sqrt(Dot4(q, q));
  for (int c = 0; c < 4; ++c) q[c] /= length;
}

// Rows 0 to 2 from a unit quaternion, the last column (0, 0, 0, 1); the
// translation is the caller's.
void RotationRowsFromQuaternion(float m[16], const float q[4]) {
  // With q = (0, 0, 0.7071, 0.7071), a quarter turn about z, row 0 becomes (0, 1, 0) and row 1
  // (-1, 0, 0); QuaternionFromMatrix turns these rows back into the same q.
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  m[0] = 1.0f - 2.0f * (y * y + z * z);
  m[1] = 2.0f * (x * y + z * w);
  m[2] = 2.0f * (x * z - y * w);
  m[3] = 0.0f;
  m[4] = 2.0f * (x * y - z * w);
  m[5] = 1.0f - 2.0f * (x * x + z * z);
  m[6] = 2.0f * (y * z + x * w);
  m[7] = 0.0f;
  m[8] = 2.0f * (x * z + y * w);
  m[9] = 2.0f * (y * z - x * w);
  m[10] = 1.0f - 2.0f * (x * x + y * y);
  m[11] = 0.0f;
  m[15] = 1.0f;
}

// Leaves out[12] to out[14] unwritten, so the caller must fill in the translation. theta and
// sin_theta are read only when slerp is true.
void BlendRotationRows(float out[16], const float from[4], const float to[4], float theta, float sin_theta, bool slerp,
                       float t) {
  float a = 1.0f - t;
  float b = t;
  if (slerp) {
    // At t = 0.5 and theta = 60 degrees both weights are sin 30 / sin 60 = 0.577, not 0.5, which
    // keeps the result at unit length.
    a = std::sin((1.0f - t) * theta) / sin_theta;
    b = std::sin(t * theta) / sin_theta;
  }
  float q[4];
  for (int c = 0; c < 4; ++c) q[c] = a * from[c] + b * to[c];
  // A linear blend cuts across the arc and comes out shorter than one; the row formulas need a
  // unit quaternion.
  Normalise4(q);
  RotationRowsFromQuaternion(out, q);
}

// Hemisphere flip, then spherical blending unless the rotations are nearly
// the same.
void PrepareRotation(float from_out[4], float to_out[4], float& theta, float& sin_theta, std::uint8_t& slerp,
                     const float from[4], const float to[4]) {
  std::memcpy(from_out, from, 4 * sizeof(float));
  std::memcpy(to_out, to, 4 * sizeof(float));
  float d = Dot4(from_out, to_out);
  // q and -q are the same rotation, so a negative dot product means the blend would go the long
  // way round. Negating one side turns d = -0.9 into 0.9 and takes the short way.
  if (d < 0.0f) {
    for (int c = 0; c < 4; ++c) to_out[c] = -to_out[c];
    d = -d;
  }
  // Otherwise slerp, theta and sin_theta are not written: both callers clear the record first, so
  // they stay zero.
  if (d < kSlerpThreshold) {
    slerp = 1;
    theta = std::acos(std::clamp(d, -1.0f, 1.0f));
    sin_theta = std::sin(theta);
  }
}

bool SameRigidPart(const float am[16], float a_angle, const std::uint8_t a_identity[16], const float bm[16],
                   float b_angle, const std::uint8_t b_identity[16]) {
  for (int k = 0; k < 16; ++k) {
    // An exact compare: 0.0 equals -0.0, and a NaN makes the parts differ even from themselves.
    if (!(am[k] == bm[k])) return false;
  }
  return a_angle == b_angle && std::memcmp(a_identity, b_identity, 16) == 0;
}

float TranslationDistanceSquared(const float a[16], const float b[16]) {
  const float dx = a[12] - b[12];
  const float dy = a[13] - b[13];
  const float dz = a[14] - b[14];
  return (dx * dx + dy * dy) + dz * dz;
}

// Steps 3 to 6 of both box tests over the eight corners' view-space
// coordinates; no early exits, so the corners can be evaluated together.
int ClassifyCorners(const NativeViewFrustum& f, const float vx[8], const float vy[8], const float vz[8]) {
  // Two running ANDs over the corners: all_inside drops to 0 at the first corner beyond a plane,
  // and common_bits keeps a plane's bit only while every corner so far lies beyond that plane.
  unsigned all_inside = 1;
  unsigned common_bits = 0x3F;
  for (int i = 0; i < 8; ++i) {
    // A positive value is beyond the plane; zero counts as inside, as does a depth exactly at
    // nearZ or farZ.
    const float e0 = F(f.planes[0][0], vx[i], f.planes[0][2] * vz[i]);
    const float e1 = F(f.planes[1][0], vx[i], f.planes[1][2] * vz[i]);
    const float e2 = F(f.planes[2][1], vy[i], f.planes[2][2] * vz[i]);
    const float e3 = F(f.planes[3][1], vy[i], f.planes[3][2] * vz[i]);
    const unsigned before_near = vz[i] < f.nearZ;
    const unsigned past_far = vz[i] > f.farZ;
    const unsigned p0 = e0 > 0.0f;
    const unsigned p1 = e1 > 0.0f;
    const unsigned p2 = e2 > 0.0f;
    const unsigned p3 = e3 > 0.0f;
    all_inside &= (before_near | past_far | p0 | p1 | p2 | p3) ^ 1u;
    // Each pair of opposite planes sets at most one bit, the near plane, plane 0 and plane 2
    // taking precedence. A corner beyond both 0 and 1 therefore reports only plane 0.
    const unsigned bits = before_near | ((past_far & ~before_near & 1u) << 1) | (p0 << 2) | ((p1 & ~p0 & 1u) << 3) |
                          (p2 << 4) | ((p3 & ~p2 & 1u) << 5);
    common_bits &= bits;
  }
  if (all_inside) return kNativeBoxInside;
  // One shared bit means a single plane has the whole box on its far side. A box that misses the
  // frustum with no such plane, for example diagonally past an edge, is reported as straddling.
  if (common_bits != 0) return kNativeBoxOutside;
  return kNativeBoxStraddles;
}

}  // namespace

// Expects the upper 3x3 rows to be a pure rotation, without scale. The divisor always comes from a
// large component, so the result stays accurate for any angle.
void QuaternionFromMatrix(float out[4], const float m[16]) {
  const float t = (m[0] + m[5]) + m[10];
  float q[4];
  // For a rotation the trace is 4w² - 1, so a positive one means |w| is above 0.5 and can serve as
  // the divisor.
  if (t > 0.0f) {
    const float s2 = std::sqrt(t + 1.0f) * 2.0f;
    q[3] = s2 * 0.25f;
    q[0] = (m[6] - m[9]) / s2;
    q[1] = (m[8] - m[2]) / s2;
    q[2] = (m[1] - m[4]) / s2;
  } else {
    const auto M = [m](int r, int c) { return m[4 * r + c]; };
    const float larger = m[0] < m[5] ? m[5] : m[0];
    // Picks the largest diagonal element, whose axis component is the largest of x, y and z. A
    // half turn about x has the diagonal (1, -1, -1): i = 0, h = 4, and q = (1, 0, 0, 0).
    const int i = m[10] > larger ? 2 : (m[0] < m[5] ? 1 : 0);
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    const float h = std::sqrt(((M(i, i) + 1.0f) - M(j, j)) - M(k, k)) * 2.0f;
    q[i] = h * 0.25f;
    q[j] = (M(i, j) + M(j, i)) / h;
    q[k] = (M(i, k) + M(k, i)) / h;
    q[3] = (M(j, k) - M(k, j)) / h;
  }
  Normalise4(q);
  std::memcpy(out, q, sizeof(q));
}

void PrepareMatrixInterpolation(NativeMatrixInterpolation& out, const NativeRigidTransform& from,
                                const NativeRigidTransform& to, const float fromRotation[4],
                                const float toRotation[4]) {
  out = {};
  // A still record keeps zero quaternions, which cannot be normalised, so still has to be checked
  // before blending.
  if (SameRigidPart(from.matrix, from.angle, from.identity, to.matrix, to.angle, to.identity)) {
    out.still = 1;
    return;
  }
  PrepareRotation(out.from, out.to, out.theta, out.sinTheta, out.slerp, fromRotation, toRotation);
}

// Positions are passed at each call because the record holds only the rotation. t is not clamped
// here: values outside 0 to 1 extrapolate.
void InterpolateRigidTransform(float out[16], const NativeMatrixInterpolation& r, const float fromPosition[3],
                               const float toPosition[3], float t) {
  BlendRotationRows(out, r.from, r.to, r.theta, r.sinTheta, r.slerp == 1, t);
  for (int c = 0; c < 3; ++c) out[12 + c] = fromPosition[c] + t * (toPosition[c] - fromPosition[c]);
}

bool IsValidRigidTransform(const NativeRigidTransform& x) {
  const float* m = x.matrix;
  for (int k = 0; k < 16; ++k) {
    if (!std::isfinite(m[k])) return false;
  }
  if (!std::isfinite(x.angle)) return false;
  if (!(x.angle > 0.0f && x.angle < 3.14f)) return false;
  const float last_column = ((std::fabs(m[3]) + std::fabs(m[7])) + std::fabs(m[11])) + std::fabs(m[15] - 1.0f);
  // Written as a negated <= so that a NaN fails too; the checks below follow the same form.
  if (!(last_column <= 0.001f)) return false;
  const float* rows[3] = {m, m + 4, m + 8};
  for (int a = 0; a < 3; ++a) {
    // Starting b at a covers the three row lengths and the three pairs once each. Squared lengths
    // are compared: a row of length 1.0005 gives 1.001 and passes, one of 1.002 gives 1.004 and
    // fails.
    for (int b = a; b < 3; ++b) {
      const float target = a == b ? 1.0f : 0.0f;
      if (!(std::fabs(Dot3(rows[a], rows[b]) - target) <= 0.002f)) return false;
    }
  }
  const float determinant =
      m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]);
  // Orthonormal rows can still be a mirror image, with a determinant near -1, which no quaternion
  // can express.
  return determinant > 0.998f;
}

bool TransformsTooFarApart(const NativeRigidTransform& a, const NativeRigidTransform& b, const float qa[4],
                           const float qb[4]) {
  if (TranslationDistanceSquared(a.matrix, b.matrix) > kMaxInterpolatedDistanceSquared) return true;
  if (std::fabs(a.angle - b.angle) > kMaxInterpolatedAngleChange) return true;
  // The absolute value ignores the sign of either quaternion. Rotations 80 degrees apart give cos
  // 40 = 0.766 and pass; 100 degrees apart give cos 50 = 0.643 and are too far.
  return std::fabs(Dot4(qa, qb)) < kMinRotationDot;
}

void PrepareDecomposedInterpolation(NativePoseInterpolation& out, const NativeDecomposedTransform& from,
                                    const NativeDecomposedTransform& to) {
  // Every early return below leaves valid at 0, which makes BlendPoseTransform copy the target for
  // any t.
  out = {};
  if (from.valid != 1 || to.valid != 1) return;
  if (TranslationDistanceSquared(from.matrix, to.matrix) > kMaxInterpolatedDistanceSquared) return;
  if (std::fabs(from.angle - to.angle) > kMaxInterpolatedAngleChange) return;
  if (std::fabs(Dot4(from.rotation, to.rotation)) < kMinRotationDot) return;
  const bool same_rigid = SameRigidPart(from.matrix, from.angle, from.identity, to.matrix, to.angle, to.identity);
  const bool same_scale = from.scale[0] == to.scale[0] && from.scale[1] == to.scale[1] && from.scale[2] == to.scale[2];
  // With nothing to blend, copying the target is already the exact answer.
  if (same_rigid && same_scale) return;
  for (int c = 0; c < 3; ++c) {
    out.fromTranslation[c] = from.matrix[12 + c];
    out.toTranslation[c] = to.matrix[12 + c];
    out.fromScale[c] = from.scale[c];
    out.toScale[c] = to.scale[c];
  }
  // Only the scale changes, so no quaternions are prepared.
  if (same_rigid) {
    out.still = 1;
    out.valid = 1;
    return;
  }
  PrepareRotation(out.from, out.to, out.theta, out.sinTheta, out.slerp, from.rotation, to.rotation);
  out.valid = 1;
}

void BlendPoseTransform(float out[16], const NativePoseInterpolation& r, const float from[16], const float to[16],
                        float t) {
  // A NaN or infinite t also ends at the target, so it never reaches the arithmetic.
  if (r.valid != 1 || t >= 1.0f || !std::isfinite(t)) {
    std::memcpy(out, to, 16 * sizeof(float));
    return;
  }
  t = std::clamp(t, 0.0f, 1.0f);
  // Also reached by a negative t after the clamp; both ends are copied bit for bit instead of
  // being recomputed.
  if (t == 0.0f) {
    std::memcpy(out, from, 16 * sizeof(float));
    return;
  }
  // Takes the target's scale out of its rows so that the blended scale can be applied below. A
  // target row of length 2 with a scale going from 1 to 2 at t = 0.5 is first cut to length 1,
  // then multiplied by 1.5.
  if (r.still == 1) {
    std::memcpy(out, to, 16 * sizeof(float));
    for (int row = 0; row < 3; ++row) {
      float* v = out + 4 * row;
      // Double keeps the squares of large singles from overflowing.
      const double x = v[0], y = v[1], z = v[2];
      const float length = static_cast<float>(std::sqrt((x * x + y * y) + z * z));
      if (!(std::isfinite(length) && length >= 1e-06f)) break;
      for (int c = 0; c < 3; ++c) v[c] /= length;
    }
  } else {
    BlendRotationRows(out, r.from, r.to, r.theta, r.sinTheta, r.slerp == 1, t);
    for (int c = 0; c < 3; ++c) out[12 + c] = r.fromTranslation[c] + t * (r.toTranslation[c] - r.fromTranslation[c]);
  }
  for (int row = 0; row < 3; ++row) {
    const float scale = r.fromScale[row] + t * (r.toScale[row] - r.fromScale[row]);
    // Touches the three basis elements of each row; translation and last column stay as they are.
    for (int c = 0; c < 3; ++c) out[4 * row + c] *= scale;
  }
}

int TestBoxAgainstFrustum(const NativeViewFrustum& f, const float centre[3], const float halfExtent[3]) {
  const float* P = f.view;
  float vx[8], vy[8], vz[8];
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i choose the side on x, y and z: i = 5 is the corner +x, -y, +z.
    const float x = (i & 1) ? centre[0] + halfExtent[0] : centre[0] - halfExtent[0];
    const float y = (i & 2) ? centre[1] + halfExtent[1] : centre[1] - halfExtent[1];
    const float z = (i & 4) ? centre[2] + halfExtent[2] : centre[2] - halfExtent[2];
    // The nesting differs by axis, and F rounds at each level, so reordering terms that are equal
    // on paper can change the last bit and with it a verdict at a plane.
    vx[i] = P[12] + F(P[8], z, F(P[4], y, P[0] * x));
    vy[i] = P[13] + F(P[1], x, F(P[5], y, P[9] * z));
    vz[i] = P[14] + F(P[2], x, F(P[6], y, P[10] * z));
  }
  return ClassifyCorners(f, vx, vy, vz);
}

int TestOrientedBoxAgainstFrustum(const NativeViewFrustum& f, const NativeOrientedBox& box) {
  const float* P = f.view;
  float vx[8], vy[8], vz[8];
  for (int i = 0; i < 8; ++i) {
    float p[3];
    for (int c = 0; c < 3; ++c) {
      float v = box.centre[c];
      // Bit a of i gives the sign of axis a, so each axis vector must already be scaled to the
      // box's half extent.
      for (int a = 0; a < 3; ++a) v = (i >> a) & 1 ? v + box.axis[a][c] : v - box.axis[a][c];
      p[c] = v;
    }
    const float x = p[0], y = p[1], z = p[2];
    vx[i] = P[12] + F(P[4], y, F(P[0], x, P[8] * z));
    // Here y and z take the translation inside the outer F, unlike x and unlike
    // TestBoxAgainstFrustum, so the two tests may round the same corner differently.
    vy[i] = F(P[1], x, P[13] + F(P[5], y, P[9] * z));
    vz[i] = F(P[2], x, P[14] + F(P[6], y, P[10] * z));
  }
  return ClassifyCorners(f, vx, vy, vz);
}

}  // namespace qel::native

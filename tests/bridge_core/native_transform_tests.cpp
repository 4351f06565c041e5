/*
 * Checks the arithmetic that blends transforms between two states and tests boxes against a view
 * frustum. A Prepare function compares two transforms and fills a record with the kind of blend to
 * use; an interpolation function then reads that record with a t to build the matrix, so
 * preparation comes first. Matrices are 16 floats for row vectors, with the translation in
 * elements 12 to 14, and quaternions keep w last. The table tests sit close to the thresholds, and
 * the last two tests depend on single bits, because the order of rounding decides the result
 * there.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "native_graphics/bridge/native_mother_sphere_math.h"
#include "native_graphics/native_transform.h"

namespace qel::native {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Quat = std::array<float, 4>;
using Matrix = std::array<float, 16>;

Matrix Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Everything but the matrix and the angle is zeroed, the `identity` bytes included, so two results
// differ only where a test makes them differ. The default angle of 1.0 lies inside the range that
// IsValidRigidTransform accepts.
NativeRigidTransform Rigid(const Matrix& m, float angle = 1.0f) {
  NativeRigidTransform x{};
  std::memcpy(x.matrix, m.data(), sizeof(x.matrix));
  x.angle = angle;
  return x;
}

// The axis must have unit length, as (0.6, 0.8, 0) does, or the result isn't a unit quaternion.
// Half the angle goes in: 180 degrees about y gives (0, 1, 0, 0), up to rounding.
Quat AxisAngle(float ax, float ay, float az, float radians) {
  const float s = std::sin(radians / 2);
  return {ax * s, ay * s, az * s, std::cos(radians / 2)};
}

// The rotation matrix of a unit quaternion, through the blend at t = 0.
Matrix MatrixOf(const Quat& q, float tx = 0, float ty = 0, float tz = 0) {
  // The record is filled by hand, with the same quaternion at both ends and its flags left at 0,
  // so PrepareMatrixInterpolation isn't needed. The position is also passed for both ends.
  NativeMatrixInterpolation r{};
  std::memcpy(r.from, q.data(), sizeof(r.from));
  std::memcpy(r.to, q.data(), sizeof(r.to));
  const float position[3] = {tx, ty, tz};
  Matrix m{};
  InterpolateRigidTransform(m.data(), r, position, position, 0.0f);
  return m;
}

// A tolerance of 0 asks for equal values; 0 and -0 still match, and a NaN fails.
void ExpectNear(const float* actual, const float* expected, int n, float tolerance, const char* what) {
  for (int i = 0; i < n; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
}

TEST(NativeTransformTest, QuaternionFromMatrixPicksTheBranchByTraceAndDiagonal) {
  struct Case {
    const char* name;
    Matrix m;
    Quat expected;
  };
  // The third case has trace 0.2 + 0.2 - 0.9 = -0.5, and its tie between m0 and m5 stays with i =
  // 0. The fourth has trace 0, which already counts as not positive, and its tie between m5 and
  // m10 stays with i = 1. The positive-trace branch would give (0, 0, 0, 1) there.
  const Case cases[] = {
      {"identity", Identity(), {0, 0, 0, 1}},
      {"180 degrees about y: i = 1", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, {0, 1, 0, 0}},
      {"m0 = m5 > m10, trace <= 0: i = 0", {0.2f, 0, 0, 0, 0, 0.2f, 0, 0, 0, 0, -0.9f, 0, 0, 0, 0, 1}, {1, 0, 0, 0}},
      {"m10 equal to the larger: not 2", {-1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    float q[4];
    QuaternionFromMatrix(q, c.m.data());
    ExpectNear(q, c.expected.data(), 4, 0.0f, c.name);
  }

  // Round trips through the matrix of a quaternion, on both branches.
  const Quat rotations[] = {AxisAngle(0, 0, 1, 0.3f), AxisAngle(0.6f, 0.8f, 0, 2.5f), AxisAngle(0, 0, 1, 3.0f),
                            AxisAngle(1, 0, 0, 3.1f), AxisAngle(0.48f, 0.6f, 0.64f, 2.9f)};
  // The trace of a rotation is 1 + 2 cos(angle): 0.3 radians gives about 2.91 and the
  // positive-trace branch, while 2.5 gives about -0.60 and the diagonal branch, as the other three
  // do.
  for (const Quat& rotation : rotations) {
    const Matrix m = MatrixOf(rotation);
    float q[4];
    QuaternionFromMatrix(q, m.data());
    // q and -q describe one rotation, so the result is first brought to the sign of the input. w
    // can decide this because it is nonzero in all five; the smallest is cos(1.55), about 0.02.
    const float sign = (q[3] * rotation[3] < 0) ? -1.0f : 1.0f;
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(sign * q[c], rotation[c], 2e-6f) << c;
  }
}

TEST(NativeTransformTest, PrepareMatrixInterpolationChoosesStillLinearOrSpherical) {
  const NativeRigidTransform a = Rigid(Identity());
  const Quat unit = {0, 0, 0, 1};
  struct Case {
    const char* name;
    float to_angle;
    Quat to_rotation;
    std::uint8_t still;
    std::uint8_t slerp;
    Quat stored_to;
  };
  // The first row passes quaternions one radian apart, yet equal transforms win: still, with `to`
  // zeroed. The other rows change the angle to 1.1 to get past that check. The flip has to come
  // before the threshold: {0, 0, 0, -1} has a dot product of -1 and would count as a far rotation,
  // but flipped it has 1 and blends linearly.
  const Case cases[] = {
      {"identical transforms", 1.0f, AxisAngle(0, 0, 1, 1.0f), 1, 0, {0, 0, 0, 0}},
      {"dot exactly 0.9995", 1.1f, {0, 0, 0, 0.9995f}, 0, 0, {0, 0, 0, 0.9995f}},
      {"dot just below", 1.1f, {0, 0, 0, 0.9994f}, 0, 1, {0, 0, 0, 0.9994f}},
      {"q and -q are one rotation", 1.1f, {0, 0, 0, -1}, 0, 0, {0, 0, 0, 1}},
      {"hemisphere flip before the threshold", 1.1f, {0, 0, -0.6f, -0.8f}, 0, 1, {0, 0, 0.6f, 0.8f}},
  };
  for (const Case& c : cases) {
    const NativeRigidTransform b = Rigid(Identity(), c.to_angle);
    NativeMatrixInterpolation r;
    // Filled with junk so that a field the function fails to write shows up, such as `to` and
    // `theta` in the still case, which must come out as 0.
    std::memset(&r, 0xCD, sizeof(r));
    PrepareMatrixInterpolation(r, a, b, unit.data(), c.to_rotation.data());
    EXPECT_EQ(r.still, c.still) << c.name;
    EXPECT_EQ(r.slerp, c.slerp) << c.name;
    ExpectNear(r.to, c.stored_to.data(), 4, 0.0f, c.name);
    if (c.slerp) {
      // `unit` has only w set, so the dot product is the stored w: 0.8 gives a theta of about
      // 0.6435 and a sine of about 0.6.
      EXPECT_FLOAT_EQ(r.theta, std::acos(c.stored_to[3])) << c.name;
      EXPECT_FLOAT_EQ(r.sinTheta, std::sin(r.theta)) << c.name;
    } else {
      EXPECT_EQ(r.theta, 0.0f) << c.name;
    }
  }

  // A NaN never equals: such transforms are never still.
  NativeRigidTransform nan = Rigid(Identity());
  // The same object is passed for both ends, so comparing bytes or addresses would call it still.
  // Comparing floats doesn't, because NaN != NaN.
  nan.matrix[5] = kNaN;
  NativeMatrixInterpolation r{};
  PrepareMatrixInterpolation(r, nan, nan, unit.data(), unit.data());
  EXPECT_EQ(r.still, 0);
  // Differing identity bytes are a change.
  NativeRigidTransform other = a;
  other.identity[15] = 1;
  PrepareMatrixInterpolation(r, a, other, unit.data(), unit.data());
  EXPECT_EQ(r.still, 0);
}

TEST(NativeTransformTest, InterpolateRigidTransformBlendsRotationAndPosition) {
  const Quat from = {0, 0, 0, 1};
  const Quat quarter = AxisAngle(0, 0, 1, 1.5707964f);
  // With -1 the far end is the negated quaternion of the same turn. Both signs must reach the same
  // midpoint, which relies on preparation flipping the negated one; unflipped, the blend would go
  // the long way round.
  for (float sign : {1.0f, -1.0f}) {
    const Quat to = {sign * quarter[0], sign * quarter[1], sign * quarter[2], sign * quarter[3]};
    const NativeRigidTransform a = Rigid(Identity()), b = Rigid(MatrixOf(quarter), 1.5f);
    NativeMatrixInterpolation r{};
    PrepareMatrixInterpolation(r, a, b, from.data(), to.data());
    ASSERT_EQ(r.slerp, 1);
    const float p0[3] = {0, 0, 0}, p1[3] = {10, -4, 2};
    Matrix m{};
    InterpolateRigidTransform(m.data(), r, p0, p1, 0.5f);
    // Half of 90 degrees about z, and half of the way to (10, -4, 2).
    const Matrix expected = MatrixOf(AxisAngle(0, 0, 1, 0.78539819f), 5, -2, 1);
    ExpectNear(m.data(), expected.data(), 16, 1e-6f, sign > 0 ? "q" : "-q");
  }
}

TEST(NativeTransformTest, IsValidRigidTransformChecksFinitenessAngleLastColumnBasisAndHandedness) {
  struct Case {
    const char* name;
    int element;  // -1: none
    float value;
    float angle;
    bool valid;
  };
  // The near misses bracket the tolerance: 0.0009 passes and 0.0011 fails, both in the last column
  // and in the length of row 0. With m4 = 0.01, row 1 is about 1.00005 long, which is close
  // enough, so its dot product of 0.01 with row 0 is what gets it refused. The mirrored basis has
  // orthogonal unit rows, and its determinant of -1 gives it away.
  const Case cases[] = {
      {"identity", -1, 0, 1.0f, true},
      {"rotation with translation", 12, 1e6f, 3.0f, true},
      {"angle 0", -1, 0, 0.0f, false},
      {"angle 3.14", -1, 0, 3.14f, false},
      {"angle NaN", -1, 0, kNaN, false},
      {"NaN element", 5, kNaN, 1.0f, false},
      {"infinite translation", 13, std::numeric_limits<float>::infinity(), 1.0f, false},
      {"m15 = 1.002", 15, 1.002f, 1.0f, false},
      {"m3 = 0.0011", 3, 0.0011f, 1.0f, false},
      {"m7 = 0.0009", 7, 0.0009f, 1.0f, true},
      {"row 0 too long", 0, 1.0011f, 1.0f, false},
      {"row 0 barely long", 0, 1.0009f, 1.0f, true},
      {"rows not orthogonal", 4, 0.01f, 1.0f, false},
      {"mirrored", 10, -1.0f, 1.0f, false},
  };
  for (const Case& c : cases) {
    NativeRigidTransform x = Rigid(Identity(), c.angle);
    if (c.element >= 0) x.matrix[c.element] = c.value;
    EXPECT_EQ(IsValidRigidTransform(x), c.valid) << c.name;
  }
  // A computed rotation carries rounding errors in its rows and must still pass.
  EXPECT_TRUE(IsValidRigidTransform(Rigid(MatrixOf(AxisAngle(0.6f, 0.8f, 0, 2.0f)))));
}

TEST(NativeTransformTest, TransformsTooFarApartByDistanceAngleOrRotation) {
  const Quat unit = {0, 0, 0, 1};
  struct Case {
    const char* name;
    float dx;
    float angle_b;
    Quat qb;
    bool too_far;
  };
  // The limits themselves are allowed: 50 units and a change of 0.25 are not too far. For unit
  // quaternions the dot product is the cosine of half the angle between them, about 0.766 at 80
  // degrees and 0.643 at 100, so the limit falls between these. A NaN distance isn't greater than
  // the limit and gives false, so a true answer can't be relied on to catch NaN.
  const Case cases[] = {
      {"same", 0, 1.0f, unit, false},
      {"exactly 50 units", 50.0f, 1.0f, unit, false},
      {"50.001 units", 50.001f, 1.0f, unit, true},
      {"angle change 0.25", 0, 1.25f, unit, false},
      {"angle change 0.26", 0, 1.26f, unit, true},
      {"rotations 80 degrees apart", 0, 1.0f, AxisAngle(0, 0, 1, 1.3962634f), false},
      {"rotations 100 degrees apart", 0, 1.0f, AxisAngle(0, 0, 1, 1.7453293f), true},
      {"rotations 100 degrees apart, negated", 0, 1.0f, AxisAngle(0, 0, -1, -1.7453293f), true},
      {"NaN translation", kNaN, 1.0f, unit, false},
  };
  for (const Case& c : cases) {
    const NativeRigidTransform a = Rigid(Identity());
    NativeRigidTransform b = Rigid(Identity(), c.angle_b);
    b.matrix[12] = c.dx;
    EXPECT_EQ(TransformsTooFarApart(a, b, unit.data(), c.qb.data()), c.too_far) << c.name;
  }
}

NativeDecomposedTransform Decomposed(const Quat& rotation, float scale, float tx = 0) {
  NativeDecomposedTransform x{};
  const Matrix m = MatrixOf(rotation, tx, 0, 0);
  // Scales elements 0 to 2, 4 to 6 and 8 to 10, the three basis rows. The fourth column and the
  // translation stay as they are, and `rotation` below keeps the unscaled quaternion.
  for (int i = 0; i < 16; ++i) x.matrix[i] = m[i] * (i < 12 && i % 4 != 3 ? scale : 1.0f);
  x.angle = 1.0f;
  for (float& s : x.scale) s = scale;
  std::memcpy(x.rotation, rotation.data(), sizeof(x.rotation));
  x.valid = 1;
  return x;
}

TEST(NativeTransformTest, PosesBlendOnlyWhenTheRecordAllowsIt) {
  const Quat unit = {0, 0, 0, 1};
  const NativeDecomposedTransform from = Decomposed(unit, 1.0f);
  const NativeDecomposedTransform to = Decomposed(AxisAngle(0, 0, 1, 0.5f), 2.0f, 4.0f);
  NativePoseInterpolation r;
  PrepareDecomposedInterpolation(r, from, to);
  ASSERT_EQ(r.valid, 1);
  EXPECT_EQ(r.still, 0);
  // The rotations are 0.5 radians apart, so the dot product is cos(0.25), about 0.969, which is
  // under 0.9995.
  EXPECT_EQ(r.slerp, 1);
  EXPECT_EQ(r.toTranslation[0], 4.0f);
  EXPECT_EQ(r.toScale[2], 2.0f);

  struct Case {
    const char* name;
    float t;
    bool use_invalid_record;
    const float* expected;
  };
  const NativePoseInterpolation invalid{};
  // Blending needs a t strictly between 0 and 1. From 1 upwards the result is `to`, from 0
  // downwards it is `from`, and both NaN and a record that isn't valid fall to `to`.
  const Case cases[] = {
      {"t = 1", 1.0f, false, to.matrix},   {"t above 1", 1.5f, false, to.matrix},
      {"t NaN", kNaN, false, to.matrix},   {"invalid record", 0.5f, true, to.matrix},
      {"t = 0", 0.0f, false, from.matrix}, {"negative t", -0.5f, false, from.matrix},
  };
  for (const Case& c : cases) {
    Matrix out{};
    BlendPoseTransform(out.data(), c.use_invalid_record ? invalid : r, from.matrix, to.matrix, c.t);
    // Compares bytes, so an end pose must be the input matrix unaltered; rebuilding it from
    // rotation and scale could change a last bit.
    EXPECT_EQ(std::memcmp(out.data(), c.expected, sizeof(out)), 0) << c.name;
  }

  Matrix half{};
  BlendPoseTransform(half.data(), r, from.matrix, to.matrix, 0.5f);
  Matrix expected = MatrixOf(AxisAngle(0, 0, 1, 0.25f), 2.0f, 0, 0);
  // The scales 1 and 2 meet at 1.5. The factor skips the fourth column and the translation, which
  // is already half of 4 in `expected`.
  for (int i = 0; i < 12; ++i) expected[i] *= (i % 4 != 3) ? 1.5f : 1.0f;
  ExpectNear(half.data(), expected.data(), 16, 2e-6f, "half way");
}

TEST(NativeTransformTest, PrepareDecomposedInterpolationRefusesFarOrIdenticalPoses) {
  const Quat unit = {0, 0, 0, 1};
  struct Case {
    const char* name;
    NativeDecomposedTransform to;
    std::uint8_t valid;
    std::uint8_t still;
  };
  NativeDecomposedTransform not_valid = Decomposed(unit, 1.0f);
  not_valid.valid = 0;
  // Turned by just 0.1 radians, so it is the change of `angle`, from 1.0 to 1.3, that exceeds the
  // limit of 0.25.
  NativeDecomposedTransform turned_angle = Decomposed(AxisAngle(0, 0, 1, 0.1f), 1.0f);
  turned_angle.angle = 1.3f;
  // A record is valid only if there is something to blend and the poses are close enough, so
  // identical poses give valid = 0 too. BlendPoseTransform answers such a record with the `to`
  // matrix, so a refusal means a direct step to `to`.
  const Case cases[] = {
      {"identical", Decomposed(unit, 1.0f), 0, 0},
      {"not valid", not_valid, 0, 0},
      {"too far", Decomposed(unit, 1.0f, 50.01f), 0, 0},
      {"angle changes too much", turned_angle, 0, 0},
      {"rotated more than 90 degrees", Decomposed(AxisAngle(0, 0, 1, 1.8f), 1.0f), 0, 0},
      {"moved", Decomposed(unit, 1.0f, 1.0f), 1, 0},
  };
  for (const Case& c : cases) {
    NativePoseInterpolation r;
    PrepareDecomposedInterpolation(r, Decomposed(unit, 1.0f), c.to);
    EXPECT_EQ(r.valid, c.valid) << c.name;
    EXPECT_EQ(r.still, c.still) << c.name;
  }

  // A change of the scale values alone: the rotation rows come from `to`,
  // normalised, and only their lengths blend.
  NativeDecomposedTransform from = Decomposed(AxisAngle(0, 1, 0, 0.4f), 1.0f, 2.0f);
  // Row 0 gets length 2 while `scale[0]` stays 1. `to` copies this matrix, so the two poses differ
  // in `scale[0]` alone, 1 against 3.
  for (int i : {0, 1, 2}) from.matrix[i] *= 2.0f;  // row 0 twice as long
  NativeDecomposedTransform to = from;
  to.scale[0] = 3.0f;
  NativePoseInterpolation r;
  PrepareDecomposedInterpolation(r, from, to);
  ASSERT_EQ(r.valid, 1);
  EXPECT_EQ(r.still, 1);
  // The w of this rotation is cos(0.2), about 0.98, so a 0 here shows that a still record holds no
  // rotation to blend.
  EXPECT_EQ(r.from[3], 0.0f);
  Matrix out{};
  BlendPoseTransform(out.data(), r, from.matrix, to.matrix, 0.5f);
  const Matrix rotation = MatrixOf(AxisAngle(0, 1, 0, 0.4f), 2.0f);
  // The scales 1 and 3 meet at 2, so the normalised row times 2 is expected. Without normalising,
  // the row of length 2 would come out with length 4.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], rotation[i] * 2.0f, 1e-6f) << i;
  for (int i = 4; i < 11; ++i) EXPECT_NEAR(out[i], rotation[i], 1e-6f) << i;
  for (int i : {3, 7, 11, 12, 13, 14, 15}) EXPECT_EQ(out[i], to.matrix[i]) << i;
}

// Looking down +z with a 90-degree field: a corner is outside plane 0 when
// x > z, plane 1 when -x > z, plane 2 when y > z, plane 3 when -y > z.
NativeViewFrustum Frustum() {
  NativeViewFrustum f{};
  const Matrix view = Identity();
  std::memcpy(f.view, view.data(), sizeof(f.view));
  // A corner is outside when a * x + b * y + c * z + d is above 0. For plane 0, the corner (12, 0,
  // 10) gives 12 - 10 = 2 and is outside; a value of 0 counts as inside.
  const float planes[4][4] = {{1, 0, -1, 0}, {-1, 0, -1, 0}, {0, 1, -1, 0}, {0, -1, -1, 0}};
  std::memcpy(f.planes, planes, sizeof(planes));
  f.nearZ = 1.0f;
  f.farZ = 100.0f;
  return f;
}

TEST(NativeTransformTest, BoxTestsClassifyInsideOutsideAndStraddling) {
  // 1 + 2^-12 squared is 1 + 2^-11 + 2^-24: a single-precision product
  // rounds the last term away (plane value 0: inside), the fused
  // multiply-add keeps it (plane value 2^-24: outside).
  const float a = 1.0f + 0x1p-12f;
  const float b = 1.0f + 0x1p-11f;
  struct Case {
    const char* name;
    std::array<float, 3> centre;
    std::array<float, 3> half;
    float plane0_a;
    int expected;
  };
  // Outside needs all corners beyond the same plane: the box of half width 50 has some past plane
  // 0 and others past plane 1, so it straddles. In the corner case x = 5 + 5 meets z = 15 - 5, and
  // the plane value is 0. NaN corners fail the comparisons and count as inside. In the last row
  // the half size is 0, so the corners are one point and can't straddle.
  const Case cases[] = {
      {"wholly inside", {0, 0, 10}, {1, 1, 1}, 1, kNativeBoxInside},
      {"straddling the near plane", {0, 0, 1}, {0.5f, 0.5f, 0.5f}, 1, kNativeBoxStraddles},
      {"wholly behind the near plane", {0, 0, -5}, {1, 1, 1}, 1, kNativeBoxOutside},
      {"beyond the far plane", {0, 0, 200}, {1, 1, 1}, 1, kNativeBoxOutside},
      {"left of plane 1", {-50, 0, 10}, {1, 1, 1}, 1, kNativeBoxOutside},
      {"above plane 2", {0, 50, 10}, {1, 1, 1}, 1, kNativeBoxOutside},
      {"straddling plane 0", {10, 0, 10}, {1, 1, 1}, 1, kNativeBoxStraddles},
      {"wider than the frustum", {0, 0, 10}, {50, 1, 1}, 1, kNativeBoxStraddles},
      {"a corner exactly on plane 0", {5, 0, 15}, {5, 1, 5}, 1, kNativeBoxInside},
      {"that corner just past it", {5.0001f, 0, 15}, {5, 1, 5}, 1, kNativeBoxStraddles},
      {"all corners NaN", {kNaN, kNaN, kNaN}, {1, 1, 1}, 1, kNativeBoxInside},
      {"fused rounding puts the point outside", {a, 0, b}, {0, 0, 0}, a, kNativeBoxOutside},
  };
  for (const Case& c : cases) {
    NativeViewFrustum f = Frustum();
    f.planes[0][0] = c.plane0_a;
    EXPECT_EQ(TestBoxAgainstFrustum(f, c.centre.data(), c.half.data()), c.expected) << c.name;
    NativeOrientedBox box{};
    for (int i = 0; i < 3; ++i) {
      box.centre[i] = c.centre[i];
      // Axes along x, y and z with the half sizes as their lengths describe the same box, so both
      // functions must agree.
      box.axis[i][i] = c.half[i];
    }
    EXPECT_EQ(TestOrientedBoxAgainstFrustum(f, box), c.expected) << c.name;
  }
}

TEST(NativeTransformTest, BoxTestsReadTheViewMatrix) {
  // The camera 20 units back along z and turned 90 degrees about y: a row
  // vector (x, y, z) lands at view (-z, y, x + 20).
  NativeViewFrustum f = Frustum();
  const Matrix view = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 20, 1};
  std::memcpy(f.view, view.data(), sizeof(f.view));
  struct Case {
    std::array<float, 3> centre;
    int expected;
  };
  // In view space the centres are (0, 0, 20), (0, 0, -10), (-40, 0, 20) and (-20, 0, 20): in
  // front, behind the near plane, beyond plane 1 and right on plane 1. If the view matrix were
  // ignored, {0, 0, 40} would be inside.
  const Case cases[] = {{{0, 0, 0}, kNativeBoxInside},
                        {{-30, 0, 0}, kNativeBoxOutside},
                        {{0, 0, 40}, kNativeBoxOutside},
                        {{0, 0, 20}, kNativeBoxStraddles}};
  const float half[3] = {1, 1, 1};
  for (const Case& c : cases) {
    EXPECT_EQ(TestBoxAgainstFrustum(f, c.centre.data(), half), c.expected) << c.centre[0] << "," << c.centre[2];
    NativeOrientedBox box{};
    for (int i = 0; i < 3; ++i) {
      box.centre[i] = c.centre[i];
      box.axis[i][i] = 1;
    }
    EXPECT_EQ(TestOrientedBoxAgainstFrustum(f, box), c.expected) << c.centre[0] << "," << c.centre[2];
  }
}

}  // namespace
}  // namespace qel::native

namespace qel::native {
namespace {

// Copying the bytes keeps the exact bit pattern, and unlike a pointer cast it respects the
// aliasing rules.
float FromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}
std::uint32_t BitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// A point whose view-space z is 0xBF9A4A62 when each fused step is rounded
// to single before the next (the guest's order), and 0xBF9A4A60 when the
// inner step's double is carried on. The far distance sits exactly on it:
// the guest's order keeps the point inside, the other puts it past far.
TEST(NativeTransformTest, TheBoxTestsRoundEachFusedStepToSingle) {
  // The planes stay zero, so their value is 0 and no point is outside them. With near at -1000 the
  // negative z gets through, which leaves the decision to the far distance.
  NativeViewFrustum f{};
  f.view[2] = FromBits(0x3EFBB3E2);
  f.view[6] = FromBits(0x3F779702);
  f.view[10] = FromBits(0x3F97239C);
  f.view[14] = FromBits(0x3FE288D8);
  f.nearZ = -1000.0f;
  const float centre[3] = {FromBits(0x41BFEB3A), FromBits(0x4228EE14), FromBits(0xC23C65DD)};
  // A zero half size makes the box a point, so the answer is inside or outside and never
  // straddling.
  const float none[3] = {0, 0, 0};
  NativeOrientedBox box{};
  std::memcpy(box.centre, centre, sizeof centre);
  for (const std::uint32_t far_bits : {0xBF9A4A62u, 0xBF9A4A63u}) {
    // 0xBF9A4A63 is just below the point's z: the point is past far.
    f.farZ = FromBits(far_bits);
    const int expected = far_bits == 0xBF9A4A62u ? kNativeBoxInside : kNativeBoxOutside;
    EXPECT_EQ(TestBoxAgainstFrustum(f, centre, none), expected) << std::hex << far_bits;
    EXPECT_EQ(TestOrientedBoxAgainstFrustum(f, box), expected) << std::hex << far_bits;
  }
}

// Three rows turned by theta: each new value is one double fused step over
// one product already rounded to single; the expected bits are the exact
// sums correctly rounded. Leaving that product unrounded in double changes
// three of the six.
TEST(NativeTransformTest, TheSphereRowTurnRoundsItsProductsToSingleFirst) {
  const float theta = FromBits(0xC082795E);
  const NativeSinCos sc = NativeGuestSinCos(theta);
  // The expected bits below hold for exactly this sine and cosine, so a difference here stops the
  // test before it can be mistaken for a rounding change in the turn.
  ASSERT_EQ(BitsOf(sc.sin), 0x3F4E1651u);
  ASSERT_EQ(BitsOf(sc.cos), 0xBF17DE5Eu);
  // Columns: elements 0 and 2 of the row going in, then the bits expected in elements 0 and 2
  // coming out.
  const std::uint32_t rows[3][4] = {{0xC001ACF3, 0xBF75AD77, 0x3EDBDF37, 0x400CD427},
                                    {0xC02BCF9C, 0xC03FE911, 0xBF524652, 0x407C2936},
                                    {0xC005EA0D, 0xC01909A6, 0xBF2F06EB, 0x404697A2}};
  NativePoseMatrix m{};
  for (int row = 0; row < 3; ++row) {
    m[4 * row] = FromBits(rows[row][0]);
    // A turn about y must leave element 1 alone; the 5.0 reveals a stray write or a mix-up of
    // columns.
    m[4 * row + 1] = 5.0f;
    m[4 * row + 2] = FromBits(rows[row][1]);
  }
  RotateNativeRowsY(m, theta);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(BitsOf(m[4 * row]), rows[row][2]) << row;
    EXPECT_EQ(BitsOf(m[4 * row + 2]), rows[row][3]) << row;
    EXPECT_EQ(m[4 * row + 1], 5.0f) << row;
  }
}

}  // namespace
}  // namespace qel::native

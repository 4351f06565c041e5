/*
 * Checks the widening of the field of view for narrow render sizes and the blending of camera
 * poses between two ticks. An interpolator carries its earlier pose, the tick and a valid flag
 * from call to call, so the order of calls is part of what is tested: the first call seeds it, and
 * the next tick is blended against that seed. Results that must be a pose passed through are
 * compared bit for bit, blended ones within a tolerance.
 */
#include "native_graphics/scene/native_camera_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace qel::native {
namespace {

NativeCameraPose Camera(float x, float fov = 1.0f) {
  // Zeroes whatever is not set below, so that poses made from the same arguments also match in the
  // whole-struct comparisons.
  NativeCameraPose block{};
  // The translation sits in the last row, so x is matrix[12], the element the tests read back.
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
  std::memcpy(block.matrix, m, sizeof(m));
  block.angle = fov;
  block.identity[0] = 7;
  return block;
}

// The factor is 16:9 divided by the render aspect, held between 1 and 4/3. For 1600x1000 it is
// 1.7778 / 1.6 = 1.1111; 1280x1024 would give 1.4222 and stops at 1.3333; 2560x1080 is wider than
// 16:9 and stays at 1.
TEST(NativeCameraAspectTest, FactorsByRenderSize) {
  struct Case {
    NativeAspectMode mode;
    std::int32_t width, height;
    float viewport_width, viewport_height;
    float factor;
  };
  // Computed in double and rounded once, because the factors are compared for exact equality.
  const float four_thirds = static_cast<float>((16.0 / 9.0) / (4.0 / 3.0));
  const Case cases[] = {
      {NativeAspectMode::kNative, 1920, 1080, 1920, 1080, 1.0f},
      {NativeAspectMode::kNative, 2560, 1080, 2560, 1080, 1.0f},
      {NativeAspectMode::kNative, 1280, 960, 1280, 960, four_thirds},
      {NativeAspectMode::kNative, 1280, 1024, 1280, 1024, four_thirds},  // narrower than 4:3 still 4/3
      {NativeAspectMode::kNative, 1600, 1000, 1600, 1000, static_cast<float>((16.0 / 9.0) / 1.6)},
      {NativeAspectMode::kNative, 1280, 960, 1920, 1080, 1.0f},  // the guest's viewport is not the render size
      {NativeAspectMode::kNative, 0, 0, 0, 0, 1.0f},
      {NativeAspectMode::kNative, 1280, 960, 1280, 0, 1.0f},
      {NativeAspectMode::kStretch, 1280, 960, 1280, 960, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativeAspectFactor(c.mode, c.width, c.height, c.viewport_width, c.viewport_height), c.factor)
        << c.width << "x" << c.height;
  }
}

TEST(NativeCameraAspectTest, WideningKeepsItsLimits) {
  const float k = 4.0f / 3.0f;
  // The tangent of the half angle is scaled, not the angle: tan(0.5) = 0.5463 becomes 0.7284,
  // which gives about 1.259 radians.
  EXPECT_EQ(WidenNativeFieldOfView(k, 1.0f), static_cast<float>(2.0 * std::atan(std::tan(0.5) * k)));
  // Widening stops at 3.0, but a factor of 1 leaves even 3.1 alone. A negative or NaN angle and an
  // infinite factor give the angle back as it came.
  EXPECT_EQ(WidenNativeFieldOfView(k, 3.1f), 3.0f);
  EXPECT_EQ(WidenNativeFieldOfView(1.0f, 3.1f), 3.1f);
  EXPECT_EQ(WidenNativeFieldOfView(k, -1.0f), -1.0f);
  EXPECT_TRUE(std::isnan(WidenNativeFieldOfView(k, std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(WidenNativeFieldOfView(std::numeric_limits<float>::infinity(), 1.0f), 1.0f);
}

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// A camera at x turned about y by `yaw` degrees.
NativeCameraPose Pose(float x, double yaw = 0, float fov = 1.0f) {
  NativeCameraPose pose = Camera(x, fov);
  const auto c = static_cast<float>(std::cos(yaw * kDegree));
  const auto s = static_cast<float>(std::sin(yaw * kDegree));
  const float m[12] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0};
  // Overwrites the first twelve floats, the rotation rows, and leaves the translation row that
  // Camera has set.
  std::memcpy(pose.matrix, m, sizeof(m));
  return pose;
}

// The yaw of a pose's rotation, in degrees.
double Yaw(const NativeCameraPose& pose) { return std::atan2(-pose.matrix[2], pose.matrix[0]) / kDegree; }

TEST(NativeCameraInterpolationTest, BlendsTheNextTickAndSnapsPastItsLimits) {
  struct Case {
    const char* title;
    NativeCameraPose next;
    std::uint64_t tick;
    bool blends;
    float x, fov;
    double yaw;
  };
  NativeCameraPose other_identity = Pose(2);
  other_identity.identity[0] = 8;
  // Pairs on either side of a limit: 49 units blend and 51 snap, 80 degrees blend and 100 snap.
  // The expected values are those for alpha 0.5. A turn of 350 degrees is 10 degrees the other
  // way, so it blends and its middle is -5, not 175.
  const Case cases[] = {
      {"moved 49", Pose(49), 11, true, 24.5f, 1.0f, 0},
      {"moved 51", Pose(51), 11, false, 51, 1.0f, 0},
      {"turned 80 degrees", Pose(0, 80), 11, true, 0, 1.0f, 40},
      {"turned 100 degrees", Pose(0, 100), 11, false, 0, 1.0f, 100},
      {"turned 350 degrees", Pose(0, 350), 11, true, 0, 1.0f, -5},
      {"field of view by 0.2", Pose(0, 0, 1.2f), 11, true, 0, 1.1f, 0},
      {"field of view by 0.3", Pose(0, 0, 1.3f), 11, false, 0, 1.3f, 0},
      {"a tick skipped", Pose(2), 12, false, 2, 1.0f, 0},
      {"an older tick", Pose(2), 9, false, 2, 1.0f, 0},
      {"another identity", other_identity, 11, false, 2, 1.0f, 0},
  };
  for (const Case& c : cases) {
    for (const float alpha : {0.0f, 0.5f, 1.0f}) {
      NativeCameraInterpolator interpolator;
      InterpolateNativeCamera(interpolator, Pose(0), 10, 0.5f);
      const NativeCameraPose out = InterpolateNativeCamera(interpolator, c.next, c.tick, alpha);
      // A snap still leaves the interpolator valid, unlike a refused pose.
      EXPECT_TRUE(interpolator.valid);
      // At alpha 1, or after a snap at any alpha, the new pose must come back bit for bit, without
      // rounding from the blend.
      if (!c.blends || alpha == 1.0f) {
        EXPECT_EQ(std::memcmp(&out, &c.next, sizeof(out)), 0) << c.title << " " << alpha;
      } else if (alpha == 0.0f) {
        const NativeCameraPose first = Pose(0);
        EXPECT_EQ(std::memcmp(&out, &first, sizeof(out)), 0) << c.title;
      } else {
        EXPECT_NEAR(out.matrix[12], c.x, 1e-5) << c.title;
        EXPECT_NEAR(out.angle, c.fov, 1e-6) << c.title;
        EXPECT_NEAR(Yaw(out), c.yaw, 1e-3) << c.title;
        EXPECT_EQ(std::memcmp(out.identity, c.next.identity, sizeof(out.identity)), 0) << c.title;
      }
    }
  }
}

TEST(NativeCameraInterpolationTest, AlphaIsClampedAndANonFiniteOneInvalidates) {
  NativeCameraInterpolator interpolator;
  InterpolateNativeCamera(interpolator, Pose(0), 10, 0.5f);
  // 1.7 counts as 1 and gives 4, -0.2 counts as 0 and gives 0. Repeating tick 11 with the same
  // pose blends the same pair again, so several frames can be drawn within one tick.
  EXPECT_EQ(InterpolateNativeCamera(interpolator, Pose(4), 11, 1.7f).matrix[12], 4.0f);
  EXPECT_EQ(InterpolateNativeCamera(interpolator, Pose(4), 11, -0.2f).matrix[12], 0.0f);
  EXPECT_EQ(InterpolateNativeCamera(interpolator, Pose(4), 11, 0.5f).matrix[12], 2.0f);  // the same tick again
  EXPECT_EQ(InterpolateNativeCamera(interpolator, Pose(4), 11, std::nanf("")).matrix[12], 4.0f);
  EXPECT_FALSE(interpolator.valid);
  // Invalid: the next call starts again from its pose.
  EXPECT_EQ(InterpolateNativeCamera(interpolator, Pose(6), 12, 0.5f).matrix[12], 6.0f);
  EXPECT_TRUE(interpolator.valid);
}

TEST(NativeCameraInterpolationTest, AnInvalidPoseIsReturnedUnchangedAndInvalidates) {
  // Three ways to be invalid: a rotation row that is not of unit length, an angle of 3.2, which is
  // more than pi, and a translation that is not finite.
  NativeCameraPose scaled = Pose(2);
  scaled.matrix[0] = 2.0f;
  NativeCameraPose wide = Pose(2, 0, 3.2f);
  NativeCameraPose infinite = Pose(2);
  infinite.matrix[13] = std::numeric_limits<float>::infinity();
  for (const NativeCameraPose& pose : {scaled, wide, infinite}) {
    NativeCameraInterpolator interpolator;
    InterpolateNativeCamera(interpolator, Pose(0), 10, 0.5f);
    const NativeCameraPose out = InterpolateNativeCamera(interpolator, pose, 11, 0.5f);
    EXPECT_EQ(std::memcmp(&out, &pose, sizeof(out)), 0);
    EXPECT_FALSE(interpolator.valid);
  }
}

TEST(NativeCameraInterpolationTest, AnotherPoseWithinTheSameTickStartsAgain) {
  for (const float alpha : {0.0f, 0.5f, 1.0f}) {
    NativeCameraInterpolator interpolator;
    InterpolateNativeCamera(interpolator, Pose(0), 10, 0.5f);
    InterpolateNativeCamera(interpolator, Pose(4), 11, 0.5f);
    // A different pose under tick 11 drops the pair 0 and 4. Both ends become 3, so alpha no
    // longer matters; blending from the old start would give 1.5 at one half.
    EXPECT_EQ(InterpolateNativeCamera(interpolator, Pose(3), 11, alpha).matrix[12], 3.0f) << alpha;
    EXPECT_EQ(interpolator.previous.matrix[12], 3.0f);
    EXPECT_EQ(interpolator.tick, 11u);
  }
}

// The blend of two transforms by `fraction` through a fresh interpolator
// (the first at tick 0, the second at tick 1).
NativeCameraPose BlendRigidTransforms(const NativeCameraPose& first, const NativeCameraPose& second, float fraction) {
  NativeCameraInterpolator interpolator;
  InterpolateNativeCamera(interpolator, first, 0, 1.0f);
  return InterpolateNativeCamera(interpolator, second, 1, fraction);
}

TEST(NativeCameraInterpolationTest, TwoTransformsBlendThroughAFreshInterpolator) {
  // A quarter of the way gives 10 * 0.25 = 2.5 units and 60 * 0.25 = 15 degrees. The move of 60
  // units is past the limit, so it snaps to 60 instead of giving 15.
  EXPECT_NEAR(BlendRigidTransforms(Pose(0), Pose(10, 60), 0.25f).matrix[12], 2.5f, 1e-5);
  EXPECT_NEAR(Yaw(BlendRigidTransforms(Pose(0), Pose(10, 60), 0.25f)), 15.0, 1e-3);
  EXPECT_EQ(BlendRigidTransforms(Pose(0), Pose(60), 0.25f).matrix[12], 60.0f);
}

}  // namespace
}  // namespace qel::native

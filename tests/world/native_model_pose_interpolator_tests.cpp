/*
 * Checks when NativeModelPoseInterpolator blends a model's last two poses and when it hands back
 * the latest one unchanged. The interpolator remembers earlier poses by tick, so the order of the
 * Run calls within a test matters. A blend needs consecutive ticks, an unchanged bone count and
 * usable bones; otherwise the raw pose must come out bit for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "native_graphics/world/native_model_pose_interpolator.h"

namespace qel::native::test {
namespace {

// A rotation about y by `angle` with the translation (x, 0, 0).
NativePoseMatrix Bone(float angle, float x) {
  const float c = std::cos(angle), s = std::sin(angle);
  // The translation sits in elements 12 to 14, so the tests read x from element 12.
  return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, 0, 0, 1};
}

std::vector<NativePoseMatrix> Pose(float angle, float x, std::size_t bones = 2) {
  return std::vector<NativePoseMatrix>(bones, Bone(angle, x));
}

// Compares bytes, so a NaN bone equals its own copy, which == would deny.
bool Same(const NativePoseMatrix& a, const NativePoseMatrix& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class PoseInterpolatorTest : public ::testing::Test {
 protected:
  NativeModelPoseInterpolator interpolator;
  std::vector<NativePoseMatrix> out;

  void Run(const std::vector<NativePoseMatrix>& pose, std::uint64_t tick, float fraction = 0.5f) {
    interpolator.Interpolate(pose, tick, fraction, out);
    // A fatal failure here leaves only Run, and the test itself goes on.
    ASSERT_EQ(out.size(), pose.size());
  }
  bool Raw(const std::vector<NativePoseMatrix>& pose) const {
    for (std::size_t i = 0; i < pose.size(); ++i) {
      if (!Same(out[i], pose[i])) return false;
    }
    return true;
  }
};

TEST_F(PoseInterpolatorTest, ANewTickBlendsAndARepeatedUnchangedTickBlendsTheSamePair) {
  const auto a = Pose(0.0f, 0.0f);
  const auto b = Pose(0.2f, 0.2f);
  Run(a, 1);
  EXPECT_TRUE(Raw(a));
  Run(b, 2);
  EXPECT_FALSE(Raw(b));
  // Halfway between the two poses, x must lie strictly between 0 and 0.2.
  EXPECT_GT(out[0][12], 0.0f);
  EXPECT_LT(out[0][12], 0.2f);
  const std::vector<NativePoseMatrix> blended = out;
  Run(b, 2);
  EXPECT_FALSE(interpolator.changedWithinTick());
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_TRUE(Same(out[i], blended[i])) << i;
  // The whole way is the latest pose's translation.
  Run(b, 2, 1.0f);
  EXPECT_FLOAT_EQ(out[1][12], 0.2f);
}

TEST_F(PoseInterpolatorTest, AChangeWithinATickGoesRawUntilTheBoneCountChanges) {
  Run(Pose(0.0f, 0.0f), 1);
  Run(Pose(0.1f, 0.1f), 2);
  // Tick 2 again, but with another pose, so there is no single pose for that tick to blend
  // towards.
  Run(Pose(0.2f, 0.2f), 2);
  EXPECT_TRUE(interpolator.changedWithinTick());
  EXPECT_TRUE(Raw(Pose(0.2f, 0.2f)));
  // The raw output persists: tick 3 follows tick 2 and would otherwise blend.
  Run(Pose(0.3f, 0.3f), 3);
  EXPECT_TRUE(Raw(Pose(0.3f, 0.3f)));
  // Three bones: fresh states, interpolation again from the next tick.
  Run(Pose(0.3f, 0.3f, 3), 4);
  EXPECT_FALSE(interpolator.changedWithinTick());
  EXPECT_TRUE(Raw(Pose(0.3f, 0.3f, 3)));
  Run(Pose(0.4f, 0.4f, 3), 5);
  EXPECT_FALSE(Raw(Pose(0.4f, 0.4f, 3)));
}

TEST_F(PoseInterpolatorTest, RestartsShowTheRawPose) {
  struct Case {
    const char* name;
    std::uint64_t second_tick;
    std::vector<NativePoseMatrix> second;
    // The bones shown raw; the others blend.
    std::vector<std::size_t> raw;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto zero_scale = Pose(0.1f, 0.1f);
  // Elements 4 to 6 are the second row of bone 1, one axis of its rotation.
  for (float& v : std::span(zero_scale[1].data() + 4, 3)) v = 0.0f;
  auto not_finite = Pose(0.1f, 0.1f);
  not_finite[0][0] = nan;
  auto tiny = Pose(0.1f, 0.1f);
  // The first row has length 1 before this, so it ends up near 1e-7, below the limit of 1e-6.
  for (float& v : std::span(tiny[0].data(), 3)) v *= 1e-7f;
  const Case cases[] = {
      {"a skipped tick", 3, Pose(0.1f, 0.1f), {0, 1}},
      {"a tick behind", 0, Pose(0.1f, 0.1f), {0, 1}},
      {"a jump", 2, Pose(3.0f, 500.0f), {0, 1}},
      {"a bone scaled to zero along one axis", 2, zero_scale, {1}},
      {"a NaN bone", 2, not_finite, {0}},
      {"a row shorter than 0.000001", 2, tiny, {0}},
  };
  for (const Case& c : cases) {
    NativeModelPoseInterpolator fresh;
    fresh.Interpolate(Pose(0.0f, 0.0f), 1, 0.5f, out);
    fresh.Interpolate(c.second, c.second_tick, 0.5f, out);
    for (std::size_t i = 0; i < c.second.size(); ++i) {
      const bool raw = std::find(c.raw.begin(), c.raw.end(), i) != c.raw.end();
      // Works in both directions: listed bones must match the new pose exactly and the others must
      // differ from it, so one bad bone does not stop its neighbour from blending.
      EXPECT_EQ(Same(out[i], c.second[i]), raw) << c.name << " bone " << i;
    }
  }
}

TEST_F(PoseInterpolatorTest, AnEmptyPoseGivesNothing) {
  Run({}, 1);
  // The same tick with another empty pose must count as unchanged.
  Run({}, 1);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(interpolator.changedWithinTick());
}

}  // namespace
}  // namespace qel::native::test

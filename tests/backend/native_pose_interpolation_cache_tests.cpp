/*
 * Builds small poses by hand, sends them through the pose interpolation cache and checks both the
 * matrices that come back and the counters that tell how they were made. Poses are shared pointers
 * to bone lists, and a blend needs a current pose, a history holding the previous one, and
 * settings whose key matches the history. Caches are local to a test or a case, so counts start
 * from zero. The reuse switches live outside the cache, so the test that sets them restores them
 * through a guard object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "native_graphics/world/native_pose_interpolation_cache.h"
#include "native_graphics/backend/native_reuse_switch.h"

namespace qel::native {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDegree = 3.14159265358979f / 180.0f;

// Rotation about z by `degrees`, rows scaled by `scale`, then translated.
NativePoseMatrix Bone(float degrees, float tx = 0, float ty = 0, float tz = 0, float scale = 1) {
  // Vectors are rows here: the translation sits in elements 12 to 14, and a turn by 90 degrees
  // makes the first row (0, 1, 0).
  const float c = std::cos(degrees * kDegree), s = std::sin(degrees * kDegree);
  return {{c * scale, s * scale, 0, 0, -s * scale, c * scale, 0, 0, 0, 0, scale, 0, tx, ty, tz, 1}};
}

NativePose Pose(std::vector<NativePoseMatrix> bones) {
  // Each call allocates its own list, so poses with equal bones are still distinct objects.
  return std::make_shared<const std::vector<NativePoseMatrix>>(std::move(bones));
}

constexpr std::uint64_t kKey = 77;

// The key is the one the histories below carry, so a case that should not blend has to break a
// condition itself.
NativePoseInterpolationSettings Settings(float alpha) { return {kKey, alpha, kNativePoseInterpolationOn}; }

void ExpectNear(const NativePoseMatrix& actual, const NativePoseMatrix& expected, const char* what) {
  // The tolerance is absolute. Near 60 neighbouring floats lie about 3.8e-6 apart, so a
  // translation of that size has to match exactly.
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(actual.m[k], expected.m[k], 2e-6f) << what << " [" << k << "]";
}

// Compares bytes, not float values: 0 and -0 differ, and a NaN equals itself if its bits agree.
bool SameBits(const NativePoseMatrix& a, const NativePoseMatrix& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Restores both reuse switches whatever a test does.
class ReuseSwitches {
 public:
  ~ReuseSwitches() {
    SetNativeGlobalReuseOff(false);
    SetNativeThreadReuseOff(false);
  }
};

TEST(NativePoseInterpolationCacheTest, ReturnsTheCurrentMatrixUnchangedWhenTheBlendDoesNotApply) {
  const NativePose previous = Pose({Bone(0), Bone(10, 1, 2, 3)});
  const NativePose current = Pose({Bone(5), Bone(20, 2, 2, 3)});
  const NativePose shorter = Pose({Bone(0)});
  struct Case {
    const char* name;
    NativePoseHistory history;
    NativePoseInterpolationSettings settings;
  };
  // Each case breaks one condition for blending and keeps the others. Minus infinity is refused
  // here, while a finite negative alpha is clamped and blended in the next test.
  const Case cases[] = {
      {"alpha 1", {previous, kKey, 0}, Settings(1.0f)},
      {"alpha above 1", {previous, kKey, 0}, Settings(1.5f)},
      {"alpha NaN", {previous, kKey, 0}, Settings(kNaN)},
      {"alpha infinite", {previous, kKey, 0}, Settings(kInf)},
      {"alpha minus infinite", {previous, kKey, 0}, Settings(-kInf)},
      {"keys differ", {previous, kKey + 1, 0}, Settings(0.5f)},
      {"history reset", {previous, kKey, 1}, Settings(0.5f)},
      {"interpolation off", {previous, kKey, 0}, {kKey, 0.5f, 0x02}},
      {"no previous pose", {nullptr, kKey, 0}, Settings(0.5f)},
      {"previous pose one bone short", {shorter, kKey, 0}, Settings(0.5f)},
  };
  for (const Case& c : cases) {
    NativePoseInterpolationCache cache;
    const NativePoseMatrix out = cache.InterpolateBone(current, c.history, 1, c.settings);
    EXPECT_TRUE(SameBits(out, (*current)[1])) << c.name;
    const NativePoseInterpolationCounters& n = cache.counters();
    EXPECT_EQ(n.calls, 1u) << c.name;
    // Counts add up to 0 only if each is 0, so a refused request is counted as a call but builds
    // no plan and decomposes nothing.
    EXPECT_EQ(n.blends + n.blended_bones + n.plan_rebuilds + n.plan_reuses + n.decompositions, 0u) << c.name;
    EXPECT_EQ(cache.plan_count(), 0u) << c.name;
  }
}

TEST(NativePoseInterpolationCacheTest, BlendsTheBoneByAlpha) {
  struct Case {
    const char* name;
    NativePoseMatrix previous;
    NativePoseMatrix current;
    float alpha;
    NativePoseMatrix expected;
  };
  // In "everything at once" alpha 0.75 gives the angle -20 + 0.75 * 40 = 10, x = 0.75 * 40 = 30
  // and the scale 1 + 0.75 * 0.5 = 1.375. The distance and rotation cases show that a bone which
  // moves or turns too far snaps to its current matrix instead of sliding there.
  const Case cases[] = {
      {"translation halfway", Bone(0, 0, 0, 0), Bone(0, 10, -4, 2), 0.5f, Bone(0, 5, -2, 1)},
      {"rotation spherically", Bone(0), Bone(40), 0.25f, Bone(10)},
      {"small rotation linearly", Bone(0), Bone(1), 0.5f, Bone(0.5f)},
      {"scale only", Bone(30, 1, 1, 1, 1), Bone(30, 1, 1, 1, 2), 0.5f, Bone(30, 1, 1, 1, 1.5f)},
      {"everything at once", Bone(-20, 0, 0, 0, 1), Bone(20, 40, 0, 0, 1.5f), 0.75f, Bone(10, 30, 0, 0, 1.375f)},
      {"alpha 0 gives the previous matrix", Bone(0, 3), Bone(40, 9), 0.0f, Bone(0, 3)},
      {"negative alpha clamps to the previous", Bone(0, 3), Bone(40, 9), -0.5f, Bone(0, 3)},
      {"60 units apart: current", Bone(0, 0), Bone(0, 60), 0.5f, Bone(0, 60)},
      {"rotation beyond 90 degrees: current", Bone(0), Bone(100), 0.5f, Bone(100)},
      {"identical transforms: current", Bone(25, 1, 2, 3), Bone(25, 1, 2, 3), 0.5f, Bone(25, 1, 2, 3)},
      {"reflected previous: current", {{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, Bone(5), 0.5f, Bone(5)},
  };
  for (const Case& c : cases) {
    NativePoseInterpolationCache cache;
    // Bone 0 is turned by 90 degrees, a result no case expects, so a blend taken from the wrong
    // index shows.
    const NativePose previous = Pose({Bone(90), c.previous});
    const NativePose current = Pose({Bone(90), c.current});
    const NativePoseMatrix out = cache.InterpolateBone(current, {previous, kKey, 0}, 1, Settings(c.alpha));
    ExpectNear(out, c.expected, c.name);
    // Cases that end in the current matrix count as blends too, unlike the refusals in the test
    // above, which leave these counters at 0.
    EXPECT_EQ(cache.counters().blends, 1u) << c.name;
    EXPECT_EQ(cache.counters().blended_bones, 1u) << c.name;
    EXPECT_EQ(cache.counters().plan_rebuilds, 1u) << c.name;
  }
}

TEST(NativePoseInterpolationCacheTest, PlansAreBuiltOncePerPairUnlessReuseIsSwitchedOff) {
  struct Case {
    const char* name;
    bool global_off;
    bool thread_off;
    std::uint64_t rebuilds;
    std::uint64_t reuses;
    std::uint64_t decompositions;
  };
  // With reuse on, the first bone builds the plans for the whole pair and decomposes both poses,
  // and the other two bones reuse them: 1 rebuild, 2 reuses, 2 decompositions. With either switch
  // set, each of the 3 requests starts over, which makes 3 * 2 = 6 decompositions.
  const Case cases[] = {
      {"reuse on", false, false, 1, 2, 2},
      {"global switch off", true, false, 3, 0, 6},
      {"thread flag off", false, true, 3, 0, 6},
  };
  for (const Case& c : cases) {
    // Declared before the switches are set, so they are reset at the end of each case, even if a
    // call throws.
    ReuseSwitches restore;
    SetNativeGlobalReuseOff(c.global_off);
    SetNativeThreadReuseOff(c.thread_off);
    NativePoseInterpolationCache cache;
    const NativePose previous = Pose({Bone(0), Bone(10), Bone(20)});
    const NativePose current = Pose({Bone(10, 1), Bone(20, 1), Bone(30, 1)});
    for (std::size_t bone = 0; bone < 3; ++bone) {
      const NativePoseMatrix out = cache.InterpolateBone(current, {previous, kKey, 0}, bone, Settings(0.5f));
      // Halfway between 10 * bone and 10 * bone + 10 degrees: bone 2 blends 20 and 30 to 25, with
      // x at 0.5. The result must not depend on the switches.
      ExpectNear(out, Bone(5.0f + 10.0f * bone, 0.5f), c.name);
    }
    EXPECT_EQ(cache.counters().plan_rebuilds, c.rebuilds) << c.name;
    EXPECT_EQ(cache.counters().plan_reuses, c.reuses) << c.name;
    EXPECT_EQ(cache.counters().decompositions, c.decompositions) << c.name;
    EXPECT_EQ(cache.counters().blended_bones, 3u) << c.name;
  }
}

// Plans are held per current pose and are good for one previous pose only. Asking with another
// previous pose replaces the entry, so two rebuilds leave a plan count of 1; stale plans would
// give x = 5 again instead of (20 + 10) / 2 = 15.
TEST(NativePoseInterpolationCacheTest, ANewPreviousPoseRebuildsThePlansOfTheSameCurrentPose) {
  NativePoseInterpolationCache cache;
  const NativePose current = Pose({Bone(0, 10)});
  const NativePose first = Pose({Bone(0, 0)});
  const NativePose second = Pose({Bone(0, 20)});
  ExpectNear(cache.InterpolateBone(current, {first, kKey, 0}, 0, Settings(0.5f)), Bone(0, 5), "first");
  ExpectNear(cache.InterpolateBone(current, {second, kKey, 0}, 0, Settings(0.5f)), Bone(0, 15), "second");
  EXPECT_EQ(cache.counters().plan_rebuilds, 2u);
  EXPECT_EQ(cache.counters().plan_reuses, 0u);
  EXPECT_EQ(cache.plan_count(), 1u);
  EXPECT_EQ(cache.BonePlans(current, second).previous, second);
}

TEST(NativePoseInterpolationCacheTest, ABoneIndexBeyondThePoseIsOutOfRange) {
  NativePoseInterpolationCache cache;
  const NativePose current = Pose({Bone(0), Bone(1)});
  struct Case {
    const char* name;
    NativePose pose;
    std::size_t bone;
  };
  // A null current pose acts like one without bones, so even bone 0 raises the same error.
  const Case cases[] = {{"one past the end", current, 2}, {"far past", current, 1000}, {"null pose", nullptr, 0}};
  for (const Case& c : cases) {
    try {
      cache.InterpolateBone(c.pose, {current, kKey, 0}, c.bone, Settings(0.5f));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "invalid vector subscript") << c.name;
    }
  }
}

TEST(NativePoseInterpolationCacheTest, DecomposesOnlyRigidBoneMatrices) {
  struct Case {
    const char* name;
    NativePoseMatrix matrix;
    std::uint8_t valid;
    float scale[3];
  };
  // Scales are row lengths and are reported for refused matrices too: the sheared row (0.01, 1, 0)
  // has length sqrt(1.0001), about 1.00005. After a collapsed row the remaining scales stay 0,
  // although the third row there has length 1. A reflection keeps positive scales, so only the
  // valid flag reveals it.
  const Case cases[] = {
      {"rotation and translation", Bone(30, 5, 6, 7), 1, {1, 1, 1}},
      {"uniform scale", Bone(30, 0, 0, 0, 2), 1, {2, 2, 2}},
      {"axis scales", {{3, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}}, 1, {3, 0.5f, 4}},
      {"reflection", {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}}, 0, {1, 1, 1}},
      {"shear", {{1, 0, 0, 0, 0.01f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, 0, {1, 1.00005f, 1}},
      {"last column not (0, 0, 0, 1)", {{1, 0, 0, 0.01f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, 0, {1, 1, 1}},
      {"collapsed row", {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}, 0, {1, 0, 0}},
      {"NaN translation", {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kNaN, 0, 0, 1}}, 0, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    const NativeDecomposedTransform d = DecomposeNativeBoneMatrix(c.matrix);
    EXPECT_EQ(d.valid, c.valid) << c.name;
    for (int row = 0; row < 3; ++row) EXPECT_NEAR(d.scale[row], c.scale[row], 1e-5f) << c.name << " row " << row;
    EXPECT_EQ(d.angle, 1.0f) << c.name;
  }
  const NativeDecomposedTransform d = DecomposeNativeBoneMatrix(Bone(60, 0, 0, 0, 2));
  // A turn by 60 degrees about z is the quaternion (0, 0, sin 30, cos 30), with w last. The input
  // has 2 * cos 60 = 1 in its first element, so the 0.5 expected below shows that the scale is
  // divided out of the matrix.
  const float s = std::sin(30 * kDegree), w = std::cos(30 * kDegree);
  EXPECT_NEAR(d.rotation[2], s, 1e-6f);
  EXPECT_NEAR(d.rotation[3], w, 1e-6f);
  EXPECT_NEAR(d.matrix[0], 0.5f, 1e-6f);
}

TEST(NativePoseInterpolationCacheTest, PruningRemovesEntriesTwoFramesOldAndRecyclesTheirLists) {
  NativePoseInterpolationCache cache;
  const NativePose previous = Pose({Bone(0), Bone(0)});
  const NativePose current = Pose({Bone(10), Bone(10)});
  // Building plans also decomposes both poses, so this call leaves three entries: one plan list
  // and two decompositions. After one frame they must survive the pruning, after two they go.
  cache.BonePlans(current, previous);
  cache.AdvanceFrame();
  EXPECT_EQ(cache.PruneStaleEntries(), 0u);
  EXPECT_EQ(cache.plan_count(), 1u);
  cache.AdvanceFrame();
  EXPECT_EQ(cache.PruneStaleEntries(), 3u);
  EXPECT_EQ(cache.plan_count(), 0u);
  EXPECT_EQ(cache.decomposition_count(), 0u);
  EXPECT_EQ(cache.spare_plan_lists(), 1u);
  EXPECT_EQ(cache.spare_decomposition_lists(), 2u);
  // The next entry takes a spare list instead of allocating one.
  const NativePose other = Pose({Bone(5)});
  // The spare list last served two bones, so a size of 1 shows that it is fitted to the new pose.
  // The previous pose was pruned as well and is decomposed again, which uses up the second spare
  // decomposition list.
  EXPECT_EQ(cache.BonePlans(other, previous).plans.size(), 1u);
  EXPECT_EQ(cache.spare_plan_lists(), 0u);
  EXPECT_EQ(cache.spare_decomposition_lists(), 0u);
}

TEST(NativePoseInterpolationCacheTest, ThePoolOfSpareListsHoldsAtMost1024) {
  NativePoseInterpolationCache cache;
  std::vector<NativePose> poses;
  for (int i = 0; i < 1030; ++i) {
    // The vector keeps all poses alive, so no address is used twice and repeated angles still make
    // 1030 separate entries.
    poses.push_back(Pose({Bone(static_cast<float>(i % 80))}));
    cache.Decompose(poses.back());
  }
  cache.AdvanceFrame();
  cache.AdvanceFrame();
  EXPECT_EQ(cache.PruneStaleEntries(), 1030u);
  // All 1030 entries are removed, but only 1024 of their lists are kept; the other six are not
  // pooled.
  EXPECT_EQ(cache.spare_decomposition_lists(), NativePoseInterpolationCache::kMaxSpareLists);
}

TEST(NativePoseInterpolationCacheTest, APaletteBlendsEveryBoneOrHandsBackTheCurrentPose) {
  NativePoseInterpolationCache cache;
  const NativePose previous = Pose({Bone(0, 0), Bone(0, 0), Bone(0, 0)});
  const NativePose current = Pose({Bone(0, 8), Bone(0, 100), Bone(40)});
  const std::span<const NativePoseMatrix> blended =
      cache.InterpolatePalette(current, {previous, kKey, 0}, Settings(0.5f));
  ASSERT_EQ(blended.size(), 3u);
  ExpectNear(blended[0], Bone(0, 4), "bone 0");
  // The limit applies bone by bone: this one moved 100 units and snaps, while its neighbours still
  // blend.
  ExpectNear(blended[1], Bone(0, 100), "bone 1 moved too far");
  ExpectNear(blended[2], Bone(20), "bone 2");
  EXPECT_EQ(cache.counters().blended_bones, 3u);
  const std::span<const NativePoseMatrix> unblended =
      cache.InterpolatePalette(current, {previous, kKey, 0}, Settings(kNaN));
  // Without a blend the span points into the current pose itself, so it is valid only as long as
  // that pose lives.
  EXPECT_EQ(unblended.data(), current->data());
}

}  // namespace
}  // namespace qel::native

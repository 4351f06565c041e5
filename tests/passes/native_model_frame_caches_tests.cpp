/*
 * Checks the per-frame caches behind pose interpolation. DecomposeNativePose splits a pose's bones
 * into rotation and scales, BlendNativePose plans and mixes a previous and a current pose, and
 * PruneStaleFrameCacheEntries drops entries by age and recycles their buffers. They all work on
 * one NativeFullFrameModelsState, which holds the entries, the output palette, the counters and
 * the frame number, so most tests read their answer from that state as well as from the returned
 * bones.
 */
#include "native_graphics/passes/native_model_frame_caches.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qel::native {
namespace {

constexpr float kPi = 3.14159265358979f;

// A rotation about z by `degrees` (row vectors), scaled, at a translation.
NativePoseMatrix Bone(float degrees, float tx = 0, float ty = 0, float tz = 0, float scale = 1) {
  const float a = degrees * kPi / 180.0f;
  const float c = std::cos(a) * scale, s = std::sin(a) * scale;
  // Row i starts at element 4 * i and the translation sits in elements 12 to 14. The scale is
  // multiplied into all three axis rows, so each has the length `scale`; the tests below spoil
  // single elements by these indices.
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, scale, 0, tx, ty, tz, 1};
}

// The list is shared and const, so a cache may hold on to it after the call that brought it in.
NativePoseListPtr Pose(std::vector<NativePoseMatrix> bones) {
  return std::make_shared<const NativePoseList>(std::move(bones));
}

// A blend needs the 7 here to equal the 7 in Previous, and the flag to be true.
NativeFrameInterpolationBlock At(float u) { return {7, u, true}; }
NativePreviousPose Previous(const NativePoseListPtr& pose) { return {pose, 7, 0}; }

TEST(ModelFrameCachesTest, FactorsOfOneInfinityAndNaNGiveTheCurrentTransforms) {
  // NaN compares false with every number, so it would slip past a plain test for u >= 1 and needs
  // a case of its own.
  for (const float u : {1.0f, 2.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    NativeFullFrameModelsState state;
    const NativePoseListPtr before = Pose({Bone(0)});
    const NativePoseListPtr now = Pose({Bone(60)});
    const std::span<const NativePoseMatrix> out = BlendNativePose(state, now, Previous(before), At(u));
    // The span points into the current pose itself: nothing is copied, and the caller's pose must
    // stay alive while the span is read.
    EXPECT_EQ(out.data(), now->data()) << u;
    EXPECT_EQ(state.counters.blends, 0u);
  }
}

TEST(ModelFrameCachesTest, AFactorOfZeroCopiesEveryCurrentTransform) {
  NativeFullFrameModelsState state;
  const NativePoseListPtr before = Pose({Bone(0), Bone(10, 1, 2, 3)});
  const NativePoseListPtr now = Pose({Bone(60), Bone(20, 1, 2, 4)});
  // Zero and below do not give the previous pose. They give the current one, but by way of the
  // state's palette and counted as a blend, unlike factors of one and more.
  for (const float u : {0.0f, -3.0f}) {
    const std::span<const NativePoseMatrix> out = BlendNativePose(state, now, Previous(before), At(u));
    ASSERT_EQ(out.size(), 2u);
    // The output lives in the state, so the next blend on the same state writes over it.
    EXPECT_EQ(out.data(), state.blended_palette.data());
    EXPECT_EQ(out[0], (*now)[0]);
    EXPECT_EQ(out[1], (*now)[1]);
  }
  EXPECT_EQ(state.counters.blends, 2u);
  // The plan depends on the pair of poses and not on the factor: u = 0 builds it and u = -3 finds
  // it again.
  EXPECT_EQ(state.counters.plan_rebuilds, 1u);
  EXPECT_EQ(state.counters.plan_reuses, 1u);
}

TEST(ModelFrameCachesTest, ABlendNeedsAMatchingPreviousPose) {
  NativeFullFrameModelsState state;
  const NativePoseListPtr now = Pose({Bone(60)});
  const NativePoseListPtr before = Pose({Bone(0)});
  const NativePoseListPtr two = Pose({Bone(0), Bone(0)});
  // Each call breaks one condition: no current pose, bone counts of 1 and 2, 8 against 7, a last
  // field of 1 in place of 0, and the flag off. Without a current pose the result is empty;
  // otherwise it is the current pose uncopied.
  EXPECT_TRUE(BlendNativePose(state, nullptr, Previous(before), At(0.5f)).empty());
  EXPECT_EQ(BlendNativePose(state, now, Previous(two), At(0.5f)).data(), now->data());
  EXPECT_EQ(BlendNativePose(state, now, {before, 8, 0}, At(0.5f)).data(), now->data());
  EXPECT_EQ(BlendNativePose(state, now, {before, 7, 1}, At(0.5f)).data(), now->data());
  EXPECT_EQ(BlendNativePose(state, now, Previous(before), {7, 0.5f, false}).data(), now->data());
  // Calls are counted on entry, even those that come to no blend.
  EXPECT_EQ(state.counters.blend_calls, 5u);
  EXPECT_EQ(state.counters.blends, 0u);
}

TEST(ModelFrameCachesTest, HalfWayBetweenTwoTurnsIsTheMiddleTurn) {
  NativeFullFrameModelsState state;
  const NativePoseListPtr before = Pose({Bone(0, 0, 0, 0, 1)});
  const NativePoseListPtr now = Pose({Bone(60, 10, 20, 30, 3)});
  const std::span<const NativePoseMatrix> out = BlendNativePose(state, now, Previous(before), At(0.5f));
  ASSERT_EQ(out.size(), 1u);
  // Turn, translation and scale are mixed apart: 0 and 60 degrees give 30, scales 1 and 3 give 2.
  // Averaging the matrices would give a first row of (1.25, 1.30) in place of (1.73, 1.00).
  const NativePoseMatrix expected = Bone(30, 5, 10, 15, 2);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[0][i], expected[i], 1e-5f) << i;
  // The quaternions of turns 60 degrees apart have a dot of cos 30 = 0.866, below 0.9995, so the
  // spherical path is taken.
  EXPECT_EQ(state.plans.begin()->second.plans[0].slerp, 1);
}

TEST(ModelFrameCachesTest, BonesThatJumpOrTurnTooFarTakeTheCurrentTransform) {
  struct Case {
    NativePoseMatrix before, now;
    bool blended;
  };
  // The dot of two unit quaternions is the cosine of half the angle between them: 100 degrees
  // gives 0.643 and 80 gives 0.766, and the limit lies between. The distance limit of 2500 still
  // blends.
  const Case cases[] = {
      {Bone(0), Bone(0, 50, 0, 1), false},  // squared distance 2501
      {Bone(0), Bone(0, 50, 0, 0), true},   // 2500 exactly
      {Bone(0), Bone(100), false},          // |dot| cos 50 degrees
      {Bone(0), Bone(80), true},            // cos 40 degrees
  };
  for (const Case& c : cases) {
    NativeFullFrameModelsState state;
    const NativePoseListPtr now = Pose({c.now});
    const std::span<const NativePoseMatrix> out = BlendNativePose(state, now, Previous(Pose({c.before})), At(0.5f));
    ASSERT_EQ(out.size(), 1u);
    // At u = 0.5 a blend of any of these pairs differs from the current transform, so inequality
    // is enough to tell that one took place.
    EXPECT_EQ(out[0] != c.now, c.blended);
    EXPECT_EQ(state.plans.begin()->second.plans[0].blendable, c.blended ? 1 : 0);
  }
}

TEST(ModelFrameCachesTest, NearlyEqualTurnsAreInterpolatedLinearly) {
  NativeFullFrameModelsState state;
  // 2 degrees apart: |dot| = cos 1 degree, above 0.9995.
  const NativePoseListPtr now = Pose({Bone(2)});
  const std::span<const NativePoseMatrix> out = BlendNativePose(state, now, Previous(Pose({Bone(0)})), At(0.5f));
  const NativeBonePlan& plan = state.plans.begin()->second.plans[0];
  EXPECT_EQ(plan.slerp, 0);
  EXPECT_EQ(plan.angle, 0.0f);
  EXPECT_EQ(plan.blendable, 1);
  // Half way, the sum of two unit quaternions lies along the middle turn, so the linear path also
  // arrives at 1 degree.
  EXPECT_NEAR(out[0][0], std::cos(1 * kPi / 180), 1e-5f);
  EXPECT_NEAR(out[0][1], std::sin(1 * kPi / 180), 1e-5f);
}

TEST(ModelFrameCachesTest, OnlyTheScaleChangingBlendsTheScalesAlone) {
  NativeFullFrameModelsState state;
  const NativePoseListPtr same = Pose({Bone(30, 1, 2, 3)});
  EXPECT_EQ(BlendNativePose(state, same, Previous(Pose({Bone(30, 1, 2, 3)})), At(0.5f))[0], (*same)[0]);
  // Nothing differs between the two poses, so the bone is planned as a plain copy of the current
  // transform.
  EXPECT_EQ(state.plans.begin()->second.plans[0].blendable, 0);

  // A fresh state, so that plans.begin() finds this pair's plan and not the one above.
  NativeFullFrameModelsState scaled;
  const NativePoseListPtr now = Pose({Bone(30, 1, 2, 3, 3)});
  const std::span<const NativePoseMatrix> out = BlendNativePose(scaled, now, Previous(Pose({Bone(30, 1, 2, 3, 1)})), At(0.5f));
  EXPECT_EQ(scaled.plans.begin()->second.plans[0].identical, 1);
  const NativePoseMatrix expected = Bone(30, 1, 2, 3, 2);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[0][i], expected[i], 1e-5f) << i;
}

TEST(ModelFrameCachesTest, ReflectionsShearsAndAFourthColumnAreInvalid) {
  NativePoseMatrix reflection = Bone(20);
  // Turning one axis round makes the determinant negative, which no rotation with positive scales
  // can produce.
  for (int c = 0; c < 3; ++c) reflection[8 + c] = -reflection[8 + c];
  NativePoseMatrix shear = Bone(0);
  shear[4] = 0.003f;  // r0 . r1 above 0.002
  NativePoseMatrix small_shear = Bone(0);
  small_shear[4] = 0.001f;
  NativePoseMatrix column = Bone(0);
  // Element 3 ends the first row, where an affine matrix with row vectors has 0. The limit lies
  // between 0.0009 and 0.0011.
  column[3] = 0.0011f;
  NativePoseMatrix near_column = Bone(0);
  near_column[3] = 0.0009f;
  NativePoseMatrix flat = Bone(0);
  // A row of length zero has no direction to normalise.
  flat[0] = flat[1] = flat[2] = 0;
  NativePoseMatrix infinite = Bone(0);
  infinite[13] = std::numeric_limits<float>::infinity();
  const struct {
    NativePoseMatrix m;
    bool valid;
  } cases[] = {{Bone(20), true},    {reflection, false}, {shear, false}, {small_shear, true},
               {column, false},     {near_column, true}, {flat, false},  {infinite, false},
               {Bone(20, 0, 0, 0, 4), true}};
  NativeFullFrameModelsState state;
  for (const auto& c : cases) {
    const NativePoseListPtr pose = Pose({c.m});
    const std::vector<NativeDecomposedBone>& bones = DecomposeNativePose(state, pose);
    ASSERT_EQ(bones.size(), 1u);
    EXPECT_EQ(bones[0].valid, c.valid ? 1 : 0);
    // This word stays 1 for invalid bones and for the bone scaled by 4; the real scales are in
    // axis_scales.
    EXPECT_EQ(bones[0].scale_word, 1.0f);
  }
  // The pose handed in is a temporary, yet the bones are read afterwards, which works because they
  // are kept in the state.
  const std::vector<NativeDecomposedBone>& scaled = DecomposeNativePose(state, Pose({Bone(20, 0, 0, 0, 4)}));
  EXPECT_NEAR(scaled[0].axis_scales[0], 4.0f, 1e-6f);
  EXPECT_NEAR(scaled[0].matrix[0], std::cos(20 * kPi / 180), 1e-6f);
}

TEST(ModelFrameCachesTest, ADecompositionIsReusedUnlessReuseIsOff) {
  NativeFullFrameModelsState state;
  const NativePoseListPtr pose = Pose(std::vector<NativePoseMatrix>(64, Bone(10)));
  DecomposeNativePose(state, pose);
  DecomposeNativePose(state, pose);
  // The counter goes up once for a pose, not once for each of its 64 bones.
  EXPECT_EQ(state.counters.decompositions, 1u);
  // The hook is asked on each call: the entry is already cached here and is still not used.
  state.reuse_off = [] { return true; };
  DecomposeNativePose(state, pose);
  EXPECT_EQ(state.counters.decompositions, 2u);
}

TEST(ModelFrameCachesTest, AnEntrySurvivesTheNextPruneAndGoesAtTheOneAfter) {
  NativeFullFrameModelsState state;
  state.frame = 5;
  const NativePoseListPtr pose = Pose({Bone(0)});
  DecomposeNativePose(state, pose);
  state.frame = 6;
  // Last used at frame 5, the entry is one frame old here and stays; at frame 7 it is two frames
  // old and goes. The return value is the number of entries removed.
  EXPECT_EQ(PruneStaleFrameCacheEntries(state.decompositions, state), 0u);
  EXPECT_EQ(state.decompositions.size(), 1u);
  state.frame = 7;
  EXPECT_EQ(PruneStaleFrameCacheEntries(state.decompositions, state), 1u);
  EXPECT_TRUE(state.decompositions.empty());
  ASSERT_EQ(state.free_bones.size(), 1u);
  // The test's own handle is the last one, so the kept buffer does not keep the pose alive.
  EXPECT_EQ(pose.use_count(), 1);
  // The next entry takes the kept buffer.
  DecomposeNativePose(state, Pose({Bone(1)}));
  EXPECT_TRUE(state.free_bones.empty());
}

TEST(ModelFrameCachesTest, AFullFreeListFreesThePrunedBuffer) {
  for (const std::size_t kept : {std::size_t{1023}, std::size_t{1024}}) {
    NativeFullFrameModelsState state;
    // The buffers already on the list are empty, so one of size 3 at the back can only be the
    // pruned entry's. With 1023 kept it becomes number 1024; with 1024 kept it is freed and the
    // back stays empty.
    state.free_plans.resize(kept);
    NativeBlendPlanEntry entry;
    entry.plans.resize(3);
    entry.last_use = 0;
    state.plans.emplace(1, std::move(entry));
    state.frame = 2;
    EXPECT_EQ(PruneStaleFrameCacheEntries(state.plans, state), 1u);
    EXPECT_EQ(state.free_plans.size(), std::size_t{1024});
    EXPECT_EQ(state.free_plans.back().size(), kept == 1023 ? 3u : 0u);
  }
}

}  // namespace
}  // namespace qel::native

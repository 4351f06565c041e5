/*
 * Places spheres and boxes by hand in the fixture's fixed frustum and pins the code, stage and
 * containment the visibility classifier gives them. Inputs start from Cull(), so a test changes
 * just the fields it is about. A second entry point may try an entry's previous bounds when the
 * current ones are culled, and the last test checks how a registry entry's words become the cull
 * input.
 */
#include "native_graphics/passes/native_model_visibility.h"

#include <gtest/gtest.h>

#include <limits>

#include "passes/native_models_frame_fixture.h"

namespace qel::native {
namespace {

using namespace models_test;
using Code = NativeModelVisibilityCode;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// In the table below, stage is 0 when the entry is refused before any geometry, 1 when the sphere
// decides and 2 when the box does. Containment is 0 for a culled entry, 1 for wholly inside and 2
// for intersecting.
struct CullCase {
  const char* what;
  NativeModelCullInput input;
  Code code;
  std::uint32_t stage;
  std::uint32_t containment;
};

TEST(NativeModelVisibilityTest, VerdictsStagesAndContainment) {
  auto hidden = Cull(0, 0, 10, 1);
  hidden.hidden = true;
  // Mode 7 would be refused by itself, so expecting Hidden proves that the flag is tested first.
  hidden.sortMode = 7;
  auto mode3 = Cull(0, 0, 10, 1);
  mode3.sortMode = 3;
  auto far = Cull(0, 0, 10, 1);
  far.maxDistance = 9.0f;
  auto nan_centre = Cull(kNaN, kNaN, kNaN, 1);
  // Corners split between A and B, none inside both: a wide flat box right
  // at the eye's side planes.
  auto split = Cull(0, 0, 2, 0.1f, 0.0f);
  // Corners lie at x = ±3 with z from 1.9 to 2.1. Those at +3 are outside A (3 - 2.1 > 0) and
  // those at -3 outside B, yet no single plane rejects all eight, so the box must stay visible.
  split.bounds.axes = {{{3, 0, 0, 0}, {0, 0.1f, 0, 0}, {0, 0, 0.1f, 0}}};
  split.bounds.radius = 3.0f;
  // The sphere only straddles A, as 3.2 - 2 = 1.2 is below its radius of 2. The nearest box corner
  // still gives 3.1 - 2.1 = 1.0, so the box is culled.
  auto outside_box = Cull(3.2f, 0, 2, 2.0f, 0.1f);
  const CullCase cases[] = {
      {"well inside", Cull(0, 0, 10, 1), Code::Visible, 1, 1},
      {"hidden before mode", hidden, Code::Hidden, 0, 0},
      {"mode above 2", mode3, Code::UnsupportedMode, 0, 0},
      {"beyond its distance", far, Code::TooFar, 0, 0},
      {"wholly before near", Cull(0, 0, -5, 1), Code::OutsideSphere, 1, 0},
      {"wholly past far", Cull(0, 0, 102, 1), Code::OutsideSphere, 1, 0},
      {"touching near goes to the box", Cull(0, 0, 0.5f, 1, 0.8f), Code::Visible, 2, 2},
      {"straddling far", Cull(0, 0, 99.5f, 1, 0.8f), Code::Visible, 2, 2},
      {"a NaN never culls", nan_centre, Code::Visible, 1, 1},
      {"split between A and B intersects", split, Code::Visible, 2, 2},
      {"box wholly outside A", outside_box, Code::OutsideBox, 2, 0},
  };
  const NativeModelCullCamera camera = Frustum();
  for (const CullCase& c : cases) {
    SCOPED_TRACE(c.what);
    const NativeModelVisibility v = ClassifyNativeModelEntry(c.input, camera);
    EXPECT_EQ(v.code, c.code);
    EXPECT_EQ(v.stage, c.stage);
    EXPECT_EQ(v.containment, c.containment);
    EXPECT_EQ(v.interpolated, 0);
  }
}

TEST(NativeModelVisibilityTest, ASideValueOfRIsNotCulledAndMinusRDoesNotStraddle) {
  const NativeModelCullCamera camera = Frustum();
  // Plane A value = x - z. At z = 10: x = 11 gives value 1 = r.
  const NativeModelVisibility on_plane = ClassifyNativeModelEntry(Cull(11, 0, 10, 1, 0.1f), camera);
  EXPECT_EQ(on_plane.stage, 2u);
  // The small box is itself outside A (10.9 - 10.1 = 0.8), so the entry need not be visible; what
  // matters is that the sphere did not reject it.
  EXPECT_NE(on_plane.code, Code::OutsideSphere);
  EXPECT_EQ(ClassifyNativeModelEntry(Cull(11.5f, 0, 10, 1, 0.1f), camera).code, Code::OutsideSphere);
  // x = 9 gives value -1 = -r on A and -19 on B: nothing straddles.
  const NativeModelVisibility inside = ClassifyNativeModelEntry(Cull(9, 0, 10, 1), camera);
  EXPECT_EQ(inside.stage, 1u);
  EXPECT_EQ(inside.containment, 1u);
  EXPECT_FLOAT_EQ(inside.distance, 10.0f);
}

struct RetryCase {
  const char* what;
  bool hidden;
  std::uint64_t previous_tick;
  float fraction;
  std::uint8_t enabled;
  bool retried;
};

TEST(NativeModelVisibilityTest, ThePreviousBoundsRetryOnlyForCodesThreeToFiveFiniteFractionsBelowOneOneTick) {
  const RetryCase cases[] = {
      {"taken", false, 7, 0.5f, 1, true},
      {"negative finite fraction", false, 7, -0.25f, 1, true},
      {"fraction one", false, 7, 1.0f, 1, false},
      {"infinite fraction", false, 7, kInf, 1, false},
      {"NaN fraction", false, 7, kNaN, 1, false},
      {"another tick", false, 6, 0.5f, 1, false},
      {"interpolation off", false, 7, 0.5f, 0, false},
      {"hidden", true, 7, 0.5f, 1, false},
  };
  const NativeModelCullCamera camera = Frustum();
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The current sphere lies behind the near plane and the previous one at z = 10 is plainly
    // visible, so Visible can only come from the retry. The frame's tick is 7, which previousTick
    // must equal.
    NativeModelCullInput input = Cull(0, 0, -20, 1);
    input.hidden = c.hidden;
    input.hasPrevious = 1;
    input.previousTick = c.previous_tick;
    input.previousBounds = Cull(0, 0, 10, 1).bounds;
    const NativeModelVisibility v = ClassifyNativeModelEntryWithPrevious(input, camera, {7, c.fraction, c.enabled});
    EXPECT_EQ(v.code == Code::Visible, c.retried);
    EXPECT_EQ(v.interpolated, c.retried ? 1 : 0);
    if (!c.hidden) {
      EXPECT_FLOAT_EQ(v.viewPosition[2], -20.0f);  // the current bounds' position
    }
  }
}

TEST(NativeModelVisibilityTest, TheEntryReaderWordsGiveTheBoundsDistanceModeAndPreviousBox) {
  auto entry = Entry(0x40, 1, 2, 3, 2);
  entry->guest_flag_64 = true;
  // The previous transform repeats the current one, so only its radius word, 4 against 1, tells
  // the two boxes apart.
  entry->previous_transform = {true, 9, entry->transform, Bits(4.0f)};
  const NativeModelCullInput in = ReadNativeModelCullInput(*entry);
  EXPECT_EQ(in.bounds.centre[2], 3.0f);
  EXPECT_EQ(in.bounds.axes[1][1], 0.5f);
  EXPECT_EQ(in.bounds.radius, 1.0f);
  EXPECT_EQ(in.maxDistance, 1000.0f);
  EXPECT_EQ(in.sortMode, 2u);
  EXPECT_TRUE(in.hidden);
  EXPECT_EQ(in.hasPrevious, 1);
  EXPECT_EQ(in.previousTick, 9u);
  EXPECT_EQ(in.previousBounds.radius, 4.0f);
}

}  // namespace
}  // namespace qel::native

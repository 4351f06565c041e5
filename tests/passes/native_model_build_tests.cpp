/*
 * Builds model frames from hand-made entries and checks what NativeFullFrameModels keeps from one
 * build to the next. Each test makes one models object and one FakeSources, then calls the Build
 * helper one or more times: the entries go into a snapshot, the fake answers for programs,
 * geometry and captures, and the result carries item states, counters and declines. Memos, item
 * states and running constants live in the models object, so the order of the builds in a test is
 * part of what it checks.
 */
#include "native_graphics/passes/native_full_frame_models.h"

#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/scene/native_scene_snapshot.h"
#include "passes/native_model_recording_fixture.h"
#include "passes/native_models_frame_fixture.h"

namespace qel::native {
namespace {

using namespace models_test;
using Entries = std::vector<std::shared_ptr<NativeRenderEntry>>;

// Programs for every slot, geometry for every draw, counted; the slots and
// sort words listed fail as asked.
struct FakeSources {
  // Read through a lambda when a build asks for it, so a change between two builds tells the
  // models that their sources are new. UINT64_MAX stands for having no generation.
  std::uint64_t generation = 1;
  std::uint32_t no_geometry_word = 0xFFFFFFFF;
  std::uint32_t throwing_slot = 0xFFFFFFFF;
  int programs = 0, geometries = 0;
  // Declared ahead of program and geometry: members are initialised in declaration order, and both
  // of those call into world.
  RecordingWorld world;
  std::shared_ptr<const NativeSceneGroupMaterial> program = world.Program();
  std::shared_ptr<const NativeRetainedDraw> geometry = world.Geometry();

  // The callables hold this, so the fake has to outlive the sources made here.
  NativeFullFrameModelSources Make() {
    NativeFullFrameModelSources s;
    s.group_material = [this](std::uint32_t slot) {
      ++programs;
      if (slot == throwing_slot) throw std::runtime_error("provider failed");
      return program;
    };
    s.retained_draw = [this](const NativeModelBatchLayout& draw, std::uint32_t) {
      ++geometries;
      return draw.sortWord == no_geometry_word ? nullptr : geometry;
    };
    s.source_generation = [this] { return generation; };
    s.capture = world.Capture();
    return s;
  }
};

// View 0 starts a frame and a higher view continues it, except that the very first build starts
// one whatever its view.
NativeFullFrameBuiltModels Build(NativeFullFrameModels& models, const Entries& entries, FakeSources& fake,
                                 std::uint32_t view = 0) {
  const NativeRenderRegistrySnapshot snapshot = Snapshot(entries);
  NativeFullFrameModelPass pass;
  pass.view_index = view;
  pass.census = true;
  return models.Build(snapshot, FrustumCamera(), pass, fake.Make(), nullptr);
}

std::vector<std::string> Reasons(const NativeFullFrameBuiltModels& built) {
  std::vector<std::string> out;
  for (const auto& d : built.declines) out.push_back(d.reason);
  return out;
}

TEST(NativeModelBuildTest, TheSecondBuildTakesItsSourcesFromTheMemos) {
  NativeFullFrameModels models;
  FakeSources fake;
  const Entries entries = {Entry(1, 0, 0, 10), Entry(2, 0, 0, 20)};
  const auto first = Build(models, entries, fake);
  EXPECT_EQ(first.counters.items, 2u);
  // Alike draws of one slot: the second takes the program and geometry memos.
  EXPECT_EQ(first.counters.providers[0] + first.counters.providers[1], 2u);
  EXPECT_EQ(first.counters.sources[1], 2u);
  EXPECT_EQ(first.counters.sourced, 2u);
  ASSERT_EQ(first.opaque_states.size(), 2u);
  EXPECT_NE(first.opaque_states[0], nullptr);
  // Both states are complete for generation 1, so no item is resolved and no provider is called;
  // the same state object comes back.
  const auto second = Build(models, entries, fake);
  EXPECT_EQ(second.counters.providers[0] + second.counters.providers[1], 0u);
  EXPECT_EQ(second.counters.sourced, 0u);
  EXPECT_EQ(second.opaque_states[1], first.opaque_states[1]);
  fake.generation = 2;  // the sources changed: fetched again, from the draw-source memo first
  const auto third = Build(models, entries, fake);
  EXPECT_EQ(third.counters.sourced, 2u);
  // Two items are resolved with one call here: the first refills the memo for generation 2 and the
  // second reads it.
  EXPECT_EQ(third.counters.providers[0], 1u);
}

TEST(NativeModelBuildTest, NoGenerationDisablesEveryMemo) {
  NativeFullFrameModels models;
  FakeSources fake;
  fake.generation = UINT64_MAX;
  const Entries entries = {Entry(1, 0, 0, 10), Entry(2, 0, 0, 20)};
  for (int frame = 0; frame < 3; ++frame) {
    const auto built = Build(models, entries, fake);
    // Two alike draws cost two calls: without a generation the second draw cannot use the first
    // one's answer even within a build.
    EXPECT_EQ(built.counters.providers[0], 2u);
    EXPECT_EQ(built.counters.providers[1], 2u);
    EXPECT_EQ(built.counters.sources[0], 0u);
    EXPECT_TRUE(models.build_state().drawSources.empty());
  }
}

TEST(NativeModelBuildTest, ReuseOffBuildsTheSameStatesWithReuseCountersZero) {
  NativeFullFrameModels models;
  // A static can be read by a lambda that captures nothing, so the hook holds no reference to a
  // local.
  static bool off = true;
  models.state().reuse_off = [] { return off; };
  FakeSources fake;
  const Entries entries = {Entry(1, 0, 0, 10), Entry(2, 0, 0, 20)};
  for (int frame = 0; frame < 3; ++frame) {
    const auto built = Build(models, entries, fake);
    EXPECT_EQ(built.counters.sources[0], 0u);
    // Both items are resolved in every frame, whereas with reuse on the second build resolves
    // none.
    EXPECT_EQ(built.counters.sourced, 2u);
    EXPECT_EQ(built.counters.providers[0], 2u);
    EXPECT_NE(built.opaque_states[0], nullptr);
    EXPECT_NE(built.opaque_states[1], nullptr);
  }
}

// The gathering's declines stay in the gathering's list and the frame's
// list holds only the build's own records, so that each reaches the
// census once.
TEST(NativeModelBuildTest, TheGatheringsDeclinesAreNotCopiedIntoTheFramesList) {
  NativeFullFrameModels models;
  FakeSources fake;
  auto drawn = Entry(1, 0, 0, 10);
  auto bucket_zero = Entry(2, 0, 0, 10, 2);
  // In mode 2 the key is the scale times 65536, cut to a whole number: 0.001 gives 65, too small
  // for a usable key, which 256 is.
  bucket_zero->key_scale = 0.001f;
  const auto built = Build(models, {drawn, bucket_zero}, fake);
  ASSERT_EQ(built.gather.declines.size(), 1u);
  EXPECT_STREQ(built.gather.declines[0].reason, "bucket_zero");
  EXPECT_EQ(built.gather.declines[0].kind, NativeModelDeclineKind::BucketZero);
  EXPECT_EQ(Reasons(built), (std::vector<std::string>{"models"}));
}

TEST(NativeModelBuildTest, ARepeatedKeyDrawsTwiceThroughATemporaryState) {
  NativeFullFrameModels models;
  FakeSources fake;
  auto entry = Entry(1, 0, 0, 10);
  const auto built = Build(models, {entry, entry}, fake);
  ASSERT_EQ(built.opaque_states.size(), 2u);
  EXPECT_NE(built.opaque_states[0], nullptr);
  EXPECT_NE(built.opaque_states[1], nullptr);
  // The kept state belongs to the key and is already taken by the first draw, so the second gets
  // one that the result holds in temporaries. The models object still keeps a single state for the
  // key.
  EXPECT_NE(built.opaque_states[0], built.opaque_states[1]);
  EXPECT_EQ(built.temporaries.size(), 1u);
  EXPECT_EQ(models.build_state().itemStates.size(), 1u);
}

TEST(NativeModelBuildTest, ASecondDrawWithoutGeometryAndAThrowingProviderDropOneItemEach) {
  NativeFullFrameModels models;
  FakeSources fake;
  fake.no_geometry_word = 0x22;
  fake.throwing_slot = 9;
  auto missing = Entry(1, 0, 0, 10);
  // Two draws of slot 0 with sort words 0x11 and 0x22. The first finds its geometry and the second
  // does not, which must drop the whole item and not leave it half drawn.
  missing->models[0].layout = Layout(1, 0, {{0}, {0}}, {0x11, 0x22});
  auto throwing = Entry(2, 0, 0, 20);
  // Slot 9 makes the program provider throw. The build has to catch this for each item, or the
  // third entry would not be reached.
  throwing->models[0].layout = Layout(1, 0, {{9}});
  auto fine = Entry(3, 0, 0, 30);
  const auto built = Build(models, {missing, throwing, fine}, fake);
  EXPECT_EQ(built.counters.missing[1], 1u);
  EXPECT_EQ(built.counters.failed, 1u);
  // A dropped item leaves a null in its place, so the states stay in step with the items and index
  // 2 is still the third entry.
  EXPECT_EQ(built.opaque_states[0], nullptr);
  EXPECT_EQ(built.opaque_states[1], nullptr);
  EXPECT_NE(built.opaque_states[2], nullptr);
  // The drawn item's census record follows the declines.
  EXPECT_EQ(Reasons(built), (std::vector<std::string>{"models_missing_geometry", "models_failed", "models"}));
  // Incomplete states are resolved again on the next build.
  const auto again = Build(models, {missing, throwing, fine}, fake);
  // The third entry's state was complete and is taken as it is, so two items are resolved and not
  // three.
  EXPECT_EQ(again.counters.sourced, 2u);
}

TEST(NativeModelBuildTest, ASecondViewDoesNoMaintenanceAndContinuesTheConstants) {
  NativeFullFrameModels models;
  FakeSources fake;
  auto coloured = Entry(1, 0, 0, 10);
  NativeRenderObjectConstant colour;
  colour.name = "colour";
  colour.value[0] = 7;
  coloured->constants = std::make_shared<const NativeRenderObjectConstants>(NativeRenderObjectConstants{colour});
  // The very first build maintains even at view 1.
  Build(models, {coloured}, fake, 1);
  EXPECT_EQ(models.build_state().maintenanceCount, 1u);
  EXPECT_EQ(models.build_state().frameIndex, 1u);
  EXPECT_EQ(models.build_state().runningConstants.size(), 1u);
  // This entry has no constants of its own, so the one running constant counted below can only
  // come from the build before.
  Build(models, {Entry(2, 0, 0, 10)}, fake, 1);
  EXPECT_EQ(models.build_state().maintenanceCount, 1u);
  EXPECT_EQ(models.build_state().runningConstants.size(), 1u);  // continued
  Build(models, {Entry(2, 0, 0, 10)}, fake, 0);
  EXPECT_EQ(models.build_state().maintenanceCount, 2u);
  EXPECT_TRUE(models.build_state().runningConstants.empty());  // the frame's start again
  // The name list outlives the values: a new frame empties the running constants but keeps the
  // names already met.
  EXPECT_EQ(models.build_state().constantNames, (std::vector<std::string>{"colour"}));
}

TEST(NativeModelBuildTest, StatesUnusedFor65FramesArePrunedEvery64th) {
  NativeFullFrameModels models;
  FakeSources fake;
  Build(models, {Entry(1, 0, 0, 10)}, fake);
  for (int frame = 0; frame < 64; ++frame) Build(models, {Entry(2, 0, 0, 10)}, fake);
  // Entry 1 was last used in the first of 65 builds, so it has been idle for 64, one short of the
  // limit. After the next 64 builds it has been idle for 128 and a prune has come round in
  // between.
  EXPECT_EQ(models.build_state().itemStates.size(), 2u);
  for (int frame = 0; frame < 64; ++frame) Build(models, {Entry(2, 0, 0, 10)}, fake);
  EXPECT_EQ(models.build_state().itemStates.size(), 1u);
}

}  // namespace
}  // namespace qel::native

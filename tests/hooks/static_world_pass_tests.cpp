#include "native_graphics/hooks/scene/static_world_pass.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "native_graphics/hooks/frame/frame_loop_seams.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/native_bridge.h"
#include "scene/scene_test_fixture.h"
#include "scene/scene_tree_test_world.h"

namespace qel::native {
namespace {

using namespace scene_tree_test;

class StaticWorldPassTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetNativeStaticWorldBind(nullptr);
    ThisThreadRenderView().scene.reset();
  }

  // Two visible sources: one with a part in each group, one in group A.
  NativeScenePublication Publication(bool geometry_b) {
    TreeWorld tree;
    Source both = At(0x1000, 0, 0, 100);
    both.groups[0] = {kGroupA, kGroupB};
    tree.Add(both);
    tree.Add(At(0x2000, 2, 0, 120));
    NativeScenePublication p = tree.Publish();
    for (const std::uint32_t group : {kGroupA, kGroupB}) {
      auto program = std::make_shared<NativeSceneMaterialProgram>();
      program->backend = world.backend;
      program->pipeline_words[0] = 1;
      p.group_materials.InsertOrAssign(
          std::make_shared<const NativeSceneGroupMaterial>(NativeSceneGroupMaterial{group, 1, program, {}}));
      if (group == kGroupB && !geometry_b) continue;
      p.group_geometry.InsertOrAssign(
          std::make_shared<const NativeSceneGroupGeometry>(NativeSceneGroupGeometry{group, 1, world.Draw(), {}}));
    }
    return p;
  }
  NativeStaticWorldBind CountingBind() {
    return [this](const NativeStaticBindRequest& request) {
      ++binds;
      EXPECT_EQ(request.pipeline.variant, 2u);
      EXPECT_NE(request.pipeline.color_format, 0u);
      NativeStaticBoundMaterial bound;
      bound.material = world.Material(false);
      return bound;
    };
  }

  test::SceneWorld world;
  int binds = 0;
};

TEST_F(StaticWorldPassTest, BindsEverySelectedGroupWithPublishedGeometryAndLeavesTheRestToTheGuest) {
  SetNativeStaticWorldBind(CountingBind());
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  RunNativeStaticWorldPass(state, Publication(false), kWorld, View(), StaticRoutes(), run);
  EXPECT_EQ(state.selection.tree.selected, 2u);
  EXPECT_EQ(binds, 1);
  EXPECT_EQ(run.drawn_groups, (std::vector<std::uint32_t>{kGroupA}));
  EXPECT_TRUE(run.rest_to_guest);
  EXPECT_EQ(state.totals.groups, 2u);
  EXPECT_EQ(state.totals.drawn, 1u);
  EXPECT_EQ(state.totals.unpublished, 1u);
  ASSERT_EQ(state.draws.size(), 1u);
  const NativeStaticWorldGroupDraw& draw = state.draws[0];
  EXPECT_EQ(draw.world, kWorld);
  EXPECT_EQ(draw.group, kGroupA);
  // The group's parts in the reverse of their selection order.
  EXPECT_EQ(draw.parts, (std::vector<std::uint32_t>{0x2000 + 0x1000, 0x1000 + 0x1000}));
  EXPECT_NE(draw.geometry, nullptr);
  EXPECT_NE(draw.draw.material, nullptr);

  // The next run starts from nothing drawn and reports an unchanged tree.
  NativeStaticWorldPassRun again;
  RunNativeStaticWorldPass(state, Publication(true), kWorld, View(), StaticRoutes(), again);
  EXPECT_TRUE(state.selection.tree_unchanged);
  EXPECT_EQ(again.drawn_groups, (std::vector<std::uint32_t>{kGroupA, kGroupB}));
  EXPECT_EQ(state.draws.size(), 2u);
}

TEST_F(StaticWorldPassTest, AnotherOwnersDispatchDrawsNothingOfThisWorld) {
  SetNativeStaticWorldBind(CountingBind());
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  RunNativeStaticWorldPass(state, Publication(true), kWorld + 0x1000, View(), StaticRoutes(), run);
  EXPECT_EQ(state.selection.tree.selected, 2u);
  EXPECT_EQ(binds, 0);
  EXPECT_TRUE(run.drawn_groups.empty());
  EXPECT_EQ(state.totals.other_world_groups, 2u);
  EXPECT_EQ(state.totals.groups, 0u);
}

TEST_F(StaticWorldPassTest, WithoutABindNothingIsDrawn) {
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  RunNativeStaticWorldPass(state, Publication(true), kWorld, View(), StaticRoutes(), run);
  EXPECT_TRUE(run.drawn_groups.empty());
  EXPECT_TRUE(run.rest_to_guest);
  EXPECT_EQ(state.totals.unbound, 2u);
  EXPECT_TRUE(state.draws.empty());
}

TEST_F(StaticWorldPassTest, AFailingDrawBuildLeavesThePassWithWhatItDrew) {
  SetNativeStaticWorldBind([this](const NativeStaticBindRequest&) -> NativeStaticBoundMaterial {
    if (++binds == 2) throw std::runtime_error("bind failed");
    NativeStaticBoundMaterial bound;
    bound.material = world.Material(false);
    return bound;
  });
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  try {
    RunNativeStaticWorldPass(state, Publication(true), kWorld, View(), StaticRoutes(), run);
    FAIL() << "no throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "bind failed");
  }
  // The world dispatch skips the drawn group in its group iteration.
  EXPECT_EQ(run.drawn_groups, (std::vector<std::uint32_t>{kGroupA}));
  // A material without a single world matrix fails the pass too.
  SetNativeStaticWorldBind([](const NativeStaticBindRequest&) { return NativeStaticBoundMaterial{}; });
  NativeStaticWorldPassRun second;
  EXPECT_THROW(RunNativeStaticWorldPass(state, Publication(true), kWorld, View(), StaticRoutes(), second),
               std::runtime_error);
}

TEST_F(StaticWorldPassTest, ReadsTheThreadsPublicationWhenItCarriesTreesElseTheLiveMirror) {
  auto thread_scene = std::make_shared<NativeScenePublication>(Publication(true));
  ThisThreadRenderView().scene = thread_scene;
  bool published = false;
  EXPECT_EQ(NativeStaticWorldPublication(published), thread_scene);
  EXPECT_TRUE(published);

  // Without tree images (the step publishes them only while membership is
  // owned natively) the live mirror is read.
  auto treeless = std::make_shared<NativeScenePublication>();
  ThisThreadRenderView().scene = treeless;
  const auto live = NativeStaticWorldPublication(published);
  EXPECT_FALSE(published);
  ASSERT_NE(live, nullptr);
  EXPECT_NE(live, treeless);
  EXPECT_NE(live->sources, nullptr);
  EXPECT_NE(live->membership, nullptr);
  ThisThreadRenderView().scene.reset();
  EXPECT_NE(NativeStaticWorldPublication(published), nullptr);
  EXPECT_FALSE(published);
}

}  // namespace
}  // namespace qel::native

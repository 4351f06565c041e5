/*
 * Runs the static world pass from a published scene to recorded draws. A run selects groups from
 * the tree, binds a material for each group that has geometry, and leaves its results in two
 * places: the state keeps the draws and totals, and the run lists the groups the dispatch may
 * skip. The draws are then handed over under the bridge lock, taken once and recorded with a
 * frame's view. The bind function and the thread's scene are shared beyond a single test, so the
 * fixture clears both afterwards.
 */
#include "native_graphics/hooks/scene/static_world_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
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

// The programs need bytecode that is not empty, because a program without it is left unbound. The
// binds in these tests do not read the bytes.
constexpr std::uint8_t kShaderCode[] = {0x44, 0x58, 0x42, 0x43};

class StaticWorldPassTest : public ::testing::Test {
 protected:
  // The installed bind captures the fixture by pointer or reference, so it must be removed before
  // the fixture is destroyed. The thread's scene is dropped as well, so that the next test does
  // not read it.
  void TearDown() override {
    SetNativeStaticWorldBind(nullptr);
    ThisThreadRenderView().scene.reset();
  }

  // Two visible sources: one with a part in each group, one in group A.
  NativeScenePublication Publication(bool geometry_b) {
    // Source 0x1000 has parts in both groups and 0x2000 adds one to group A, so a full run selects
    // two groups and group A has two parts.
    TreeWorld tree;
    Source both = At(0x1000, 0, 0, 100);
    both.groups[0] = {kGroupA, kGroupB};
    tree.Add(both);
    tree.Add(At(0x2000, 2, 0, 120));
    NativeScenePublication p = tree.Publish();
    // Material and geometry are entered under the same identity, 1, for both groups.
    for (const std::uint32_t group : {kGroupA, kGroupB}) {
      auto program = std::make_shared<NativeSceneMaterialProgram>();
      program->backend = world.backend;
      program->pipeline_words[0] = 1;
      program->vertex_main.bytecode = kShaderCode;
      program->pixel.bytecode = kShaderCode;
      p.group_materials.InsertOrAssign(
          std::make_shared<const NativeSceneGroupMaterial>(NativeSceneGroupMaterial{group, 1, program, {}}));
      // Group B then has a material but no geometry, the state the pass counts as unpublished.
      if (group == kGroupB && !geometry_b) continue;
      p.group_geometry.InsertOrAssign(
          std::make_shared<const NativeSceneGroupGeometry>(NativeSceneGroupGeometry{group, 1, world.Draw(), {}}));
    }
    return p;
  }
  // Returns a bind that counts its calls and checks what the pass asks for: variant 2 and a colour
  // format that is set. The result carries a material but no world or view, so recording has to
  // fall back to the identity world and the frame's own view. It captures the fixture, so it must
  // not outlive the test.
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
  // Group B has no geometry, so it is dropped before the bind is called: two groups selected, one
  // bind, one draw. The totals split the same way, two groups into one drawn and one unpublished.
  RunNativeStaticWorldPass(state, Publication(false), kWorld, View(), StaticRoutes(), run);
  EXPECT_EQ(state.selection.tree.selected, 2u);
  EXPECT_EQ(binds, 1);
  EXPECT_EQ(run.drawn_groups, (std::vector<std::uint32_t>{kGroupA}));
  // Tells the dispatch that the guest still has groups of this world to draw.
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
  // The state is reused with a new run. Two draws afterwards, not three, show that the list from
  // the first run was replaced and not extended. The tree counts as unchanged although the
  // publication was built anew, because its content is the same.
  RunNativeStaticWorldPass(state, Publication(true), kWorld, View(), StaticRoutes(), again);
  EXPECT_TRUE(state.selection.tree_unchanged);
  EXPECT_EQ(again.drawn_groups, (std::vector<std::uint32_t>{kGroupA, kGroupB}));
  EXPECT_EQ(state.draws.size(), 2u);
}

TEST_F(StaticWorldPassTest, AnotherOwnersDispatchBindsThisWorldButLeavesItsIterationAlone) {
  SetNativeStaticWorldBind(CountingBind());
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  // The dispatching owner is not the world in the tree. Both groups are still bound and kept as
  // draws of kWorld, but the run lists none as drawn, since this owner would otherwise skip groups
  // in its own iteration that have nothing to do with these draws.
  RunNativeStaticWorldPass(state, Publication(true), kWorld + 0x1000, View(), StaticRoutes(), run);
  EXPECT_EQ(state.selection.tree.selected, 2u);
  EXPECT_EQ(binds, 2);
  EXPECT_TRUE(run.drawn_groups.empty());
  // The groups are counted here as belonging to another world, on top of the ordinary group total.
  EXPECT_EQ(state.totals.other_world_groups, 2u);
  EXPECT_EQ(state.totals.groups, 2u);
  ASSERT_EQ(state.draws.size(), 2u);
  EXPECT_EQ(state.draws[0].world, kWorld);
}

TEST_F(StaticWorldPassTest, WithoutABindNothingIsDrawn) {
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  // No bind is installed in this test. Both groups have geometry, so they get as far as the bind
  // step, count as unbound and go to the guest.
  RunNativeStaticWorldPass(state, Publication(true), kWorld, View(), StaticRoutes(), run);
  EXPECT_TRUE(run.drawn_groups.empty());
  EXPECT_TRUE(run.rest_to_guest);
  EXPECT_EQ(state.totals.unbound, 2u);
  EXPECT_TRUE(state.draws.empty());
}

TEST_F(StaticWorldPassTest, AProgramWithoutShaderCodeStaysWithTheGuestUnbound) {
  SetNativeStaticWorldBind(CountingBind());
  NativeScenePublication publication = Publication(true);
  // Only the pixel bytecode is set and the vertex bytecode stays empty. One absent stage is enough
  // for the pass to keep the group from the bind.
  auto uncompiled = std::make_shared<NativeSceneMaterialProgram>();
  uncompiled->backend = world.backend;
  uncompiled->pixel.bytecode = kShaderCode;
  // Replaces the material that Publication() entered for group B; the group's geometry stays, so
  // the shader code is the only reason left for not drawing it.
  publication.group_materials.InsertOrAssign(
      std::make_shared<const NativeSceneGroupMaterial>(NativeSceneGroupMaterial{kGroupB, 1, uncompiled, {}}));
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  RunNativeStaticWorldPass(state, publication, kWorld, View(), StaticRoutes(), run);
  // The bind ran for group A only. Group B is counted as unbound without a call.
  EXPECT_EQ(binds, 1);
  EXPECT_EQ(run.drawn_groups, (std::vector<std::uint32_t>{kGroupA}));
  EXPECT_EQ(state.totals.unbound, 1u);
  EXPECT_EQ(state.totals.drawn, 1u);
}

TEST_F(StaticWorldPassTest, AFailingDrawBuildLeavesThePassWithWhatItDrew) {
  SetNativeStaticWorldBind([this](const NativeStaticBindRequest&) -> NativeStaticBoundMaterial {
    // Counts before it throws, so group A is bound by the first call and the second call, for
    // group B, fails.
    if (++binds == 2) throw std::runtime_error("bind failed");
    NativeStaticBoundMaterial bound;
    bound.material = world.Material(false);
    return bound;
  });
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  // A try block lets the test check the message too: the bind's own exception has to come through
  // the pass unchanged. The run is passed by reference, so what was drawn before the throw can
  // still be read afterwards.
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
  // The publication has tree images, so the call must return this same object and set the flag.
  ThisThreadRenderView().scene = thread_scene;
  bool published = false;
  EXPECT_EQ(NativeStaticWorldPublication(published), thread_scene);
  EXPECT_TRUE(published);

  // Without tree images (the step publishes them only while membership is
  // owned natively) the live mirror is read.
  auto treeless = std::make_shared<NativeScenePublication>();
  ThisThreadRenderView().scene = treeless;
  // The flag is still true from the call above, so finding it false shows that the call writes it
  // in both directions.
  const auto live = NativeStaticWorldPublication(published);
  EXPECT_FALSE(published);
  ASSERT_NE(live, nullptr);
  EXPECT_NE(live, treeless);
  EXPECT_NE(live->sources, nullptr);
  EXPECT_NE(live->membership, nullptr);
  // With no scene on the thread at all, the live mirror is again the source, and the result is
  // still not null.
  ThisThreadRenderView().scene.reset();
  EXPECT_NE(NativeStaticWorldPublication(published), nullptr);
  EXPECT_FALSE(published);
}

TEST_F(StaticWorldPassTest, TheFrameRecordsEachHandedGroupOnceAtTheIdentityWorld) {
  SetNativeStaticWorldBind(CountingBind());
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  RunNativeStaticWorldPass(state, Publication(true), kWorld, View(), StaticRoutes(), run);
  ASSERT_EQ(state.draws.size(), 2u);
  // The frame's view, projection and viewport. They apply where a bind gave none of its own, as
  // with the counting bind.
  NativeSceneView frame_view;
  frame_view.view = test::Identity();
  frame_view.projection = test::Identity();
  frame_view.viewport = {0, 0, 64, 32, 0, 1};
  std::vector<NativeStaticWorldGroupDraw> taken;
  {
    // The functions ending in Locked are called with the bridge lock held, and the lock is
    // released before recording starts. For kWorld the second hand replaces one draw with two. For
    // the other world the hand marked true is the world's own dispatch, so the later one marked
    // false is ignored and its single draw stays: 2 + 1 = 3.
    BridgeLock lock(BridgeInstance());
    // One set per world: a later hand replaces an earlier one, except that
    // another owner's never replaces the world's own dispatch's.
    HandNativeStaticWorldDrawsLocked(kWorld, {state.draws[0]}, false);
    HandNativeStaticWorldDrawsLocked(kWorld, state.draws, false);
    HandNativeStaticWorldDrawsLocked(kWorld + 0x1000, {state.draws[0]}, true);
    HandNativeStaticWorldDrawsLocked(kWorld + 0x1000, state.draws, false);
    taken = TakeNativeStaticWorldDrawsLocked();
    // Taking empties the store, so a second take finds nothing and no draw is recorded twice.
    EXPECT_TRUE(TakeNativeStaticWorldDrawsLocked().empty());
  }
  ASSERT_EQ(taken.size(), 3u);
  // Two draws remain, which gives the two groups and the two indexed calls expected below.
  taken.pop_back();
  test::SceneTestRecorder& recorder = world.scene_backend.recorder;
  // Clears what was recorded so far, so that the counts and the last constant block belong to this
  // call alone.
  recorder.calls.clear();
  recorder.constants.clear();
  NativeSceneRecordContext context;
  const NativeStaticWorldRecordTotals totals = RecordNativeStaticWorldDraws(context, world.scene_backend, taken, frame_view);
  EXPECT_EQ(totals.groups, 2u);
  EXPECT_EQ(totals.draws, 2u);
  EXPECT_EQ(recorder.Count("indexed 3 0"), 2u);
  // The bind gave no view: the frame's viewport; the world at 64 is the identity.
  EXPECT_EQ(recorder.viewport.width, 64.0f);
  ASSERT_FALSE(recorder.constants.empty());
  NativeSceneMatrix placed{};
  // In the constant block the camera matrix takes the first 64 bytes and the world matrix the next
  // 64.
  std::memcpy(placed.data(), recorder.constants.back().data() + 64, 64);
  EXPECT_EQ(placed, test::Identity());

  // A draw of another back end, or one without its material, records nothing.
  test::SceneWorld other;
  // Only the second draw is changed and only that one is passed on, so the exception comes from
  // the foreign geometry. No indexed call may have been made by then.
  taken[1].geometry = other.Draw();
  recorder.calls.clear();
  EXPECT_THROW(RecordNativeStaticWorldDraws(context, world.scene_backend, std::span(taken).subspan(1), frame_view),
               std::runtime_error);
  EXPECT_EQ(recorder.Count("indexed"), 0u);
  // This draw still has geometry of the right back end, so the empty material alone causes the
  // exception.
  taken[0].draw.material.reset();
  EXPECT_THROW(RecordNativeStaticWorldDraws(context, world.scene_backend, std::span(taken).first(1), frame_view),
               std::runtime_error);
}

// The bind's capture knows the group's world and its camera (from the
// constants), but no viewport: the frame records the group there, with
// the camera its constants were made for, over the frame's viewport. The
// pass hands the bind the base state of its colour target: every channel
// written.
TEST_F(StaticWorldPassTest, TheFrameRecordsAGroupAtTheWorldAndCameraOfItsConstants) {
  // Neither matrix is the identity, while the frame's view and projection are. Had the recorder
  // used the frame's camera or left out the world, the comparison at the end would fail.
  const NativeSceneMatrix world_of_constants = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, -2, 1, 3, 1};
  const NativeSceneMatrix camera_of_constants = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, -0.25f, 1, 0, 0, 1, 0};
  std::uint32_t write_mask = 0;
  SetNativeStaticWorldBind([&](const NativeStaticBindRequest& request) {
    // The colour write mask is the word at byte 16 of the render state. The check below expects
    // 0xF, one bit for each of the four channels.
    std::memcpy(&write_mask, request.render_state.state.data() + 16, 4);
    NativeStaticBoundMaterial bound;
    bound.material = world.Material(false);
    bound.world = world_of_constants;
    bound.view.view_projection = camera_of_constants;
    // The matrix is marked as present, but no viewport is given, so the recorded width of 64 can
    // only come from the frame.
    bound.view.view_projection_engaged = true;
    return bound;
  });
  NativeStaticWorldPassState state;
  NativeStaticWorldPassRun run;
  RunNativeStaticWorldPass(state, Publication(false), kWorld, View(), StaticRoutes(), run);
  ASSERT_EQ(state.draws.size(), 1u);
  EXPECT_EQ(write_mask, 0xFu);
  NativeSceneView frame_view;
  frame_view.view = test::Identity();
  frame_view.projection = test::Identity();
  frame_view.viewport = {0, 0, 64, 32, 0, 1};
  test::SceneTestRecorder& recorder = world.scene_backend.recorder;
  recorder.constants.clear();
  NativeSceneRecordContext context;
  const NativeStaticWorldRecordTotals totals =
      RecordNativeStaticWorldDraws(context, world.scene_backend, state.draws, frame_view);
  EXPECT_EQ(totals.draws, 1u);
  EXPECT_EQ(recorder.viewport.width, 64.0f);
  ASSERT_FALSE(recorder.constants.empty());
  NativeSceneMatrix camera{};
  NativeSceneMatrix placed{};
  // Camera first, world at byte 64. Both have to arrive exactly as the bind gave them.
  std::memcpy(camera.data(), recorder.constants.back().data(), 64);
  std::memcpy(placed.data(), recorder.constants.back().data() + 64, 64);
  EXPECT_EQ(camera, camera_of_constants);
  EXPECT_EQ(placed, world_of_constants);
}

}  // namespace
}  // namespace qel::native

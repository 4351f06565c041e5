/*
 * Checks how the full-frame static world pass turns published scene tables into instanced draws,
 * and how much of a frame's work it carries over to the next. The fixture tests publish a small
 * tree of sources, record a view through a fake environment, and read the frame's counters and the
 * recorded draws; the reuse tests then change the camera or an owner and record again, so their
 * order of steps matters. The other tests call the pass's helpers directly: camera slots, camera
 * read-back, the fit of a cached draw to new constants, and the diff of two published tables.
 */
#include "native_graphics/passes/native_full_frame_static_world_pass.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "passes/static_world_pass_fixture.h"

namespace qel::native {
namespace {

using namespace static_world_test;

// The third of SetUp's sources, 0x82300000 + 0x100 * 2, placed at x = 2 until a test moves it.
constexpr std::uint32_t kMover = 0x82300200;

// No rotation, and the translation in elements 12 to 14, so a test can read an instance's x back
// from element 12.
std::array<float, 16> Placed(float x) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 100, 1}; }

// Fills the record with one float in big-endian order, the order the constants are kept in. A tail
// shorter than four bytes would stay zero.
NativeMaterialConstantRecord Constant(std::uint32_t register_class, const std::string& name, std::size_t bytes,
                                      std::uint8_t per_frame = 0, float fill = 0.0f) {
  NativeMaterialConstantRecord c{register_class, name, std::vector<std::uint8_t>(bytes), 0, per_frame};
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) kuv::StoreBE32(c.bytes.data() + i, std::bit_cast<std::uint32_t>(fill));
  return c;
}

// Vectors are rows here, so view_projection is view times projection: the view's last row (shift,
// 0, 0, 1) becomes (2 * shift, 0, -1, 0). Camera(4) thus has 4 in view[12] and 8 in
// view_projection[12].
NativeScenePassCamera Camera(float shift) {
  NativeScenePassCamera camera;
  camera.view = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, shift, 0, 0, 1};
  camera.projection = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  camera.view_projection = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 2 * shift, 0, -1, 0};
  return camera;
}

// The camera groups a material binding view, projection and
// view-projection has, and its one vertex world.
std::vector<NativeCameraBindingGroup> CameraBindings(std::int32_t extra_kind = -1) {
  std::vector<NativeCameraBindingGroup> groups{{1, {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}}}, {0, {{0, 0, 1}}}};
  if (extra_kind >= 0) groups[0].bindings.push_back({extra_kind, 0, 1});
  return groups;
}

// Fixture with three sources in one group, at x = 0, 1 and 2, which the pass draws as one draw of
// three instances. Tests with several cases call SetUp again for a fresh pass. This does not reset
// the tree or shared: the same three addresses are added again, and shared.recorded goes on
// growing, which is why LastDraw looks at its end.
class StaticWorldInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared.world = &world;
    shared.camera = Camera(0);
    for (std::uint32_t i = 0; i < 3; ++i) {
      Source s = At(0x82300000 + 0x100 * i, static_cast<float>(i), 0, 100);
      s.world_register = kWorldRegister;
      s.world = Placed(static_cast<float>(i));
      tree.Add(s);
    }
    pass = MakeNativeFullFrameStaticWorldPass(std::make_unique<FakeEnvironment>(shared));
  }
  void Publish(std::vector<NativeMaterialConstantRecord> constants = {},
               const std::vector<std::uint32_t>& groups = {kGroupA}) {
    auto publication = std::make_shared<NativeScenePublication>(tree.Publish());
    PublishGroups(*publication, world, groups);
    if (!constants.empty()) {
      // The group keeps its program and gets the given constants. PublishGroups must have run
      // first with kGroupA, since the entry is looked up without a check.
      const auto& material = **publication->group_materials.FindByKey(kGroupA);
      publication->group_materials.InsertOrAssign(std::make_shared<const NativeSceneGroupMaterial>(
          NativeSceneGroupMaterial{kGroupA, 7, material.program, std::move(constants), {}}));
    }
    inputs.scene = publication;
  }
  // The same publication but for one owner's world, sharing every other
  // chunk of its tables, as the next step publishes a moved source.
  void Move(std::uint32_t owner, float x) {
    // Edits a copy, so the publication the pass saw last keeps the old world and the next diff has
    // this owner to find. The owner must already be in the table.
    auto sources = std::make_shared<NativeSceneSources::Publication>(*inputs.scene->sources);
    sources->owners.FindMutable(owner)->second.transform = scene_tree_test::SourceTransform(Placed(x));
    auto publication = std::make_shared<NativeScenePublication>(*inputs.scene);
    publication->sources = sources;
    inputs.scene = publication;
  }
  void Run() { RecordView(*pass, inputs, kScene, 64, 64); }
  const NativeStaticWorldFrameCounters& Frame() const { return NativeStaticWorldPassTotalsOf(*pass).frame; }
  const NativeStaticWorldFrameDraw& LastDraw() const { return shared.recorded.back().at(0); }

  test::SceneWorld world;
  TreeWorld tree;
  FakeEnvironment::Shared shared;
  NativeFrameInputs inputs;
  // Declared last so that it is destroyed first, while the shared state its environment reports to
  // still exists.
  std::unique_ptr<NativeFramePass> pass;
};

TEST_F(StaticWorldInstancesTest, EachPartIsDrawnAtItsOwnersWorld) {
  struct Case {
    std::uint8_t transposed;
  };
  for (const Case c : {Case{0}, Case{1}}) {
    SetUp();
    shared.world_transposed = c.transposed;
    Publish();
    Run();
    EXPECT_EQ(Frame().draws, 1u);
    EXPECT_EQ(Frame().instances, 3u);
    EXPECT_EQ(Frame().world_declines, 0u);
    EXPECT_EQ(Frame().made_instances, 3u);
    const NativeStaticWorldFrameDraw& draw = LastDraw();
    ASSERT_TRUE(draw.worlds);
    ASSERT_EQ(draw.worlds->size(), 3u);
    std::vector<float> xs;
    // A transposed world has its translation in the last column, so x moves from element 12 to 3.
    // The values are sorted because the test does not fix the order of instances in a draw.
    for (const NativeSceneMatrix& m : *draw.worlds) xs.push_back(c.transposed ? m[3] : m[12]);
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<float>{0, 1, 2})) << int{c.transposed};
  }
}

TEST_F(StaticWorldInstancesTest, TheFirstInstanceMadeHereHasTheFirstSerial) {
  Publish();
  Run();
  ASSERT_TRUE(LastDraw().instances);
  // Instances made by the pass take keys from a range of their own, counting up from
  // 0x6000000000000001. instance_serial is the last key handed out, so later tests can tell from
  // it whether an instance was really made.
  std::vector<std::uint64_t> keys;
  for (const NativeSceneInstanceRef& instance : *LastDraw().instances) {
    keys.push_back(instance->key);
    EXPECT_EQ(instance->tick, std::numeric_limits<std::uint64_t>::max());
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{0x6000000000000001ull, 0x6000000000000002ull, 0x6000000000000003ull}));
  EXPECT_EQ(NativeStaticWorldPassTotalsOf(*pass).instance_serial, 0x6000000000000003ull);
}

TEST_F(StaticWorldInstancesTest, AnUnchangedItemReusesItsInstanceList) {
  Publish();
  Run();
  shared.camera = Camera(1);  // a processed frame, the same instances
  Run();
  EXPECT_EQ(Frame().reused_frame, 0u);
  EXPECT_EQ(Frame().reused_draws, 1u);
  EXPECT_EQ(Frame().reused_instances, 3u);
  EXPECT_EQ(Frame().made_instances, 3u);  // counted again from the entry
  EXPECT_EQ(NativeStaticWorldPassTotalsOf(*pass).instance_serial, 0x6000000000000003ull);
  // The pointers are compared, not the contents: the list itself is carried over to the second
  // frame.
  EXPECT_EQ(shared.recorded[1][0].worlds, shared.recorded[0][0].worlds);
}

TEST_F(StaticWorldInstancesTest, AMovedOwnerRebuildsOnlyItsInstance) {
  Publish();
  Run();
  // x goes from 2 to 7.5. The two instances that did not move are kept, one is made, and the draw
  // is not resolved again, since a new world changes the instance and not the draw.
  Move(kMover, 7.5f);
  Run();
  EXPECT_EQ(Frame().moved_worlds, 1u);
  EXPECT_EQ(Frame().moved_sources, 0u);
  EXPECT_EQ(Frame().reused_draws, 0u);
  EXPECT_EQ(Frame().reused_moved, 0u);
  EXPECT_EQ(Frame().reused_instances, 2u);
  EXPECT_EQ(Frame().made_instances, 1u);
  EXPECT_EQ(Frame().resolves, 0u);
  std::vector<float> xs;
  for (const NativeSceneMatrix& m : *LastDraw().worlds) xs.push_back(m[12]);
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(xs, (std::vector<float>{0, 1, 7.5f}));
  EXPECT_NE(shared.recorded.back()[0].worlds, shared.recorded.front()[0].worlds);
  ASSERT_FALSE(shared.lines.empty());
  EXPECT_NE(shared.lines.back().find(" reused_moved=0 reused_instances=2 moved=1/0 "), std::string::npos)
      << shared.lines.back();
}

// The frame's changed keys cover only the step from the previous frame: an
// item last gathered two frames back is gathered anew, so an owner that
// moved while the item was not drawn is not left at its old world.
TEST_F(StaticWorldInstancesTest, AnItemGatheredBeforeTheLastFrameIsRebuiltWhole) {
  Publish();
  Run();
  const NativeSceneGroupMaterialTable materials = inputs.scene->group_materials;
  Move(kMover, 7.5f);
  auto without = std::make_shared<NativeScenePublication>(*inputs.scene);
  without->group_materials = {};
  inputs.scene = without;
  Run();
  ASSERT_EQ(Frame().missing_material, 1u);
  // This step names just the first owner. Patching the entry from the first frame would put that
  // one at 5 but leave kMover at 2; gathering the whole item anew also picks up its 7.5 from the
  // skipped frame.
  Move(0x82300000, 5.0f);
  auto with = std::make_shared<NativeScenePublication>(*inputs.scene);
  with->group_materials = materials;
  inputs.scene = with;
  Run();
  EXPECT_EQ(Frame().reused_instances, 0u);
  EXPECT_EQ(Frame().made_instances, 3u);
  std::vector<float> xs;
  for (const NativeSceneMatrix& m : *LastDraw().worlds) xs.push_back(m[12]);
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ(xs, (std::vector<float>{1, 5.0f, 7.5f}));
}

TEST_F(StaticWorldInstancesTest, AnItemNoneOfWhoseKeysMovedIsReusedAfterTheTablesMoved) {
  Source other = At(0x82300400, 0, 0, 100);
  // A second group makes a second item. When kMover moves, the first item is rebuilt, while this
  // one depends on no changed key and is counted in both reused_moved and reused_draws.
  other.groups[0] = {kGroupB};
  tree.Add(other);
  Publish({}, {kGroupA, kGroupB});
  Run();
  ASSERT_EQ(Frame().draws, 2u);
  Move(kMover, 9.0f);
  Run();
  EXPECT_EQ(Frame().moved_worlds, 1u);
  EXPECT_EQ(Frame().reused_moved, 1u);
  EXPECT_EQ(Frame().reused_draws, 1u);
  EXPECT_EQ(Frame().draws, 2u);
}

TEST_F(StaticWorldInstancesTest, PartsThatResolveToNothingAreWorldDeclines) {
  Publish();
  auto sources = std::make_shared<NativeSceneSources::Publication>(*inputs.scene->sources);
  // The owners stay but their source records are gone, so the tree's three parts resolve to
  // nothing. The group is left without an instance and is not drawn, yet the frame is still
  // recorded, with an empty list.
  sources->sources = {};
  auto publication = std::make_shared<NativeScenePublication>(*inputs.scene);
  publication->sources = sources;
  inputs.scene = publication;
  Run();
  EXPECT_EQ(Frame().world_declines, 3u);
  EXPECT_EQ(Frame().draws, 0u);
  EXPECT_EQ(Frame().instances, 0u);
  ASSERT_EQ(shared.recorded.size(), 1u);
  EXPECT_TRUE(shared.recorded[0].empty());
}

TEST_F(StaticWorldInstancesTest, PartsWithoutAWorldOfTheirOwnShareTheGroupsWorld) {
  // These sources set neither world_register nor world, so both parts fall back to the draw's one
  // world at x = -3 and make a single instance instead of two equal ones.
  tree = TreeWorld();
  tree.Add(At(0x82300000, 0, 0, 100));
  tree.Add(At(0x82300100, 1, 0, 100));
  shared.draw_world = Placed(-3);
  Publish();
  Run();
  EXPECT_EQ(Frame().instances, 1u);
  ASSERT_EQ(LastDraw().worlds->size(), 1u);
  EXPECT_EQ((*LastDraw().worlds)[0][12], -3.0f);
}

TEST_F(StaticWorldInstancesTest, ACameraChangeAloneIsReadBackFromTheConstants) {
  struct Case {
    std::int32_t extra_kind;
    std::uint64_t camera_only, resolves;
  };
  // A view-projection-world binding makes the slot map incomplete and the
  // draw unable to follow the camera: its camera constants changed, so it
  // is built again.
  for (const Case c : {Case{-1, 1, 0}, Case{4, 0, 1}}) {
    // With the usual bindings the cached draw follows the camera and nothing is resolved; with the
    // extra kind it is. The view must come out as 4 and 8 on both paths, so the short one gives
    // the same camera as the full one.
    SetUp();
    shared.bindings = CameraBindings(c.extra_kind);
    Publish({Constant(1, "g_mView", 64, 1), Constant(1, "g_mProjection", 64, 1), Constant(1, "g_mViewProjection", 64, 1),
             Constant(0, "g_mWorld", 64)});
    Run();
    ASSERT_EQ(Frame().resolves, 1u);
    shared.camera = Camera(4);
    Run();
    EXPECT_EQ(Frame().camera_only, c.camera_only) << c.extra_kind;
    EXPECT_EQ(Frame().resolves, c.resolves) << c.extra_kind;
    EXPECT_EQ(Frame().cache_hits, 1u - c.resolves) << c.extra_kind;
    EXPECT_EQ(LastDraw().view.view[12], 4.0f) << c.extra_kind;
    EXPECT_EQ(LastDraw().view.view_projection[12], 8.0f) << c.extra_kind;
  }
}

TEST_F(StaticWorldInstancesTest, TheWorldRegisterDecidesTheGroup) {
  struct Case {
    std::vector<NativeSceneVertexParameter> parameters;
    bool drawn;
  };
  // The world must be a single matrix of four registers that ends by register 255: 252 + 4 just
  // fits, 253 + 4 does not. An overlap is refused too: a tint at 7 lies inside 4 to 7, while one
  // at 8 is clear.
  const Case cases[] = {
      {{{"g_mWorld", 252, 4}}, true},
      {{{"g_mWorld", 253, 4}}, false},
      {{{"g_mWorld", 0, 3}}, false},
      {{{"g_mWorld", 0, 4}, {"g_mWorld", 8, 4}}, false},
      {{{"g_mWorld", 4, 4}, {"g_fTint", 7, 1}}, false},
      {{{"g_mWorld", 4, 4}, {"g_fTint", 8, 1}, {"g_mViewProjection", 0, 4}}, true},
      {{}, false},
  };
  for (const Case& c : cases) {
    SetUp();
    tree = TreeWorld();
    tree.Add(At(0x82300000, 0, 0, 100));
    Publish();
    auto program = std::make_shared<NativeSceneMaterialProgram>();
    program->vertex_parameters = c.parameters;
    auto publication = std::make_shared<NativeScenePublication>(*inputs.scene);
    publication->group_materials.InsertOrAssign(
        std::make_shared<const NativeSceneGroupMaterial>(NativeSceneGroupMaterial{kGroupA, 7, program, {}, {}}));
    inputs.scene = publication;
    Run();
    EXPECT_EQ(Frame().draws, c.drawn ? 1u : 0u) << c.parameters.size();
    EXPECT_EQ(Frame().declined, c.drawn ? 0u : 1u) << c.parameters.size();
    EXPECT_EQ(NativeProgramWorldRegister(*program).has_value(), c.drawn);
  }
}

TEST(NativeStaticWorldCameraSlotsTest, Table) {
  // The expected indices point into this list, so its order matters: the views are 0 and 1, the
  // projections 2 and 3, the view-projection 4. A camera matrix needs all 64 bytes.
  const std::vector<NativeMaterialConstantRecord> constants{
      Constant(1, "g_mView", 64), Constant(3, "g_mView", 64), Constant(0, "g_mProjection", 64),
      Constant(1, "g_mProjection", 48), Constant(1, "g_mViewProjection", 64)};
  struct Case {
    std::vector<NativeCameraBindingGroup> groups;
    bool incomplete;
    std::vector<std::size_t> indices;
  };
  const Case cases[] = {
      {{{1, {{1, 0, 1}, {0, 0, 0}}}}, false, {1}},     // the last global match; kind 0 ignored
      {{{0, {{2, 0, 1}}}}, false, {2}},                // stage 0 reads the non-global one
      {{{1, {{2, 0, 1}}}}, true, {}},                  // 48 bytes
      {{{1, {{3, 0, 1}, {4, 0, 1}}}}, true, {4}},      // kind 4 is no camera binding
      {{{1, {{5, 0, 0}}}}, true, {}},                  // no "g_mViewTranspose"
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    const NativeStaticCameraSlotMap map = NativeStaticWorldCameraSlots(c.groups, constants);
    EXPECT_EQ(map.incomplete, c.incomplete);
    std::vector<std::size_t> indices;
    for (const NativeStaticCameraSlot& slot : map.slots) indices.push_back(slot.index);
    EXPECT_EQ(indices, c.indices);
  }
}

TEST(NativeStaticCameraReadBackTest, SlotsOfOneKindMustAgree) {
  NativeScenePassCamera camera = Camera(2);
  std::vector<NativeMaterialConstantRecord> constants{Constant(1, "g_mViewProjection", 64, 1),
                                                      Constant(3, "g_mViewProjection", 64, 1)};
  for (auto& c : constants) WriteNativePassCameraConstant(camera, c);
  // A slot starts with the constant's index and the camera kind. Both slots have kind 3, the
  // view-projection, so the two constants are read as copies of one matrix.
  NativeStaticCameraSlotMap map{{{0, 3, 1}, {1, 3, 1}}, false};
  const auto read = ReadNativeStaticCameraSlots(map, constants);
  ASSERT_TRUE(read && read->view_projection);
  EXPECT_EQ((*read->view_projection)[12], 4.0f);
  EXPECT_EQ(read->view[0], 1.0f);  // a missing view is the identity
  // Changes the second copy's first element from 2 to 9. With two answers for one matrix there is
  // no camera to read, so the result is empty.
  kuv::StoreBE32(constants[1].bytes.data(), std::bit_cast<std::uint32_t>(9.0f));
  EXPECT_FALSE(ReadNativeStaticCameraSlots(map, constants));
  map.slots = {{0, 1, 1}};  // a view alone is not a camera
  EXPECT_FALSE(ReadNativeStaticCameraSlots(map, constants));
}

// Fixture with one cached draw and the constants it was built from. entry points into the cache
// and the key stays the same, so SetUp can be called again to put back a draw that a test has
// altered.
class StaticDrawConstantsCompatibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The world constant is 80 bytes, 16 more than its matrix, so that a change inside the matrix
    // can be told from one after it.
    built = {Constant(1, "g_mView", 64, 1), Constant(1, "g_mProjection", 64, 1), Constant(1, "g_mViewProjection", 64, 1),
             Constant(0, "g_mWorld", 80, 0, 1.0f), Constant(2, "g_vTint", 16, 0, 0.5f)};
    // Must come before the insert: the draw is tracked if its constants read back as the camera it
    // is inserted with.
    for (auto& c : built) WriteNativePassCameraConstant(Camera(0), c);
    NativeStaticWorldDraw draw;
    draw.bindings = CameraBindings();
    key.group = 1;
    entry = &InsertStaticWorldDraw(cache, key, std::move(draw), built, Camera(0));
  }
  NativeStaticWorldDrawCache cache;
  NativeStaticWorldDrawKey key;
  std::vector<NativeMaterialConstantRecord> built;
  NativeStaticWorldDrawEntry* entry = nullptr;
};

TEST_F(StaticDrawConstantsCompatibleTest, WhatMayDiffer) {
  ASSERT_TRUE(entry->camera_tracked);
  EXPECT_EQ(entry->world_flags, (std::vector<std::uint8_t>{0, 0, 0, 1, 0}));
  EXPECT_EQ(entry->camera_flags, (std::vector<std::uint8_t>{1, 1, 1, 0, 0}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::size_t index;
    std::size_t byte;
    float value;
    bool compatible;
  };
  // A finite change within the world's first 64 bytes is accepted and byte 64 is already past
  // them; a NaN is refused even inside the matrix.
  const Case cases[] = {
      {"the world's matrix", 3, 0, 5.0f, true},      {"the world past its matrix", 3, 64, 5.0f, false},
      {"a NaN world", 3, 8, nan, false},             {"another constant", 4, 0, 0.25f, false},
      {"the camera (read back)", 0, 48, 3.0f, true},
  };
  for (const Case& c : cases) {
    // A compatible answer can write the new camera into the entry, so each case starts from a
    // fresh one.
    SetUp();
    std::vector<NativeMaterialConstantRecord> now = built;
    if (std::string(c.what) == "the camera (read back)") {
      for (auto& constant : now) WriteNativePassCameraConstant(Camera(3), constant);
    } else {
      kuv::StoreBE32(now[c.index].bytes.data() + c.byte, std::bit_cast<std::uint32_t>(c.value));
    }
    EXPECT_EQ(StaticDrawConstantsCompatible(now, *entry), c.compatible) << c.what;
    if (c.compatible && c.index == 0) {
      EXPECT_EQ(entry->camera.view[12], 3.0f);
    }
  }
  std::vector<NativeMaterialConstantRecord> fewer(built.begin(), built.end() - 1);
  EXPECT_FALSE(StaticDrawConstantsCompatible(fewer, *entry));
  std::vector<NativeMaterialConstantRecord> renamed = built;
  renamed[4].name = "g_vShade";
  EXPECT_FALSE(StaticDrawConstantsCompatible(renamed, *entry));
}

TEST_F(StaticDrawConstantsCompatibleTest, ADrawThatDoesNotFollowTheCameraWantsItsCameraUnchanged) {
  NativeStaticWorldDraw draw;
  draw.bindings = CameraBindings();
  // Built for another camera than its constants hold: it does not follow.
  entry = &InsertStaticWorldDraw(cache, key, std::move(draw), built, Camera(1));
  ASSERT_FALSE(entry->camera_tracked);
  std::vector<NativeMaterialConstantRecord> now = built;
  // Unchanged camera bytes still fit. With other ones the new camera cannot be read back for this
  // draw, so reusing it would show the old view.
  EXPECT_TRUE(StaticDrawConstantsCompatible(now, *entry));
  for (auto& constant : now) WriteNativePassCameraConstant(Camera(3), constant);
  EXPECT_FALSE(StaticDrawConstantsCompatible(now, *entry));
}

// An owner table of `count` owners from key 0x1000 in steps of 0x10.
NativeSceneSources::OwnerTable Owners(std::uint32_t count) {
  NativeSceneSources::OwnerTable table;
  for (std::uint32_t i = 0; i < count; ++i) {
    NativeSceneSources::Owner owner;
    // The serial depends on the position alone, so two tables made separately hold equal owners
    // wherever their keys overlap.
    owner.serial = i + 1;
    table.InsertOrAssign({0x1000 + 0x10 * i, owner});
  }
  return table;
}

std::vector<std::uint32_t> Sorted(std::vector<std::uint32_t> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

TEST(DiffPublishedKeysTest, Table) {
  const NativeSceneSources::OwnerTable base = Owners(200);
  struct Case {
    const char* what;
    std::function<NativeSceneSources::OwnerTable()> make;
    std::vector<std::uint32_t> expected;
  };
  // Copies of base can share its unchanged chunks, while Owners(198) and Owners(201) are built
  // anew: there the first 198 or 200 owners must be found equal by value. 0x1015 falls between the
  // old keys 0x1010 and 0x1020, so the tables are out of step for one entry and must fall back in
  // line.
  const Case cases[] = {
      {"the same table", [&] { return base; }, {}},
      {"one serial in the third chunk",
       [&] {
         auto t = base;
         t.FindMutable(0x1000 + 0x10 * 150)->second.serial = 999;
         return t;
       },
       {0x1000 + 0x10 * 150}},
      {"one transform",
       [&] {
         auto t = base;
         t.FindMutable(0x1000)->second.transform = scene_tree_test::SourceTransform({});
         return t;
       },
       {0x1000}},
      {"a key added and one gone",
       [&] {
         auto t = base;
         t.Erase(0x1010);
         NativeSceneSources::Owner owner;
         t.InsertOrAssign({0x1015, owner});
         return t;
       },
       {0x1010, 0x1015}},
      {"the new table ends first", [&] { return Owners(198); }, {0x1000 + 0x10 * 198, 0x1000 + 0x10 * 199}},
      {"the previous table ends first", [&] { return Owners(201); }, {0x1000 + 0x10 * 200}},
      {"an empty table", [&] { return NativeSceneSources::OwnerTable{}; }, {}},
  };
  for (const Case& c : cases) {
    const NativeSceneSources::OwnerTable now = c.make();
    std::vector<std::uint32_t> keys;
    DiffPublishedKeys(now, base, keys);
    if (std::string(c.what) == "an empty table") {
      // All 200 keys are gone. They are counted without Sorted, which would hide a key reported
      // twice.
      EXPECT_EQ(keys.size(), 200u) << c.what;
    } else {
      EXPECT_EQ(Sorted(keys), c.expected) << c.what;
    }
  }
}

TEST(DiffPublishedKeysTest, SourceRecordsDifferByAnyMember) {
  NativeSceneSources::SourceTable before;
  before.InsertOrAssign({0x10, NativeSceneSources::Source{1, 0x100, 0, 0, 0, std::nullopt}});
  before.InsertOrAssign({0x20, NativeSceneSources::Source{1, 0x100, 0, 1, 0, std::nullopt}});
  NativeSceneSources::SourceTable now = before;
  // One register is the sole difference, so a diff that compared just the first members would miss
  // it. The edit goes to the copy, and before keeps its record.
  now.FindMutable(0x20)->second.vertex_register = 8;
  std::vector<std::uint32_t> keys;
  DiffPublishedKeys(now, before, keys);
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{0x20}));
}

}  // namespace
}  // namespace qel::native

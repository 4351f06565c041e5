/*
 * Records snapshots, bare world lists and instance lists into a test recorder and checks the
 * calls, streams and counts that come out. Most tests fill a store, let the fixture build a
 * snapshot at the next tick and record it with a view whose matrices are the identity, so world
 * positions can be read directly as clip positions. Neighbouring draws of one geometry and one
 * instancing material are joined into runs of up to 256. Views and back ends are checked ahead of
 * any call, so a refused recording leaves the recorder empty.
 */
#include "native_graphics/scene/native_scene_recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <limits>

#include "native_graphics/scene/native_scene_publication.h"
#include "scene/scene_test_fixture.h"

namespace qel::native::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// With identity matrices and w equal to 1, the visible space is -1 to 1 in x and y and 0 to 1 in
// z. The scissor gives as edges the same rectangle that the viewport gives as origin and size: 10
// + 100 is 110 and 20 + 50 is 70.
NativeSceneView PlainView() {
  NativeSceneView view;
  view.view = Identity();
  view.projection = Identity();
  view.viewport = {10, 20, 100, 50, 0, 1};
  view.scissor = {10, 20, 110, 70};
  view.scissor_enable = true;
  return view;
}

// Copies the bytes because a byte buffer promises no alignment for floats. There is no range
// check: the caller has to make sure that 64 bytes follow the offset.
NativeSceneMatrix MatrixAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  NativeSceneMatrix m;
  std::memcpy(m.data(), bytes.data() + offset, 64);
  return m;
}

// Context and result live as long as the fixture and pass from one recording to the next. Members
// are destroyed in reverse order, so the store lets go of its draws and materials before the world
// goes.
struct Recording {
  SceneWorld world;
  NativeRetainedSceneStore store;
  NativeSceneRecordContext context;
  NativeSceneRecordResult result;

  NativeSceneRecordResult Record(const NativeSceneView& view = PlainView(), float blend = 1.0f) {
    // The tick goes up before each build, so this can be called repeatedly on one store, and tests
    // that build a snapshot themselves have to use the same counter.
    const auto snapshot = BuildNativeSceneSnapshot(store, ++tick);
    return RecordNativeSceneSnapshot(context, result, world.scene_backend, *snapshot, view, blend);
  }
  SceneTestRecorder& recorder() { return world.scene_backend.recorder; }
  std::uint64_t tick = 0;
};

// Three hundred equal objects become two draws of 256 and 44 with an instancing material, and 300
// single draws without one.
TEST(NativeSceneRecordingTest, RunsOfOneGeometryAndInstancingMaterialHoldAtMost256) {
  struct Case {
    bool instanced;
    std::uint64_t draws;
    std::uint64_t instanced_draws;
  };
  for (const Case& c : {Case{true, 2, 2}, Case{false, 300, 0}}) {
    Recording r;
    const auto geometry = r.world.Draw();
    const auto material = r.world.Material(c.instanced, 1);
    for (int i = 0; i < 300; ++i) {
      NativeSceneObjectDesc desc{geometry, material, Translation(static_cast<float>(i), 0, 0)};
      AddNativeSceneObject(r.store, desc);
    }
    const NativeSceneRecordResult result = r.Record();
    EXPECT_EQ(result.drawn, 300u);
    EXPECT_EQ(result.draws, c.draws);
    EXPECT_EQ(result.instanced_draws, c.instanced_draws);
    if (c.instanced) {
      EXPECT_EQ(r.recorder().Count("instanced 3 x256"), 1u);
      EXPECT_EQ(r.recorder().Count("instanced 3 x44"), 1u);
      // The 44 worlds of the second run take 44 * 64 = 2816 bytes.
      EXPECT_EQ(r.recorder().Count("transient 15 2816 64"), 1u);
      EXPECT_EQ(r.recorder().pipeline, &r.world.instanced_variant);
      // The last run's stream: worlds 256..299, transposed as the binding is.
      const NativeSceneMatrix last = MatrixAt(r.recorder().transient, 43 * 64);
      EXPECT_EQ(last[3], 299.0f);
      EXPECT_EQ(last[12], 0.0f);
    } else {
      EXPECT_EQ(r.recorder().Count("indexed 3 0"), 300u);
    }
  }
}

// A run is broken by a drawn instance of another pair or by its limit, not
// by bounds, a culled instance of another pair or a hidden one.
TEST(NativeSceneRecordingTest, RunsGoOnPastBoundsCulledAndHiddenInstances) {
  Recording r;
  const auto geometry = r.world.Draw();
  const auto material = r.world.Material(true, 0);
  // This material instances too, so it is the change of pair that ends a run, not a lack of
  // instancing.
  const auto other = r.world.Material(true, 0, 1);
  const NativeSceneBounds inside{{-0.5f, -0.5f, 0.2f}, {0.5f, 0.5f, 0.4f}};
  const NativeSceneBounds behind{{-1, -1, -3}, {1, 1, -2}};
  struct Item {
    bool other_material;
    std::optional<NativeSceneBounds> bounds;
    bool visible;
  };
  std::vector<Item> items;
  // Bounded and unbounded instances alternate here, which splits the stretches of the draw pack
  // but must not split the run.
  for (int i = 0; i < 100; ++i) items.push_back({false, i % 3 == 0 ? std::optional(inside) : std::nullopt, true});
  items.push_back({true, behind, true});  // culled
  items.push_back({true, std::nullopt, false});
  for (int i = 0; i < 200; ++i) items.push_back({false, std::nullopt, true});
  items.push_back({true, std::nullopt, true});
  items.push_back({false, std::nullopt, true});
  for (const Item& item : items) {
    // Bounded ones at the origin, inside the view; the others named by their place.
    const NativeSceneMatrix world = item.bounds ? Identity() : Translation(float(r.store.objects.size()), 0, 0);
    AddNativeSceneObject(r.store, {geometry, item.other_material ? other : material, world, item.bounds, 0, item.visible});
  }
  const NativeSceneRecordResult result = r.Record();
  // The drawn ones are 100 + 200 + 1 + 1; the hidden one counts neither as drawn nor as culled.
  EXPECT_EQ(result.drawn, 302u);
  EXPECT_EQ(result.culled, 1u);
  EXPECT_EQ(result.draws, 4u);  // 256, 44, the other one, the last one
  // The last two runs hold one instance each and are recorded as plain indexed draws, although
  // their materials could be instanced.
  EXPECT_EQ(result.instanced_draws, 2u);
  EXPECT_EQ(r.recorder().Count("instanced 3 x256"), 1u);
  EXPECT_EQ(r.recorder().Count("instanced 3 x44"), 1u);
  EXPECT_EQ(r.recorder().Count("indexed 3 0"), 2u);
  // The second run starts at the 257th drawn world: object 258 (two skipped).
  EXPECT_EQ(r.recorder().Count("transient 15 2816 64"), 1u);
  EXPECT_EQ(MatrixAt(r.recorder().transient, 0)[12], 258.0f);
  // Place 43 of the second run is drawn world 299 counted from 0, and the two skipped objects
  // shift it to object 301.
  EXPECT_EQ(MatrixAt(r.recorder().transient, 43 * 64)[12], 301.0f);
}

TEST(NativeSceneRecordingTest, InstancesWithBoundsOutsideOnePlaneAreCulled) {
  Recording r;
  const auto geometry = r.world.Draw();
  const auto material = r.world.Material(false);
  struct Case {
    const char* name;
    NativeSceneBounds bounds;
    bool visible;
    bool drawn;
    // Large enough in one case to overflow: 10 * 3e38 is beyond the range of a float. Such a box
    // cannot be judged, so it is kept.
    float scale = 1;
  };
  const Case cases[] = {
      {"behind (z below 0)", {{-1, -1, -3}, {1, 1, -2}}, true, false},
      {"just behind (z between -w and 0)", {{-1, -1, -0.8f}, {1, 1, -0.2f}}, true, false},
      {"straddles", {{-1, -1, -1}, {1, 1, 0.5f}}, true, true},
      {"right of x = w", {{2, -1, 0.2f}, {3, 1, 0.4f}}, true, false},
      {"left of x = -w", {{-3, -1, 0.2f}, {-1.5f, 1, 0.4f}}, true, false},
      {"below y = -w", {{-1, -3, 0.2f}, {1, -1.5f, 0.4f}}, true, false},
      {"above y = w", {{-1, 1.5f, 0.2f}, {1, 3, 0.4f}}, true, false},
      {"beyond z = w", {{-1, -1, 1.5f}, {1, 1, 3}}, true, false},
      {"left, across y", {{-3, -3, 0.2f}, {-1.5f, 3, 0.4f}}, true, false},
      // Each corner outside a plane, but not all outside the same one.
      {"left and right", {{-3, -0.5f, 0.2f}, {3, 0.5f, 0.4f}}, true, true},
      {"inside", {{-0.5f, -0.5f, 0.2f}, {0.5f, 0.5f, 0.4f}}, true, true},
      // Behind the camera too, but x overflows to infinity: kept.
      {"non-finite corner", {{-3e38f, -1, -3}, {3e38f, 1, -2}}, true, true, 10},
      {"invisible", {{-0.5f, -0.5f, 0.2f}, {0.5f, 0.5f, 0.4f}}, false, false},
  };
  std::size_t expected_drawn = 0;
  std::size_t expected_culled = 0;
  for (const Case& c : cases) {
    NativeSceneMatrix world = Identity();
    world[0] = world[5] = world[10] = c.scale;
    NativeSceneObjectDesc desc{geometry, material, world, c.bounds, 0, c.visible};
    AddNativeSceneObject(r.store, desc);
    expected_drawn += c.drawn ? 1 : 0;
    // A hidden instance is passed over before its bounds matter, so it must not add to the culled
    // count. The table comes to 4 drawn and 8 culled.
    expected_culled += (c.visible && !c.drawn) ? 1 : 0;
  }
  NativeSceneView view = PlainView();
  // A NaN in a view-projection that is not engaged is ignored.
  view.view_projection[0] = kNaN;
  const NativeSceneRecordResult result = r.Record(view);
  EXPECT_EQ(result.drawn, expected_drawn);
  EXPECT_EQ(result.culled, expected_culled);
  // The material does not instance, so each drawn object is a draw of its own.
  EXPECT_EQ(result.draws, expected_drawn);
}

// View and projection must be finite, and the combined matrix too once it is engaged. Viewport and
// scissor are scaled by the ratio of the target's real size to its nominal size.
TEST(NativeSceneRecordingTest, ViewsAreCheckedAndScaledToTheTarget) {
  Recording r;
  NativeSceneView nan = PlainView();
  nan.projection[5] = kNaN;
  EXPECT_EQ(ErrorOf([&] { r.Record(nan); }), "nonfinite native scene camera");
  EXPECT_TRUE(r.recorder().calls.empty());
  NativeSceneView engaged = PlainView();
  engaged.view_projection_engaged = true;
  engaged.view_projection[2] = kNaN;
  EXPECT_EQ(ErrorOf([&] { r.Record(engaged); }), "nonfinite native scene camera");

  // An empty snapshot still sets viewport and scissor.
  r.context.target_scale = {1280, 720, 640, 360};
  EXPECT_EQ(r.Record().draws, 0u);
  const NativeBackendViewport& v = r.recorder().viewport;
  EXPECT_EQ(v.x, 20.0f);
  EXPECT_EQ(v.y, 40.0f);
  EXPECT_EQ(v.width, 200.0f);
  EXPECT_EQ(v.height, 100.0f);
  EXPECT_EQ(r.recorder().scissor.left, 20);
  EXPECT_EQ(r.recorder().scissor.bottom, 140);
  EXPECT_TRUE(r.recorder().scissor_enabled);

  // Equal sizes give a ratio of 1; the rectangle comes out as it went in, so nothing of the
  // earlier scale is left.
  r.context.target_scale = {640, 360, 640, 360};
  r.Record();
  EXPECT_EQ(r.recorder().viewport.x, 10.0f);
  EXPECT_EQ(r.recorder().viewport.width, 100.0f);
}

TEST(NativeSceneRecordingTest, MatrixBindingsAreFilledFromTheViewAndJitterMovesOnlyTheProjection) {
  Recording r;
  // Buffer: view at 0, projection at 64, transposed view at 128, world at 192 (transposed).
  std::vector<NativeSceneConstantBuffer> constants;
  // Each binding names a matrix kind, its byte offset and whether to transpose it. Four matrices
  // of 64 bytes fill the 256 exactly.
  constants.push_back({0, 1, std::vector<std::uint8_t>(256), {{1, 0, 0}, {2, 64, 0}, {5, 128, 0}, {0, 192, 1}}});
  // A buffer without bindings has to arrive with its bytes unchanged.
  constants.push_back({1, 0, std::vector<std::uint8_t>(16, 3), {}});
  auto material = std::make_shared<const NativeSceneMaterial>(
      r.world.backend, &r.world.pipeline, std::move(constants), std::vector<NativeSceneTextureBinding>{},
      std::span<const NativeSceneSamplerBinding>{}, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
  AddNativeSceneObject(r.store, {r.world.Draw(), material, Translation(1, 2, 3)});
  NativeSceneView view = PlainView();
  view.view = Translation(0, 0, 5);
  view.projection = Identity();
  // Entry 11 is the fourth column of row 2, so clip w is taken from z. Jitter adds a multiple of
  // the fourth column to the first, which would do nothing in row 2 if this were zero.
  view.projection[11] = 1;  // a w column to jitter from
  view.projection[15] = 0;
  r.context.jitter = {0.5f, 0};
  r.Record(view);
  ASSERT_EQ(r.recorder().constants.size(), 2u);
  const auto& bytes = r.recorder().constants[0];
  const NativeSceneMatrix written_view = MatrixAt(bytes, 0);
  const NativeSceneMatrix projection = MatrixAt(bytes, 64);
  const NativeSceneMatrix transposed_view = MatrixAt(bytes, 128);
  const NativeSceneMatrix world = MatrixAt(bytes, 192);
  // The view keeps its translation of 5 without any trace of the jitter.
  EXPECT_EQ(written_view[14], 5.0f);
  EXPECT_EQ(transposed_view[11], 5.0f);
  EXPECT_EQ(projection[2 * 4 + 0], 0.5f);  // row 2 gains half its fourth column
  // Row 0 has a zero in its fourth column, so its first entry gains 0.5 * 0 and stays 1.
  EXPECT_EQ(projection[0], 1.0f);
  EXPECT_EQ(world[3], 1.0f);  // transposed
  EXPECT_EQ(world[7], 2.0f);
  EXPECT_EQ(r.recorder().constants[1], std::vector<std::uint8_t>(16, 3));
  // The material's blend factor is recorded once, for the single draw.
  EXPECT_EQ(r.recorder().Count("blend 0.5"), 1u);
}

// Snapshot and assets belong to one world while the recording goes to another's back end. Both the
// snapshot form and the form with the caller's worlds refuse with the same message.
TEST(NativeSceneRecordingTest, AForeignSnapshotIsRefusedBeforeAnythingIsRecorded) {
  Recording r;
  SceneWorld other;
  AddNativeSceneObject(r.store, r.world.Object());
  const auto snapshot = BuildNativeSceneSnapshot(r.store, 1);
  EXPECT_EQ(
      ErrorOf([&] { RecordNativeSceneSnapshot(r.context, r.result, other.scene_backend, *snapshot, PlainView(), 1); }),
      "scene snapshot belongs to another backend");
  EXPECT_TRUE(other.scene_backend.recorder.calls.empty());
  const NativeSceneMatrix worlds[] = {Identity()};
  EXPECT_EQ(ErrorOf([&] {
              RecordNativeSceneSnapshotInstanced(r.context, r.result, other.scene_backend, *r.world.Draw(),
                                                 *r.world.Material(), worlds, PlainView());
            }),
            "scene snapshot belongs to another backend");
}

// A foreign instance is refused even when it is hidden, but one removed before the snapshot was
// built must not matter any more. The bare cases repeat this without prepared draw packs and asset
// pairs, so the instances themselves have to be looked at.
TEST(NativeSceneRecordingTest, AnInstanceOfAnotherBackendIsRefusedWhereverItIs) {
  enum class Foreign { visible, invisible, removed };
  struct Case {
    Foreign foreign;
    // The snapshot as a caller could make it, without its draw packs.
    bool bare;
  };
  for (const Case c : {Case{Foreign::visible, false}, Case{Foreign::invisible, false}, Case{Foreign::removed, false},
                       Case{Foreign::visible, true}, Case{Foreign::removed, true}}) {
    SCOPED_TRACE(static_cast<int>(c.foreign) * 2 + c.bare);
    Recording r;
    SceneWorld other;
    NativeSceneObjectDesc outside = r.world.Object();
    // This box lies outside the view and comes first, so it is culled before the foreign instance
    // is reached.
    outside.bounds = NativeSceneBounds{{5, 5, 5}, {6, 6, 6}};
    AddNativeSceneObject(r.store, outside);
    NativeSceneObjectDesc foreign = other.Object();
    foreign.visible = c.foreign != Foreign::invisible;
    const std::uint64_t foreign_key = AddNativeSceneObject(r.store, foreign);
    AddNativeSceneObject(r.store, r.world.Object());
    if (c.foreign == Foreign::removed) {
      // The foreign object must have been in a snapshot once; only then does its removal have to
      // clear it from packs and pairs.
      BuildNativeSceneSnapshot(r.store, ++r.tick);
      RemoveNativeSceneObject(r.store, foreign_key);
    }
    NativeSceneSnapshotRef snapshot = BuildNativeSceneSnapshot(r.store, ++r.tick);
    // Only tick and instances are carried over, leaving the packs and pairs at their null
    // defaults.
    if (c.bare) snapshot = std::make_shared<const NativeSceneSnapshot>(NativeSceneSnapshot{r.tick, snapshot->instances});
    const std::string error = ErrorOf(
        [&] { RecordNativeSceneSnapshot(r.context, r.result, r.world.scene_backend, *snapshot, PlainView(), 1); });
    if (c.foreign == Foreign::removed) {
      EXPECT_EQ(error, "");
      // The culled object aside, only the last one added remains to be drawn.
      EXPECT_EQ(r.result.drawn, 1u);
    } else {
      EXPECT_EQ(error, "scene snapshot belongs to another backend");
      EXPECT_TRUE(r.recorder().calls.empty());
    }
    // Culled on the way to the foreign instance, or among all.
    EXPECT_EQ(r.result.culled, 1u);
  }
}

// The caller supplies the worlds directly, without a store or snapshot, and the same limit of 256
// applies.
TEST(NativeSceneRecordingTest, TheInstancedFormRecordsTheCallersWorldsInRuns) {
  Recording r;
  std::vector<NativeSceneMatrix> worlds;
  for (int i = 0; i < 300; ++i) worlds.push_back(Translation(0, static_cast<float>(i), 0));
  const auto draw = r.world.Draw();
  const auto result = RecordNativeSceneSnapshotInstanced(r.context, r.result, r.world.scene_backend, *draw,
                                                         *r.world.Material(true, 0), worlds, PlainView());
  EXPECT_EQ(result.drawn, 300u);
  EXPECT_EQ(result.draws, 2u);
  EXPECT_EQ(result.instanced_draws, 2u);
  // The second run starts at world 256, so the matrix at byte 64 is number 257, and its y lies in
  // entry 13.
  EXPECT_EQ(MatrixAt(r.recorder().transient, 64)[13], 257.0f);
  const auto single = RecordNativeSceneSnapshotInstanced(r.context, r.result, r.world.scene_backend, *draw,
                                                         *r.world.Material(false), worlds, PlainView());
  // The counts are those of this call alone; the two draws before it are not added.
  EXPECT_EQ(single.draws, 300u);
  EXPECT_EQ(single.instanced_draws, 0u);
}

// The blend runs from the previous world at 0 to the current one at 1: halfway between x = 1 and x
// = 3 is 2. Values below 0 act as 0, values above 1 as 1, and a NaN gives the current world.
TEST(NativeSceneRecordingTest, ABlendOfZeroDrawsThePreviousWorldOfThisTick) {
  Recording r;
  NativeSceneObjectDesc desc = r.world.Object(Translation(1, 0, 0), r.world.Material(false));
  const std::uint64_t key = AddNativeSceneObject(r.store, desc);
  // This publishes x = 1 at tick 1. The snapshot below follows at tick 2, and only such a direct
  // successor keeps the old world as its previous one.
  r.Record();
  desc.world = Translation(3, 0, 0);
  UpdateNativeSceneObject(r.store, key, desc);
  struct Case {
    float blend;
    float x;
  };
  const auto snapshot = BuildNativeSceneSnapshot(r.store, ++r.tick);
  for (const Case& c : {Case{0, 1}, Case{-2, 1}, Case{0.5f, 2}, Case{1, 3}, Case{kNaN, 3}, Case{7, 3}}) {
    RecordNativeSceneSnapshot(r.context, r.result, r.world.scene_backend, *snapshot, PlainView(), c.blend);
    // The last constants recorded are those of the latest pass, with the world matrix at byte 64.
    EXPECT_EQ(MatrixAt(r.recorder().constants.back(), 64)[12], c.x) << c.blend;
  }
}

}  // namespace
}  // namespace qel::native::test

namespace qel::native::test {
namespace {

// The batch form against the snapshot form over a list of the same
// instances in the same order: the same calls, streams, counts and errors.
TEST(NativeSceneRecordingTest, TheInstanceFormRecordsWhatASnapshotOfTheSameListRecords) {
  // The material number is an index into the table built for each case.
  struct Item {
    int material;  // 0 instancing, 1 another instancing one, 2 not instancing, 3 another back end's
    std::optional<NativeSceneBounds> bounds;
    bool visible = true;
  };
  const NativeSceneBounds inside{{-0.5f, -0.5f, 0.2f}, {0.5f, 0.5f, 0.4f}};
  const NativeSceneBounds behind{{-1, -1, -3}, {1, 1, -2}};
  const auto run = [](int material, int count) { return std::vector<Item>(count, Item{material, std::nullopt}); };
  std::vector<Item> mixed = run(0, 100);
  // Bounds on each third item vary the list without ending the run, as long as the box is in view.
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i].bounds = inside;
  mixed.push_back({1, behind});
  mixed.push_back({1, std::nullopt, false});
  for (const Item& item : run(0, 200)) mixed.push_back(item);
  mixed.push_back({2, std::nullopt});
  mixed.push_back({0, std::nullopt});
  std::vector<Item> foreign = {{0, behind}, {0, std::nullopt}, {3, std::nullopt}, {0, std::nullopt}};
  // Here the foreign instance is hidden, so both forms must agree on it without its ever being
  // drawn.
  std::vector<Item> hidden_foreign = {{0, behind}, {3, std::nullopt, false}};
  const std::vector<Item> cases[] = {run(0, 300), mixed, run(2, 5), foreign, hidden_foreign, {}};
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(c);
    Recording r;
    SceneWorld other;
    const NativeSceneMaterialRef materials[] = {r.world.Material(true, 1), r.world.Material(true, 0, 1),
                                                r.world.Material(false), other.Material()};
    std::vector<NativeSceneInstanceRef> instances;
    NativeSceneSnapshot snapshot;
    for (const Item& item : cases[c]) {
      auto instance = std::make_shared<NativeSceneInstance>();
      // Keys rise with the position and the order is 0 throughout, so appending at the end keeps
      // the snapshot's instances sorted, as their order key requires.
      instance->key = instances.size() + 1;
      const float place = static_cast<float>(instances.size());
      instance->desc = {item.material == 3 ? other.Draw() : r.world.Draw(), materials[item.material],
                        item.bounds ? Identity() : Translation(place, 0, 0), item.bounds, 0, item.visible};
      instances.push_back(instance);
      snapshot.instances.PushBack({NativeSceneOrderOf(*instance), instance});
    }
    // A blend of 1 draws the current worlds, matching the instance form, which takes no blend; the
    // instances' previous worlds are not set here.
    const std::string snapshot_error = ErrorOf(
        [&] { RecordNativeSceneSnapshot(r.context, r.result, r.world.scene_backend, snapshot, PlainView(), 1); });
    // Copied, because the second recording writes to the same result.
    const NativeSceneRecordResult expected = r.result;
    // Emptying the recorder while saving its contents lets the second recording start clean, so
    // the comparisons below do not see calls from both.
    const std::vector<std::string> calls = std::exchange(r.recorder().calls, {});
    const std::vector<std::uint8_t> transient = std::exchange(r.recorder().transient, {});
    const auto constants = std::exchange(r.recorder().constants, {});
    const std::string error =
        ErrorOf([&] { RecordNativeSceneInstances(r.context, r.result, r.world.scene_backend, instances, PlainView()); });
    // Either both are empty or both carry the same message; the counts compared next must match
    // after a refusal as well.
    EXPECT_EQ(error, snapshot_error);
    EXPECT_EQ(r.result.drawn, expected.drawn);
    EXPECT_EQ(r.result.culled, expected.culled);
    EXPECT_EQ(r.result.draws, expected.draws);
    EXPECT_EQ(r.result.instanced_draws, expected.instanced_draws);
    EXPECT_EQ(r.recorder().calls, calls);
    EXPECT_EQ(r.recorder().transient, transient);
    EXPECT_EQ(r.recorder().constants, constants);
  }
}

}  // namespace
}  // namespace qel::native::test

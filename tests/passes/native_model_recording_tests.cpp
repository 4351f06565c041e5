/*
 * Runs the model pass over hand-made frames and checks the batches, decline reasons, counters and
 * velocity draws that come out. Sources holds the program, geometry and animation and turns them
 * into callbacks; Build wraps a list of entries in a snapshot and a pass, runs
 * NativeFullFrameModels::Build and flattens the answer into Built. Kept work lives in the
 * NativeFullFrameModels object, so tests of reuse build again with the same object and the same
 * Sources, while a fresh pair starts cold. The world inside Sources counts captures over its whole
 * life, whereas the counters in a result belong to one build.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kuv/byte_order.h"
#include "native_graphics/passes/native_full_frame_models.h"
#include "native_graphics/passes/native_model_batches.h"
#include "native_graphics/passes/native_model_recording.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "passes/native_model_recording_fixture.h"
#include "passes/native_models_frame_fixture.h"

namespace qel::native {
namespace {

using namespace models_test;
using Entries = std::vector<std::shared_ptr<NativeRenderEntry>>;

// One program per slot (slot 5 the alternative), one geometry; counted.
struct Sources {
  // Must stay the first member: program and geometry call it in their initialisers, and members
  // are initialised in the order of their declaration.
  RecordingWorld world;
  std::shared_ptr<const NativeSceneGroupMaterial> program = world.Program();
  std::shared_ptr<const NativeSceneGroupMaterial> alternative;
  std::shared_ptr<const NativeRetainedDraw> geometry = world.Geometry();
  std::optional<NativeScenePassAnimation> animation;
  bool reuse_off = false;
  int interned = 0;

  // The callbacks hold this, so the Sources object has to outlive the build that uses them. They
  // read program, alternative and geometry when called, but animation is copied here, so a changed
  // animation reaches the pass through a new call of Make.
  NativeFullFrameModelSources Make() {
    NativeFullFrameModelSources s;
    s.group_material = [this](std::uint32_t slot) { return slot == 5 && alternative ? alternative : program; };
    s.retained_draw = [this](const NativeModelBatchLayout&, std::uint32_t) { return geometry; };
    // Stays at 1, so no rebuild seen in these tests can come from a changed source generation.
    s.source_generation = [] { return std::uint64_t{1}; };
    s.capture = world.Capture();
    // Hands the same material back and counts the call. It merges nothing, so any sharing a test
    // sees was done before the material got here.
    s.intern_material = [this](std::shared_ptr<const NativeSceneMaterial> m) {
      ++interned;
      return m;
    };
    s.animation = animation;
    return s;
  }
};

// One build's result. The reasons cover drawn entries too, under the plain reason "models", so a
// test can count draws and refusals in the same list; instances is the total over all batches.
struct Built {
  NativeFullFrameBuiltModels models;
  std::vector<std::string> reasons;
  std::size_t instances = 0;
};

// Builds one view of one frame. The caches in models carry over from call to call, and a fresh
// pass and a fresh set of callbacks are made each time.
Built Build(NativeFullFrameModels& models, const Entries& entries, Sources& sources, std::uint32_t view = 0,
            bool motion = false, NativeModelInterpolation interpolation = {}, bool reversed_depth = false) {
  NativeRenderRegistrySnapshot snapshot = Snapshot(entries);
  // The snapshot takes the interpolation's tick, so that an entry whose previous_pose_tick has the
  // same number counts as fresh in the blending test.
  snapshot.tick = interpolation.tick;
  NativeFullFrameModelPass pass;
  pass.view_index = view;
  pass.census = true;
  pass.motion_vectors = motion;
  pass.targets.reversed_depth = reversed_depth ? 1 : 0;
  pass.frame_identity.interpolate = interpolation.enabled != 0;
  // The fraction travels as its raw bits, which lets the NaN case reach the pass unchanged.
  pass.frame_identity.blend_bits = std::bit_cast<std::uint32_t>(interpolation.fraction);
  Built built;
  built.models = models.Build(snapshot, FrustumCamera(), pass, sources.Make(), nullptr);
  for (const auto& d : built.models.declines) built.reasons.push_back(d.reason);
  for (const auto& b : built.models.batches) built.instances += b.instances.size();
  return built;
}

// Matches the whole string, so counting "models" leaves out "models_failed" and the other reasons
// that start the same way.
std::uint64_t Count(const Built& built, const std::string& reason) {
  std::uint64_t n = 0;
  for (const auto& r : built.reasons) n += r == reason ? 1 : 0;
  return n;
}

// A list of one pose: the identity with x in element 12, the place the velocity test reads from
// world and previous_world.
NativePoseListPtr Translated(float x) {
  auto poses = std::make_shared<NativePoseList>(1);
  (*poses)[0] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
  return poses;
}

TEST(NativeModelRecordingTest, EqualRowsDoTheirWorkOnceAndBatchTogether) {
  NativeFullFrameModels models;
  Sources sources;
  const Built built = Build(models, {Entry(1, 0, 0, 10), Entry(2, 0, 0, 20)}, sources);
  const auto& c = built.models.counters;
  EXPECT_EQ(c.drawn, 2u);
  EXPECT_EQ(c.draws, 2u);
  EXPECT_EQ(c.rows[0], 1u);  // one eligible row, brought up to date once
  // The first entry resolves and captures the shared row and the second finds that work in the
  // memo, hence one hit, one resolve and one capture for two drawn instances.
  EXPECT_EQ(c.memo_hits, 1u);
  EXPECT_EQ(c.resolves, 1u);
  EXPECT_EQ(sources.world.captures, 1);
  ASSERT_EQ(built.models.batches.size(), 1u);
  EXPECT_EQ(built.models.batches[0].instances.size(), 2u);
  EXPECT_EQ(Count(built, "models"), 2u);
}

TEST(NativeModelRecordingTest, AnUnchangedFrameKeepsItsInstancesAndReuseOffRebuildsTheSame) {
  for (const bool reuse_off : {false, true}) {
    SCOPED_TRACE(reuse_off);
    NativeFullFrameModels models;
    // The hook is a lambda without captures, so what it reads must be static. A static is
    // initialised once though the loop body runs twice, which is why the next line assigns it
    // again in each round.
    static bool off = false;
    off = reuse_off;
    models.state().reuse_off = [] { return off; };
    Sources sources;
    // A camera constant: kept rows only rewrite it.
    sources.program = sources.world.Program({RecordingWorld::Constant("g_mViewProjection", 64)});
    const Entries entries = {Entry(1, 0, 0, 10), Entry(2, 0, 0, 20)};
    const Built first = Build(models, entries, sources);
    const Built second = Build(models, entries, sources);
    const auto& c = second.models.counters;
    // Both modes must give the same picture, so these checks stand outside the branch; the two
    // modes differ in the counters alone.
    EXPECT_EQ(second.instances, first.instances);
    EXPECT_EQ(second.models.batches.size(), first.models.batches.size());
    EXPECT_EQ(c.drawn, 2u);
    // With reuse off the second frame does all its work again: both instances are derived and
    // nothing is counted as kept or found in a cache.
    if (reuse_off) {
      EXPECT_EQ(c.reused, 0u);
      EXPECT_EQ(c.rows[1], 0u);
      EXPECT_EQ(c.cache_hits, 0u);
      EXPECT_EQ(c.sources[0], 0u);
      EXPECT_EQ(c.derived, 2u);
    } else {
      // Two instances are reused but one row is kept, because the two entries share that row. The
      // capture count is still 1 from the first frame.
      EXPECT_EQ(c.reused, 2u);
      EXPECT_EQ(c.derived, 0u);
      EXPECT_EQ(c.rows[1], 1u);
      EXPECT_EQ(sources.world.captures, 1);
      // The same instance objects are batched again.
      EXPECT_EQ(*second.models.batches[0].instances.begin(), *first.models.batches[0].instances.begin());
    }
  }
}

// A bound camera matrix can be rewritten in a kept capture, while an unbound one is part of its
// bytes. With the view alone bound, the projection is still baked in, so that case needs a second
// capture just as the case with none bound does.
TEST(NativeModelRecordingTest, AMovedCameraKeepsTheCaptureOnlyWhereTheMaterialBindsTheCameraConstants) {
  struct Case {
    const char* what;
    std::vector<NativeSceneMatrixKind> bound;
    int captures;
  };
  // Camera constants the material does not bind as matrices are baked into
  // the capture: a moved camera needs a new one.
  const Case cases[] = {
      {"both bound", {NativeSceneMatrixKind::View, NativeSceneMatrixKind::Projection}, 1},
      {"the view alone bound", {NativeSceneMatrixKind::View}, 2},
      {"none bound", {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NativeFullFrameModels models;
    Sources sources;
    sources.world.camera_matrices = c.bound;
    sources.program = sources.world.Program(
        {RecordingWorld::Constant("g_mView", 64), RecordingWorld::Constant("g_mProjection", 64)});
    const Entries entries = {Entry(1, 0, 0, 10)};
    // The Build helper leaves the camera of its pass alone, so this test fills a pass of its own
    // and calls the models object directly.
    NativeFullFrameModelPass pass;
    // Steps through elements 0, 5, 10 and 15, the diagonal, which makes all three matrices the
    // identity.
    for (std::size_t i = 0; i < 16; i += 5) {
      pass.camera.view[i] = pass.camera.projection[i] = pass.camera.view_projection[i] = 1.0f;
    }
    // One snapshot serves both builds, so the camera is the sole difference between them.
    const NativeRenderRegistrySnapshot snapshot = Snapshot(entries);
    models.Build(snapshot, FrustumCamera(), pass, sources.Make(), nullptr);
    // The projection is the identity, so the product of view and projection moves by the same 5 in
    // element 12 and the two matrices stay consistent.
    pass.camera.view[12] = 5.0f;
    pass.camera.view_projection[12] = 5.0f;
    const NativeFullFrameBuiltModels moved = models.Build(snapshot, FrustumCamera(), pass, sources.Make(), nullptr);
    EXPECT_EQ(moved.counters.drawn, 1u);
    EXPECT_EQ(sources.world.captures, c.captures);
    // The expected captures are a total over both builds: 1 means the second build was served from
    // the cache, 2 means it took a capture itself.
    EXPECT_EQ(moved.counters.cache_hits, c.captures == 1 ? 1u : 0u);
    EXPECT_EQ(moved.counters.captures, c.captures == 1 ? 0u : 1u);
    if (c.captures == 2) {
      // The new capture binds the moved camera.
      ASSERT_EQ(sources.world.captured.size(), 2u);
      // Compares the first constant, the view, since that is the matrix that moved; the projection
      // is the same in both builds.
      EXPECT_NE(sources.world.captured[1][0].bytes, sources.world.captured[0][0].bytes);
    }
  }
}

// Two kinds of refusal share this table: rows that are known not to draw, with a reason of their
// own, and rows whose build fails, reported as "models_failed". Either way nothing is drawn and no
// empty batch is left behind.
TEST(NativeModelRecordingTest, RowsThatCannotDrawDeclineAndFailingRowsFailEachBuild) {
  struct Case {
    const char* name;
    std::vector<NativeMaterialConstantRecord> constants;
    std::vector<NativeMaterialStateOverride> overrides;
    bool other_backend;
    const char* reason;
  };
  const Case cases[] = {
      {"scissor", {}, {{200, 1}}, false, "models_scissor"},
      {"other back end", {}, {}, true, "models_missing_geometry"},
      {"48-byte view", {RecordingWorld::Constant("g_mView", 48)}, {}, false, "models_failed"},
      {"animation not valid", {RecordingWorld::Constant("m_WaterTime", 16)}, {}, false, "models_failed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NativeFullFrameModels models;
    Sources sources;
    sources.program = sources.world.Program(k.constants, k.overrides);
    // The geometry is made on a second back end while the capture still comes from the world's
    // own, so the two do not belong together.
    if (k.other_backend) sources.geometry = sources.world.Geometry(std::make_shared<testing::FakeRenderBackend>());
    // The second build shows that a refused row is not taken for a finished one later on: it gives
    // the same reason again, once for each of the two entries that share it.
    for (int build = 0; build < 2; ++build) {
      const Built built = Build(models, {Entry(1, 0, 0, 10), Entry(2, 0, 0, 20)}, sources);
      EXPECT_EQ(built.models.counters.drawn, 0u);
      EXPECT_TRUE(built.models.batches.empty());
      EXPECT_EQ(Count(built, k.reason), 2u);
    }
  }
}

TEST(NativeModelRecordingTest, TheWaterTimeNeedsValidAnimationAndASignalChangeRebuildsOnlyAnimatedRows) {
  NativeFullFrameModels models;
  Sources sources;
  sources.program = sources.world.Program({RecordingWorld::Constant("m_WaterTime", 16)});
  sources.alternative = sources.world.Program({RecordingWorld::Constant("g_mWorld", 64)});
  auto animated = Entry(1, 0, 0, 10);
  auto plain = Entry(2, 0, 0, 20);
  // Slot 5 makes group_material return the alternative program, so this entry gets a row that does
  // not depend on the animation.
  plain->models[0].layout = Layout(1, 0, {{5}});
  // No animation is set yet, so the water row fails and the plain one draws alone. One failing row
  // does not hold back the others in its frame.
  EXPECT_EQ(Build(models, {animated, plain}, sources).models.counters.drawn, 1u);
  sources.animation = NativeScenePassAnimation{std::bit_cast<std::uint32_t>(2.5f), 0};
  Built built = Build(models, {animated, plain}, sources);
  EXPECT_EQ(built.models.counters.drawn, 2u);
  ASSERT_FALSE(sources.world.captured.empty());
  // The last capture has to be the water row's, and its size tells: 16 bytes, where the plain
  // program's constant has 64.
  const auto& water = sources.world.captured.back()[0];
  ASSERT_EQ(water.bytes.size(), 16u);
  // The time is stored big-endian: 2.5f has the bits 0x40200000, so the constant starts with the
  // bytes 40 20 00 00.
  EXPECT_EQ(kuv::LoadBE32(water.bytes.data()), std::bit_cast<std::uint32_t>(2.5f));
  // Kept: both rows keep their constants.
  built = Build(models, {animated, plain}, sources);
  EXPECT_EQ(built.models.counters.rows[1], 2u);
  // Changes the flags and leaves the time bits as they were, so the rebuild below comes from the
  // signal alone.
  sources.animation->flags = kPassAnimationSignalBrightness;
  built = Build(models, {animated, plain}, sources);
  EXPECT_EQ(built.models.counters.rows[1], 1u);  // only the plain row kept
}

TEST(NativeModelRecordingTest, EqualObjectConstantsShareAnObjectMaterial) {
  NativeFullFrameModels models;
  Sources sources;
  sources.program = sources.world.Program({RecordingWorld::Constant("g_Colour", 16)});
  // Marks byte 3 of an otherwise default value, the byte read back below. Each call makes a new
  // list, so the two red entries are equal by value and not by pointer.
  const auto colour = [](std::uint8_t v) {
    NativeRenderObjectConstant c;
    c.name = "g_Colour";
    c.value[3] = v;
    return std::make_shared<const NativeRenderObjectConstants>(NativeRenderObjectConstants{c});
  };
  auto red = Entry(1, 0, 0, 10);
  red->constants = colour(1);
  auto red_again = Entry(2, 0, 0, 20);
  red_again->constants = colour(1);
  auto blue = Entry(3, 0, 0, 30);
  blue->constants = colour(2);
  const Built built = Build(models, {red, red_again, blue}, sources);
  const auto& c = built.models.counters;
  EXPECT_EQ(c.drawn, 3u);
  EXPECT_EQ(c.object_constants, 3u);
  // Three objects with the values 1, 1 and 2 need two materials: the second red one finds the
  // first one's material by its value.
  EXPECT_EQ(c.object_materials[0], 2u);  // made for the cache
  EXPECT_EQ(c.object_materials[1], 0u);
  EXPECT_EQ(c.carried, 0u);  // each sets its own
  EXPECT_EQ(sources.interned, 2);
  // The row's capture, and the two object materials built from its base
  // capture with their values alone.
  EXPECT_EQ(sources.world.captures, 1);
  ASSERT_EQ(sources.world.base_captures, 1);
  // The lists follow the order in which the materials were made: red with 1, then blue with 2.
  // Each holds the object's own constant and nothing else of the row.
  const std::vector<std::vector<NativeNamedConstant>>& values = sources.world.palettes.back()->built;
  ASSERT_EQ(values.size(), 2u);
  ASSERT_EQ(values[0].size(), 1u);
  EXPECT_EQ(values[0][0].name, "g_Colour");
  EXPECT_EQ(values[0][0].bytes[3], 1u);
  EXPECT_EQ(values[1][0].bytes[3], 2u);
  // A new captured material for the row (a view of reversed depth) gives
  // it a new base capture and new object materials.
  EXPECT_EQ(Build(models, {red, blue}, sources, 0, false, {}, true).models.counters.object_materials[0], 2u);
  // Object materials hang on the capture they were built from, so both values had to be made again
  // although neither had changed.
  EXPECT_EQ(sources.world.captures, 2);
  EXPECT_EQ(sources.world.base_captures, 2);
  // Two alike constants of one stage: built without the cache.
  NativeFullFrameModels uncached;
  Sources twice;
  twice.program = twice.world.Program({RecordingWorld::Constant("g_Colour", 16), RecordingWorld::Constant("g_Colour", 16)});
  const Built alike = Build(uncached, {red, red_again}, twice);
  EXPECT_EQ(alike.models.counters.object_materials[0], 0u);
  // Equal values cost two materials here, one per object, because without the cache nothing is
  // looked up.
  EXPECT_EQ(alike.models.counters.object_materials[1], 2u);
}

TEST(NativeModelRecordingTest, SkinnedPalettesFillTheWorldArrayOrDecline) {
  struct Case {
    std::size_t bytes;
    std::uint32_t register_class;
    bool drawn;
  };
  // One bone: 12 words; 48 bytes hold them, 40 bytes do not; the pixel
  // stage's world array (class 3) never takes a palette.
  for (const Case k : {Case{48, 1, true}, Case{64, 1, true}, Case{40, 1, false}, Case{48, 3, false}}) {
    // The palette has 12 words of 4 bytes, so 48 bytes are filled exactly and 64 leave 16 over. In
    // the 48-byte case of class 3 the size would do, and the register class alone refuses it.
    SCOPED_TRACE(::testing::Message() << k.bytes << " bytes, class " << k.register_class);
    NativeFullFrameModels models;
    Sources sources;
    sources.program =
        sources.world.Program({RecordingWorld::Constant("g_mWorldArray", k.bytes, k.register_class)});
    auto strip = Entry(1, 0, 0, 10);
    // Copies the layout before changing it, since the one Layout returns is reached through a
    // pointer that others may share.
    auto layout = std::make_shared<NativeModelLayout>(*Layout(1));
    layout->skinned = 1;
    strip->models[0].layout = layout;
    for (int frame = 0; frame < 2; ++frame) {
      const Built built = Build(models, {strip}, sources);
      EXPECT_EQ(built.models.counters.drawn, k.drawn ? 1u : 0u);
      // A palette that does not fit turns the whole draw away with a reason of its own, in the
      // second frame as in the first.
      EXPECT_EQ(Count(built, "models_palette"), k.drawn ? 0u : 1u);
      // A skinned draw is made again every frame.
      EXPECT_EQ(built.models.counters.palettes, k.drawn ? 1u : 0u);
      EXPECT_EQ(built.models.counters.derived, k.drawn ? 1u : 0u);
    }
  }
}

// With reuse on, a skinned row's palettes are built from the palette
// capture its row took once: only its object values and the filled world
// array go into each, and the instance draws with the built material. With
// reuse off, or a capture without a palette capture, every palette binds
// the material afresh.
TEST(NativeModelRecordingTest, ASkinnedRowsPalettesAreBuiltFromItsCaptureWithReuseOn) {
  struct Case {
    const char* name;
    bool palette_captures;
    bool reuse_off;
    int binds;           // capture work over three frames
    std::size_t builds;  // palettes built from the capture
  };
  // The numbers add up over three frames. With reuse on, the row is captured once and three
  // palettes are built from it. With reuse off, each frame captures the row and binds a palette, 3
  // x 2 = 6. Without a palette capture the row is still kept, so it is 1 capture plus 3 palette
  // binds, 4 in all.
  const Case cases[] = {
      {"reuse on", true, false, 1, 3},
      {"reuse off", true, true, 6, 0},
      {"no palette capture", false, false, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeFullFrameModels models;
    static bool off = false;
    off = c.reuse_off;
    models.state().reuse_off = [] { return off; };
    Sources sources;
    sources.world.palette_captures = c.palette_captures;
    sources.program = sources.world.Program(
        {RecordingWorld::Constant("g_mViewProjection", 64), RecordingWorld::Constant("g_mWorldArray", 48)});
    auto strip = Entry(1, 0, 0, 10);
    auto layout = std::make_shared<NativeModelLayout>(*Layout(1));
    layout->skinned = 1;
    strip->models[0].layout = layout;
    std::uint64_t from_capture = 0;
    for (int frame = 0; frame < 3; ++frame) {
      const Built built = Build(models, {strip}, sources);
      EXPECT_EQ(built.models.counters.drawn, 1u);
      EXPECT_EQ(built.models.counters.palettes, 1u);
      // The counters start again with each build, so they are summed here, while the world's
      // capture count already runs over all three frames.
      from_capture += built.models.counters.palette_captures;
      if (c.builds != 0) {
        ASSERT_EQ(built.models.batches.size(), 1u);
        ASSERT_EQ(built.models.batches[0].instances.size(), 1u);
        // Compares pointers: the instance must hold the material made last from the capture, not
        // the row's own, whose world array was not filled for this frame.
        EXPECT_EQ((*built.models.batches[0].instances.begin())->desc.material, sources.world.palettes.back()->made)
            << "drawn with the built palette material";
      }
    }
    EXPECT_EQ(sources.world.captures, c.binds);
    EXPECT_EQ(from_capture, c.builds);
    std::size_t built_palettes = 0;
    // Counts the palettes a second time on the world's side, so the pass's counter is checked
    // against what was really built.
    for (const auto& capture : sources.world.palettes) {
      for (const std::vector<NativeNamedConstant>& uploads : capture->built) {
        ++built_palettes;
        ASSERT_EQ(uploads.size(), 1u) << "the world array alone: the camera stays the capture's";
        EXPECT_EQ(uploads[0].name, "g_mWorldArray");
        EXPECT_EQ(uploads[0].stage, 0u);
        EXPECT_EQ(uploads[0].registerClass, 1u);
        EXPECT_EQ(uploads[0].bytes.size(), 48u);
      }
    }
    EXPECT_EQ(built_palettes, c.builds);
  }
}

// The three entries share program and geometry, so they would join into one batch if sorting did
// not forbid it. Joining them would lose the order in which blended draws have to be laid over
// each other.
TEST(NativeModelRecordingTest, SortedItemsNeverShareABatchAndBlendedDrawsStayInPlace) {
  NativeFullFrameModels models;
  Sources sources;
  sources.world.blended = 1;
  Entries entries;
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto e = Entry(1 + i, 0, 0, 10.0f + 10.0f * static_cast<float>(i), 1);
    e->key_scale = 1.0f / 256.0f;
    entries.push_back(e);
  }
  const Built built = Build(models, entries, sources);
  std::size_t sorted = 0;
  for (const auto& b : built.models.batches) {
    if (b.sorted == 0) continue;
    ++sorted;
    EXPECT_EQ(b.instances.size(), 1u);
  }
  // With one instance to a sorted batch, there must be as many such batches as sorted items; fewer
  // would mean that an item was lost.
  EXPECT_EQ(sorted, built.models.gather.sortedItems.size());
}

// In this test each build of view 0 stands for a new frame, and a build of view 1 belongs to the
// frame built last. The order of the builds therefore matters: each expectation rests on the pose
// the build before it left behind.
TEST(NativeModelRecordingTest, VelocityDrawsNeedMotionBetweenConsecutiveFrames) {
  NativeFullFrameModels models;
  Sources sources;
  auto moving = Entry(1, 0, 0, 10);
  auto bound = std::make_shared<NativeModelLayout>(*Layout(1));
  bound->batches[0].boneBound = 1;  // drawn with bone 0's matrix
  moving->models[0].layout = bound;
  moving->poses = Translated(0);
  EXPECT_TRUE(Build(models, {moving}, sources, 0, true).models.velocity_draws.empty());  // first sight
  EXPECT_TRUE(Build(models, {moving}, sources, 0, true).models.velocity_draws.empty());  // no motion
  moving->poses = Translated(1);
  Built built = Build(models, {moving}, sources, 0, true);
  ASSERT_EQ(built.models.velocity_draws.size(), 1u);
  const NativeMotionVelocityDraw& v = built.models.velocity_draws[0];
  EXPECT_EQ(v.kind, 0u);
  EXPECT_EQ(v.retained_draw, sources.geometry);
  EXPECT_EQ(v.world[12], 1.0f);
  EXPECT_EQ(v.previous_world[12], 0.0f);
  // A second view of the same frame moves no previous values.
  built = Build(models, {moving}, sources, 1, true);
  // View 1 must still see 0 as the previous position. Had view 0 already replaced it, the
  // comparison would be 1 with 1 and the draw would be missing here.
  ASSERT_EQ(built.models.velocity_draws.size(), 1u);
  EXPECT_EQ(built.models.velocity_draws[0].previous_world[12], 0.0f);
  // Skipped for a frame, then moved: no record.
  Build(models, {}, sources, 0, true);
  moving->poses = Translated(2);
  // The last pose on record is two frames old, so its distance would not be the motion of one
  // frame, and the entry counts as seen for the first time.
  EXPECT_TRUE(Build(models, {moving}, sources, 0, true).models.velocity_draws.empty());
  // Motion vectors off: none.
  moving->poses = Translated(3);
  EXPECT_TRUE(Build(models, {moving}, sources, 0, false).models.velocity_draws.empty());
}

TEST(NativeModelRecordingTest, OnlyAFiniteFractionBelowOneWithAFreshPreviousPoseBlends) {
  struct Case {
    float fraction;
    bool stale;
    std::size_t previous_count;
    bool blended;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first case meets every condition, and each later one breaks a single condition: the
  // fraction 1, NaN, a snapped pose, and a previous list of two poses against a current list of
  // one.
  for (const Case k : {Case{0.5f, false, 1, true}, Case{1.0f, false, 1, false}, Case{nan, false, 1, false},
                       Case{0.5f, true, 1, false}, Case{0.5f, false, 2, false}}) {
    SCOPED_TRACE(k.fraction);
    NativeFullFrameModels models;
    Sources sources;
    auto entry = Entry(1, 0, 0, 10);
    entry->poses = Translated(1);
    entry->previous_poses = k.previous_count == 1 ? Translated(0) : std::make_shared<const NativePoseList>(2);
    entry->previous_pose_tick = 7;
    entry->pose_snap = k.stale;
    // The tick 7 equals the entry's previous_pose_tick, so the previous pose is fresh unless
    // pose_snap is set.
    const Built built = Build(models, {entry}, sources, 0, false, {7, k.fraction, 1});
    EXPECT_EQ(built.models.counters.blended, k.blended ? 1u : 0u);
    // Refusing to blend does not refuse the draw: the entry appears in every case.
    EXPECT_EQ(built.models.counters.drawn, 1u);
  }
}

TEST(NativeModelRecordingTest, BuildAndRecordHandsTheBatchesToTheBackEnd) {
  NativeFullFrameModels models;
  Sources sources;
  NativeRenderRegistrySnapshot snapshot = Snapshot({Entry(1, 0, 0, 10), Entry(2, 0, 0, 20)});
  NativeFullFrameModelPass pass;
  pass.viewport.viewport.width = 64;
  pass.viewport.viewport.height = 64;
  pass.viewport.viewport.max_depth = 1;
  NativeSceneRecordContext context;
  // Starts from 9 to show that the result is overwritten: had the two draws been added, drawn
  // would be 11.
  NativeSceneRecordResult counters{9, 9, 9, 9};
  const NativeFullFrameBuiltModels built = BuildAndRecordNativeFullFrameModels(
      models, snapshot, FrustumCamera(), pass, sources.Make(), context, *sources.world.backend, &counters);
  ASSERT_EQ(built.batches.size(), 1u);
  EXPECT_EQ(counters.drawn, 2u);
  EXPECT_GE(sources.world.counting->recorder.draws, 1u);
  // Instances of another back end: the recording's refusal reaches the
  // caller.
  testing::FakeRenderBackend other;
  // The sources still supply the first world's geometry and captures, so the back end handed to
  // the recording is the one thing that differs from the call above.
  EXPECT_THROW(BuildAndRecordNativeFullFrameModels(models, snapshot, FrustumCamera(), pass, sources.Make(), context,
                                                   other, &counters),
               std::runtime_error);
}

// The first build leaves a record to compare with, so the empty list after the second one comes
// from equal worlds and not from first sight. In the velocity test the batch is bound to bone 0
// and the same move does give a draw.
TEST(NativeModelRecordingTest, ASkinnedModelWhoseShaderReadsNoBoneIndicesIsComparedByItsWorlds) {
  NativeFullFrameModels models;
  Sources sources;
  sources.program = sources.world.Program({RecordingWorld::Constant("g_mWorldArray", 48)});
  auto strip = Entry(1, 0, 0, 10);
  auto layout = std::make_shared<NativeModelLayout>(*Layout(1));
  layout->skinned = 1;
  strip->models[0].layout = layout;
  strip->poses = Translated(0);
  Build(models, {strip}, sources, 0, true);
  strip->poses = Translated(1);
  // The palette moved, the batch's world (not bound to a bone) did not.
  Built built = Build(models, {strip}, sources, 0, true);
  EXPECT_EQ(built.models.counters.drawn, 1u);
  EXPECT_TRUE(built.models.velocity_draws.empty());
}

TEST(NativeModelRecordingTest, AReversedDepthViewBindsItsOwnVariantAndNeverBatchesWithTheOther) {
  NativeFullFrameModels models;
  Sources sources;
  const Entries entries = {Entry(1, 0, 0, 10), Entry(2, 0, 0, 20)};
  // Normal, reversed, reversed again, normal: the cached capture serves only
  // the view whose depth runs the same way.
  struct Step {
    bool reversed;
    int captures;
    std::uint8_t variant;
  };
  // The captures are a running total. The last step takes a third one although a normal view was
  // captured in the first, so the reversed capture had replaced it: a row keeps the capture of one
  // depth direction at a time.
  const Step steps[] = {{false, 1, 0}, {true, 2, 1}, {true, 2, 1}, {false, 3, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.captures);
    const Built built = Build(models, entries, sources, 0, false, {}, step.reversed);
    EXPECT_EQ(sources.world.captures, step.captures);
    // In the third step nothing new is captured, so this still reads the entry the second step
    // added.
    EXPECT_EQ(sources.world.reversed.back(), step.reversed ? 1 : 0);
    ASSERT_EQ(built.models.batches.size(), 1u);
    EXPECT_EQ(built.models.batches[0].descriptor.pipelineVariant, step.variant);
    EXPECT_EQ(built.models.batches[0].instances.size(), 2u);
  }
  // A skinned draw with reuse off binds its palette for the view's depth
  // too.
  NativeFullFrameModels off;
  off.state().reuse_off = [] { return true; };
  Sources skinned;
  skinned.program = skinned.world.Program({RecordingWorld::Constant("g_mWorldArray", 48)});
  auto strip = Entry(1, 0, 0, 10);
  auto layout = std::make_shared<NativeModelLayout>(*Layout(1));
  layout->skinned = 1;
  strip->models[0].layout = layout;
  EXPECT_EQ(Build(off, {strip}, skinned, 0, false, {}, true).models.counters.drawn, 1u);
  EXPECT_EQ(skinned.world.reversed, (std::vector<std::uint8_t>{1, 1})) << "the row's capture and the palette's";
  // Descriptors equal but for the variant do not share a batch.
  NativeModelBatchDescriptor normal, reversed;
  // Both descriptors are otherwise at their defaults, so the variant is all that can tell them
  // apart.
  reversed.pipelineVariant = 1;
  EXPECT_FALSE(NativeModelDescriptorsMatch(normal, reversed));
  EXPECT_TRUE(NativeModelDescriptorsMatch(reversed, reversed));
}

}  // namespace
}  // namespace qel::native

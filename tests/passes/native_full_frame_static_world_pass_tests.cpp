/*
 * Records a static world pass against a fake environment and checks what it draws, skips, reuses
 * and throws. The fixture publishes a scene that yields two draws; a test changes the shared
 * struct or the inputs, calls Run, then reads the pass totals and what the environment captured in
 * that same struct. The pass keeps its caches from one Run to the next, so the reuse tests depend
 * on how many runs came before and what changed between them. The last three tests need no pass
 * and check the sampler policy word and the draw cache's capacity and ageing directly.
 */
#include "native_graphics/passes/native_full_frame_static_world_pass.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "passes/static_world_pass_fixture.h"

namespace qel::native {
namespace {

using namespace static_world_test;

class FullFrameStaticWorldPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shared.world = &world;
    tree.Add(At(0x82300000, 0, 0, 100));
    // The second object is moved to kGroupB, so a full frame holds one draw of kGroupA and one of
    // kGroupB.
    Source two = At(0x82300100, 1, 0, 100);
    two.groups[0] = {kGroupB};
    tree.Add(two);
    pass = MakeNativeFullFrameStaticWorldPass(std::make_unique<FakeEnvironment>(shared));
    Publish();
  }
  // Replaces the scene in the inputs with a new snapshot of the tree plus geometry for both
  // groups. A group id of 0 as the last argument marks no group as scissored.
  void Publish(bool scissor_b = false) {
    auto publication = std::make_shared<NativeScenePublication>(tree.Publish());
    PublishGroups(*publication, world, {kGroupA, kGroupB}, scissor_b ? kGroupB : 0);
    inputs.scene = publication;
  }
  void Run(std::uint32_t scene = kScene) { RecordView(*pass, inputs, scene, 64, 64); }
  // Counters directly in the totals add up over the life of the pass, while those under frame
  // describe the latest run alone: two full rebuilds still leave frame.resolves at 2.
  const NativeStaticWorldPassTotals& Totals() const { return NativeStaticWorldPassTotalsOf(*pass); }

  test::SceneWorld world;
  TreeWorld tree;
  FakeEnvironment::Shared shared;
  NativeFrameInputs inputs;
  // Declared last so that it is destroyed first, before the shared state its environment works on.
  std::unique_ptr<NativeFramePass> pass;
};

TEST_F(FullFrameStaticWorldPassTest, PreconditionsSkip) {
  struct Case {
    bool publication, camera;
    std::uint32_t scene;
    bool census_note;
  };
  // A zero scene or a missing camera is skipped silently. A missing publication, or a nonzero
  // scene with no targets, also leaves one census note.
  const Case cases[] = {{false, true, kScene, true}, {true, true, 0, false}, {true, false, kScene, false},
                        {true, true, kScene + 4, true}};
  for (const Case& c : cases) {
    // Makes a new pass for each case, so skipped starts at 0 and must be exactly 1. The shared
    // struct is not rebuilt, which is why the notes are cleared and the camera flag is set each
    // time.
    SetUp();
    shared.census = true;
    shared.notes.clear();
    if (!c.publication) inputs.scene.reset();
    shared.has_camera = c.camera;
    Run(c.scene);
    EXPECT_EQ(Totals().skipped, 1u);
    EXPECT_EQ(Totals().frames, 0u);
    EXPECT_TRUE(shared.recorded.empty());
    ASSERT_EQ(shared.notes.size(), c.census_note ? 1u : 0u);
    if (c.census_note) {
      EXPECT_EQ(shared.notes[0].reason, c.publication ? "no_targets" : "no_publication");
      EXPECT_EQ(shared.notes[0].class_name, "pass:static_world");
    }
  }
}

// The owner's world list is gathered for every view; a list that does not
// end declines the view, any other failure leaves the pass.
TEST_F(FullFrameStaticWorldPassTest, AnUnterminatedGatherDeclinesTheView) {
  shared.census = true;
  shared.gathered = {0x82700000, 0x82700040};
  Run();
  EXPECT_EQ(Totals().gathered, 2u);
  EXPECT_EQ(shared.gather_owners, std::vector<std::uint32_t>{kOwner});
  ASSERT_EQ(shared.recorded.size(), 1u);
  ASSERT_FALSE(shared.lines.empty());
  EXPECT_NE(shared.lines[0].find(" gathered=2 gather_declines=0 "), std::string::npos) << shared.lines[0];
  shared.notes.clear();
  // This text gives a counted skip and a note. The other text, injected below through the same
  // field, must escape Record as an exception and leave gather_declines at 1.
  shared.gather_error = "native full-frame gather list does not reach its end";
  Run();
  EXPECT_EQ(Totals().gather_declines, 1u);
  EXPECT_EQ(Totals().skipped, 1u);
  EXPECT_EQ(Totals().frames, 1u);
  EXPECT_EQ(shared.recorded.size(), 1u);
  ASSERT_EQ(shared.notes.size(), 1u);
  EXPECT_EQ(shared.notes[0].reason, "static_gather_unterminated");
  shared.gather_error = "guest shader reference overflow";
  EXPECT_THROW(Run(), std::runtime_error);
  EXPECT_EQ(Totals().gather_declines, 1u);
  // A view without a world gathers nothing and draws.
  NativeFrameContext context;
  // gather_error is still set, so a gather here would throw. The owner count stays at 3, one for
  // each earlier Run, and frames goes from 1 to 2.
  context.frame = &inputs;
  context.view = kView;
  context.scene = kScene;
  context.viewport_width = context.viewport_height = 64;
  pass->Record(context);
  EXPECT_EQ(shared.gather_owners.size(), 3u);
  EXPECT_EQ(Totals().frames, 2u);
}

// A changed static-walk table resolves each group again: none of them is
// taken by its link to last frame's draw.
TEST_F(FullFrameStaticWorldPassTest, AChangedWalkTableResolvesTheGroupsAgain) {
  // Builds a table with one member under the fixed key 0x1000. Only the object value varies, so
  // two calls with different objects give tables that differ in content and not just in address.
  const auto table = [](std::uint32_t object) {
    auto walk = std::make_shared<NativeStaticWalkTable>();
    NativeStaticWalkMemberRecord record;
    record.values = {0x500, object, 0, 0};
    walk->members.PushBack(NativeStaticWalkMemberEntry(0x1000, record));
    return std::shared_ptr<const NativeStaticWalkTable>(walk);
  };
  shared.walk_table = table(0x9000);
  Run();
  EXPECT_EQ(Totals().walk_changes, 1u);  // the first table: a full rebuild
  // An unchanged view would reuse the whole frame. Moving the camera makes the pass go through the
  // groups, so that keyed can show how they were found.
  shared.camera.view[12] = 5.0f;
  Run();
  EXPECT_EQ(Totals().walk_changes, 1u);
  EXPECT_EQ(Totals().frame.keyed, 2u);
  shared.walk_table = table(0x9010);
  shared.camera.view[12] = 6.0f;
  Run();
  EXPECT_EQ(Totals().walk_changes, 2u);
  EXPECT_EQ(Totals().frame.keyed, 0u);
  // Both groups lose their link but are still found in the cache, so a new table costs lookups and
  // no builds: the 2 builds are those of the first run.
  EXPECT_EQ(Totals().frame.cache_hits, 2u);
  EXPECT_EQ(Totals().frame.resolves, 0u);
  EXPECT_EQ(shared.builds, 2u);
}

TEST_F(FullFrameStaticWorldPassTest, TheSameViewTwiceReusesTheFrame) {
  Run();
  EXPECT_EQ(Totals().frame.resolves, 2u);
  EXPECT_EQ(Totals().frame.draws, 2u);
  EXPECT_EQ(Totals().frame.reused_frame, 0u);
  Run();
  EXPECT_EQ(Totals().frame.reused_frame, 1u);
  EXPECT_EQ(shared.builds, 2u);
  // A reused frame is still recorded in full, with the same groups and materials as the first.
  ASSERT_EQ(shared.recorded.size(), 2u);
  ASSERT_EQ(shared.recorded[1].size(), 2u);
  EXPECT_EQ(shared.recorded[1][0].group, shared.recorded[0][0].group);
  EXPECT_EQ(shared.recorded[1][1].material, shared.recorded[0][1].material);
  ASSERT_GE(shared.lines.size(), 2u);
  EXPECT_NE(shared.lines[1].find("Native full frame static world: frames=2 skipped=0 stale=0 "), std::string::npos);
  EXPECT_NE(shared.lines[1].find(" reused_frame=1 "), std::string::npos);
}

TEST_F(FullFrameStaticWorldPassTest, ACameraChangeAloneRebuildsNothing) {
  Run();
  shared.camera.view[12] = 5.0f;
  Run();
  EXPECT_EQ(Totals().frame.reused_frame, 0u);
  EXPECT_EQ(Totals().frame.resolves, 0u);
  // These counters overlap: the same two draws count as cache hits, as camera-only changes and as
  // keyed.
  EXPECT_EQ(Totals().frame.cache_hits, 2u);
  EXPECT_EQ(Totals().frame.camera_only, 2u);
  EXPECT_EQ(Totals().frame.keyed, 2u);
  // The cached draw must carry the new camera, or it would be drawn from last frame's position.
  EXPECT_EQ(shared.recorded[1][0].view.view[12], 5.0f);
  EXPECT_EQ(shared.builds, 2u);
}

TEST_F(FullFrameStaticWorldPassTest, ReuseOffRebuildsEveryFrame) {
  shared.reuse_off = true;
  Run();
  Run();
  EXPECT_EQ(Totals().frame.reused_frame, 0u);
  EXPECT_EQ(Totals().frame.resolves, 2u);
  // Two groups in each of two runs give 4 builds, against 2 when reuse is on.
  EXPECT_EQ(shared.builds, 4u);
  EXPECT_EQ(shared.recorded[0].size(), shared.recorded[1].size());
}

TEST_F(FullFrameStaticWorldPassTest, ScissorGroupsAreCountedAndNotDrawn) {
  Publish(true);
  shared.census = true;
  Run();
  EXPECT_EQ(Totals().frame.scissor, 1u);
  EXPECT_EQ(Totals().frame.draws, 1u);
  ASSERT_EQ(shared.recorded.size(), 1u);
  ASSERT_EQ(shared.recorded[0].size(), 1u);
  EXPECT_EQ(shared.recorded[0][0].group, kGroupA);
  bool noted = false;
  for (const auto& note : shared.notes) noted |= note.reason == "static_scissor" && note.count == 1;
  EXPECT_TRUE(noted);
  // Both selected objects go to the census's object report.
  EXPECT_EQ(shared.census_selected, 2u);
}

TEST_F(FullFrameStaticWorldPassTest, AStaleRecordingCountsAndKeepsTheCaches) {
  shared.stale = true;
  shared.census = true;
  Run();
  EXPECT_EQ(Totals().stale, 1u);
  EXPECT_EQ(Totals().frames, 1u);
  bool noted = false;
  for (const auto& note : shared.notes) noted |= note.reason == "stale";
  EXPECT_TRUE(noted);
  // The stale recording does not discard what was resolved for it: the next run reuses that frame,
  // and builds stays at 2.
  shared.stale = false;
  Run();
  EXPECT_EQ(Totals().frame.reused_frame, 1u);
  EXPECT_EQ(shared.builds, 2u);
}

TEST_F(FullFrameStaticWorldPassTest, AViewOverflowLeavesTheFrame) {
  shared.throw_on_view = true;
  // The exception passes through Record before the frame is counted.
  EXPECT_THROW(Run(), std::runtime_error);
  EXPECT_EQ(Totals().frames, 0u);
}

TEST_F(FullFrameStaticWorldPassTest, MissingGroupsAreCounted) {
  auto publication = std::make_shared<NativeScenePublication>(tree.Publish());
  // Only kGroupA gets geometry, and it has no material. kGroupB has no entry at all, so each group
  // is counted under a different reason and neither is drawn.
  publication->group_geometry.InsertOrAssign(std::make_shared<const NativeSceneGroupGeometry>(
      NativeSceneGroupGeometry{kGroupA, 7, world.Draw(), std::nullopt}));
  inputs.scene = publication;
  Run();
  EXPECT_EQ(Totals().frame.missing_material, 1u);
  EXPECT_EQ(Totals().frame.missing_group, 1u);
  EXPECT_EQ(Totals().frame.draws, 0u);
}

TEST(NativeStaticSamplerPolicyWordTest, Table) {
  struct Case {
    std::int32_t bias, filtering;
    std::uint32_t expected;
  };
  // With bias 0 the word is the filtering value itself, -1 becoming all ones. Otherwise bit 30 is
  // set, the bias sits from bit 8 up as a 10-bit two's complement number, and the low bits hold
  // filtering plus one. For {-512, 5} that is 0x200 << 8 = 0x20000, plus 6, giving 0x40020006.
  const Case cases[] = {{0, -1, 0xFFFFFFFFu}, {0, 3, 3u}, {-32, -1, 0x4003E000u}, {1, 3, 0x40000104u},
                        {511, 0, 0x4001FF01u}, {-512, 5, 0x40020006u}};
  for (const Case& c : cases) {
    EXPECT_EQ(NativeStaticSamplerPolicyWord(c.bias, c.filtering), c.expected) << c.bias << " " << c.filtering;
  }
}

TEST(NativeStaticWorldDrawCacheTest, PastTheCapacityANewKeyEmptiesTheCache) {
  NativeStaticWorldDrawCache cache;
  NativeStaticWorldDrawKey key;
  for (std::uint32_t i = 0; i < 16384; ++i) {
    key.group = 0x10000 + i;
    InsertStaticWorldDraw(cache, key, {});
  }
  EXPECT_EQ(cache.entries.size(), 16384u);
  EXPECT_EQ(cache.generation, 0u);
  key.group = 0x10000;  // already there
  InsertStaticWorldDraw(cache, key, {});
  EXPECT_EQ(cache.entries.size(), 16384u);
  // A new key at the full 16384 entries clears the cache before it goes in, which leaves one entry
  // and raises the generation.
  key.group = 0x90000;
  InsertStaticWorldDraw(cache, key, {});
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.generation, 1u);
  // The serial counts every insert, including the overwrite, and survives the clearing: 16384 + 1
  // + 1 = 16386.
  EXPECT_EQ(cache.entries.at(0x90000).serial, 16386u);
}

TEST(NativeStaticWorldDrawCacheTest, EntriesAgeAt257TicksOnEvery256th) {
  struct Case {
    std::uint64_t unused_ticks;
    bool survives;
  };
  const Case cases[] = {{256, true}, {257, false}};
  for (const Case& c : cases) {
    NativeStaticWorldDrawCache cache;
    // Ageing runs at tick 512, a multiple of 256. An entry made at tick 256 is 256 ticks old and
    // stays; one made at 255 is 257 old and goes, which raises the generation.
    cache.tick = 512 - c.unused_ticks;
    NativeStaticWorldDrawKey key;
    key.group = 1;
    InsertStaticWorldDraw(cache, key, {});
    cache.tick = 511;
    AgeStaticWorldDraws(cache);  // tick 512
    EXPECT_EQ(cache.entries.size(), c.survives ? 1u : 0u) << c.unused_ticks;
    EXPECT_EQ(cache.generation, c.survives ? 0u : 1u);
  }
}

}  // namespace
}  // namespace qel::native

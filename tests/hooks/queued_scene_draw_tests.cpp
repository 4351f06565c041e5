/*
 * Sends queued scene draws through DrawQueuedSceneGroupDrawLocked and checks which fate they meet:
 * true, with the draw kept as an instance of its group, or false, with the draw's record_now
 * callback run at once. The fixture puts a test back end, a fresh retained store and one
 * registered part into the shared bridge, then builds a good draw that tests spoil field by field.
 * Counters, option flags and the current-group pointer outlive a test, so they are reset or put
 * back around it. The plain tests call the helpers for auditing, logging, pass state and caller
 * lookup directly, without that world.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

#include "hooks/queued_scene_test_world.h"
#include "native_graphics/hooks/draw/native_queued_scene_draw.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/native_retained_scene_store.h"
#include "runtime_test_image.h"
#include "scene/scene_test_fixture.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace test::queued_scene;

// One queued group of the scene queue on the visible-capture road: the
// group's object has a published lifetime unless a test drops it, the
// draw's binding sets hold the world, view and projection.
class QueuedSceneDrawTest : public test::queued_scene::QueuedSceneTestWorld {
 protected:
  void SetUp() override {
    StartQueuedScene();
    // The tests expect absolute counts, which hold only from a fresh start.
    ResetQueuedSceneDrawCountersForTest();
    group_.currentObject = kObject;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // The bridge is shared with other tests, so its earlier back end is kept here for TearDown to
    // put back.
    saved_backend_ = bridge.scene_backend;
    bridge.scene_backend = world_.backend;
    bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
    // The part ties kObject to the registered owner. A group whose currentObject is an address
    // without such a part has no published lifetime, which is how tests provoke a fallback.
    SceneMirror().sources.RegisterOwner(kOwner, 0);
    const NativeScenePart part{kObject, 0, 0, 0, 0, std::nullopt};
    SceneMirror().sources.SetOwnerParts(kOwner, std::span(&part, 1));
  }
  // Runs after a failed ASSERT too, so a flag that a test switched on cannot leak into the next
  // one.
  void TearDown() override {
    FLAGS_qel_native_scene_material_owned_storage_() = false;
    FLAGS_qel_native_scene_material_audit_storage_() = false;
    FLAGS_qel_native_scene_queued_storage_() = false;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    SceneMirror().sources.ForgetOwner(kOwner);
    bridge.retained_scene.reset();
    bridge.scene_backend = saved_backend_;
  }

  // Builds a draw that Run queues for kObject with the options off. Its mesh, bindings and
  // pipeline are borrowed from the fixture, so a draw must not outlive the test. The callback only
  // counts, which lets recorded_now_ tell the immediate path from the queued one.
  NativeQueuedSceneDraw Draw() {
    NativeQueuedSceneDraw draw;
    draw.memory = base();
    draw.mesh = world_.colored.mesh.get();
    draw.count = 6;
    draw.vertex_shader = kVertexKey;
    draw.pixel_shader = kPixelKey;
    draw.vertex_bindings = vertex_.bindings.get();
    draw.pixel_bindings = pixel_.bindings.get();
    draw.pipeline = &world_.pipeline;
    draw.viewport.viewport = {0, 0, 640, 360, 0, 1};
    draw.viewport.scissor = {0, 0, 640, 360};
    draw.record_now = [this] { ++recorded_now_; };
    return draw;
  }
  // Holds the bridge lock for this one call, as the Locked suffix asks. An exception from the draw
  // passes through to the test, and the lock is released on the way.
  bool Run(NativeQueuedSceneGroup& group, const NativeQueuedSceneDraw& draw) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return DrawQueuedSceneGroupDrawLocked(bridge, group, draw);
  }

  std::shared_ptr<NativeRenderBackend> saved_backend_;
  // Draws that went out through record_now; a queued draw leaves it unchanged.
  int recorded_now_ = 0;
};

TEST_F(QueuedSceneDrawTest, ConsecutiveDrawsOfOnePassBecomeInstancesOfTheGroup) {
  EXPECT_TRUE(Run(group_, Draw()));
  EXPECT_TRUE(Run(group_, Draw()));
  EXPECT_EQ(recorded_now_, 0);
  EXPECT_EQ(group_.instances.size(), 2u);
  ASSERT_TRUE(group_.currentMaterial);
  EXPECT_EQ(group_.retainedMaterial, group_.currentMaterial);
  // The world matrix travels with the instance, while view and viewport are kept once for the
  // whole group. That is why draws can share a batch only while their pass state is equal.
  EXPECT_EQ(group_.instances[0]->desc.world, kWorld);
  // Only the group's first draw is an observation of a new material.
  EXPECT_EQ(QueuedSceneDrawCountersForTest().observations, 1u);
  EXPECT_EQ(group_.sceneView.view, kView);
  EXPECT_EQ(group_.sceneView.viewport[2], 640.0f);
}

TEST_F(QueuedSceneDrawTest, ADrawWithoutAPublishedLifetimeFallsBackAndIsRecordedAtOnceTheTextLoggedOnce) {
  // No part is registered for this address. The draw counts as a fallback and not as rejected, the
  // counter that owned materials use.
  group_.currentObject = 0x82399990;
  qel::test::LogCapture log;
  EXPECT_FALSE(Run(group_, Draw()));
  EXPECT_FALSE(Run(group_, Draw()));
  EXPECT_EQ(recorded_now_, 2);
  EXPECT_TRUE(group_.instances.empty());
  EXPECT_EQ(QueuedSceneDrawCountersForTest().fallback, 2u);
  EXPECT_EQ(QueuedSceneDrawCountersForTest().rejected, 0u);
  EXPECT_EQ(log.Count("Native scene queued fallback: queued instance has no audited scene lifetime"), 1u);
}

TEST_F(QueuedSceneDrawTest, DistinctFallbackTextsAreEachLoggedOnce) {
  qel::test::LogCapture log;
  NativeQueuedSceneDraw no_sets = Draw();
  no_sets.vertex_bindings = nullptr;
  EXPECT_FALSE(Run(group_, no_sets));
  group_.currentObject = 0x82399990;
  EXPECT_FALSE(Run(group_, Draw()));
  // This draw has both defects, no bindings and no lifetime. Either text has been logged by now,
  // so three fallbacks still give two lines.
  EXPECT_FALSE(Run(group_, no_sets));
  EXPECT_EQ(log.Count("Native scene queued fallback: "), 2u);
  EXPECT_EQ(log.Count("queued draw has no shader bindings"), 1u);
}

TEST_F(QueuedSceneDrawTest, AFallbackFlushesTheGroupAndDropsItsPendingObservation) {
  ASSERT_TRUE(Run(group_, Draw()));
  ASSERT_TRUE(group_.pendingObservationMaterial);
  group_.currentObject = 0x82399990;
  // Had the group kept its earlier instance, that draw would be recorded after this one, which
  // goes out at once.
  EXPECT_FALSE(Run(group_, Draw()));
  // Outside a scene frame the flush drops the batch unrecorded.
  EXPECT_TRUE(group_.instances.empty());
  EXPECT_FALSE(group_.pendingObservationMaterial);
}

TEST_F(QueuedSceneDrawTest, AFailureOfTheFallbacksOwnRecordingIsTheOverridesToHandle) {
  // The fallback is counted before its recording; a recording that fails
  // leaves to the indexed draw's handler, which counts the draw an error.
  group_.currentObject = 0x82399990;
  NativeQueuedSceneDraw draw = Draw();
  draw.record_now = [] { throw std::runtime_error("recording refused"); };
  EXPECT_THROW(Run(group_, draw), std::runtime_error);
  EXPECT_EQ(QueuedSceneDrawCountersForTest().fallback, 1u);
}

TEST_F(QueuedSceneDrawTest, OwnedMaterialsOfAnotherShaderPairAreRejectedLoggedForTheFirstFourThenEvery10000th) {
  FLAGS_qel_native_scene_material_owned_storage_() = true;
  auto program = std::make_shared<NativeSceneMaterialProgram>();
  // Only the vertex key is off, by one, while the pixel key matches: one wrong half is enough to
  // refuse the pair.
  program->vertex_shader = kVertexKey + 1;
  program->pixel_shader = kPixelKey;
  auto material = std::make_shared<NativeSceneGroupMaterial>();
  material->program = program;
  group_.groupMaterial = material;
  // With a program published and the inputs marked ready, the logged reason is the shader pair and
  // not a missing publication.
  group_.materialInputsReady = true;
  qel::test::LogCapture log;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(Run(group_, Draw()));
  // A rejected draw is still recorded through the callback, so rejection costs the owned material
  // but not the draw. The constructed count of zero shows that no owned material was built for it.
  EXPECT_EQ(recorded_now_, 10);
  EXPECT_EQ(QueuedSceneDrawCountersForTest().rejected, 10u);
  EXPECT_EQ(QueuedSceneDrawCountersForTest().constructed, 0u);
  EXPECT_EQ(log.Count("Native scene owned material rejected: count="), 4u);
  EXPECT_TRUE(log.Contains("count=4 reason=published shader pair differs from visible group"));
  EXPECT_FALSE(log.Contains("count=5 "));
}

// The helper compares once and stops if that succeeds. Otherwise it looks in the record for a
// newer producer of the selected owner, binds it and compares a second time; without a selection
// or a newer producer the result stays kDiffers.
TEST(QueuedSceneAuditTest, TheSecondComparisonTakesOnlyANewerProducerOfTheSameOwner) {
  NativeAnimationProducerRecord producers;
  const NativeAnimationProducer selected = producers.Note(kOwner, {0x3F000000, 0});
  // A copy, so that producers still has the selected entry as the latest of kOwner, as the "same
  // producer" case needs.
  NativeAnimationProducerRecord newer = producers;
  newer.Note(kOwner + 4, {0x40000000, 0});
  newer.Note(kOwner, {0x40400000, 0});
  const struct Case {
    const char* name;
    std::optional<NativeAnimationProducer> selected;
    const NativeAnimationProducerRecord* record;
    bool first_equal;
    // What the comparison answers once a second bind has happened; it goes unread in cases without
    // one.
    bool equal_after;
    NativeMaterialAuditMatch match;
    std::uint32_t rebound_water;  // 0: no second bind
  } cases[] = {
      {"equal", selected, &newer, true, true, NativeMaterialAuditMatch::kFirst, 0},
      {"no selection", std::nullopt, &newer, false, true, NativeMaterialAuditMatch::kDiffers, 0},
      {"same producer", selected, &producers, false, true, NativeMaterialAuditMatch::kDiffers, 0},
      {"newer matches", selected, &newer, false, true, NativeMaterialAuditMatch::kAfterNewerProducer, 0x40400000},
      {"newer differs", selected, &newer, false, false, NativeMaterialAuditMatch::kDiffers, 0x40400000},
  };
  for (const Case& c : cases) {
    std::uint32_t rebound = 0;
    bool second = false;
    // The bind callback sets second, which switches the comparison's answer. For "newer matches"
    // the first comparison gives false, the bind receives water time 0x40400000, the next
    // comparison gives true, and the result is kAfterNewerProducer.
    const NativeMaterialAuditMatch match = CompareAfterLatestProducer(
        c.selected, *c.record, [&] { return second ? c.equal_after : c.first_equal; },
        [&](const NativeAnimationProducer& producer) {
          rebound = producer.animation.water_time;
          second = true;
        });
    EXPECT_EQ(match, c.match) << c.name;
    EXPECT_EQ(rebound, c.rebound_water) << c.name;
  }
}

TEST(QueuedSceneDrawLogTest, RejectionsAreLoggedAtOneToFourThenEveryTenThousandth) {
  const struct {
    std::uint64_t count;
    bool logged;
  } cases[] = {{1, true}, {2, true}, {4, true}, {5, false}, {9999, false}, {10000, true}, {10001, false}, {20000, true}};
  // The rule depends on the running count alone, so the step at 10000 can be checked without
  // making that many draws. The rows on either side of it, 9999 and 10001, must stay silent.
  for (const auto& c : cases) EXPECT_EQ(NativeOwnedRejectLogged(c.count), c.logged) << c.count;
}

TEST_F(QueuedSceneDrawTest, OwnedMaterialsWithoutAPublishedProgramOrPassAreRejected) {
  FLAGS_qel_native_scene_material_owned_storage_() = true;
  qel::test::LogCapture log;
  // The same draw is queued with the option off. With it on, the missing publication is not
  // covered up by using the draw's bindings instead.
  EXPECT_FALSE(Run(group_, Draw()));
  EXPECT_TRUE(log.Contains("reason=native material publication or pass missing"));
}

TEST_F(QueuedSceneDrawTest, OnlyAGroupsFirstDrawIsAudited) {
  FLAGS_qel_native_scene_material_audit_storage_() = true;
  qel::test::LogCapture log;
  // Without a published program the audit counts the group as missing.
  EXPECT_TRUE(Run(group_, Draw()));
  EXPECT_TRUE(Run(group_, Draw()));
  EXPECT_TRUE(Run(group_, Draw()));
  // The mark lives in the group, so the second and third draws skip the audit. A missing program
  // does not change the outcome either: all three draws are queued.
  EXPECT_TRUE(group_.audited);
  EXPECT_EQ(QueuedSceneDrawCountersForTest().missing, 1u);
  // A new group for the same object starts unaudited, which takes the missing count from 1 to 2.
  NativeQueuedSceneGroup next;
  next.currentObject = kObject;
  EXPECT_TRUE(Run(next, Draw()));
  EXPECT_EQ(QueuedSceneDrawCountersForTest().missing, 2u);
  EXPECT_EQ(log.Count("Native scene material comparison: checked=0 mismatched=0 missing="), 2u);
}

TEST_F(QueuedSceneDrawTest, ADrawWhoseViewportDiffersByOneFloatFlushesTheGroup) {
  const NativeQueuedSceneDraw first = Draw();
  NativeQueuedSceneDraw moved = Draw();
  // The next float above 640, the smallest possible change, so a comparison with any tolerance
  // would miss it.
  moved.viewport.viewport.width = std::nextafter(640.0f, 1000.0f);
  ASSERT_TRUE(Run(group_, first));
  ASSERT_TRUE(Run(group_, first));
  EXPECT_EQ(group_.instances.size(), 2u);
  ASSERT_TRUE(Run(group_, moved));
  // The two earlier instances went with the flush (outside a frame,
  // unrecorded); the moved draw starts the next batch.
  EXPECT_EQ(group_.instances.size(), 1u);
  EXPECT_EQ(group_.sceneView.viewport[2], moved.viewport.viewport.width);
}

TEST(QueuedScenePassStateTest, ThePassStateComparesExactly) {
  NativeQueuedSceneGroup group;
  std::array<float, 48> camera{};
  camera[3] = 1.0f;
  NativeViewport viewport;
  viewport.viewport = {0, 0, 640, 360, 0, 1};
  NativeTargetDescription target;
  EXPECT_TRUE(NativeQueuedPassStateDiffers(group, camera, viewport, false, target)) << "no state stored yet";
  // Until this flag is set, the group's default values do not count as a stored state, even where
  // they equal the new ones.
  group.passStateValid = true;
  group.passCamera = camera;
  group.passViewport = viewport;
  group.passTarget = target;
  EXPECT_FALSE(NativeQueuedPassStateDiffers(group, camera, viewport, false, target));
  EXPECT_TRUE(NativeQueuedPassStateDiffers(group, camera, viewport, true, target));
  std::array<float, 48> nan = camera;
  nan[7] = std::numeric_limits<float>::quiet_NaN();
  // The same NaN stands on both sides. A comparison of bytes would find them equal, but one of
  // float values does not, so such a camera can never join the stored pass.
  group.passCamera = nan;
  EXPECT_TRUE(NativeQueuedPassStateDiffers(group, nan, viewport, false, target)) << "a NaN never equals";
  group.passCamera = camera;
  NativeViewport deeper = viewport;
  deeper.viewport.max_depth = std::nextafter(1.0f, 0.0f);
  EXPECT_TRUE(NativeQueuedPassStateDiffers(group, camera, deeper, false, target));
  NativeTargetDescription wider = target;
  wider.width = 1;
  EXPECT_TRUE(NativeQueuedPassStateDiffers(group, camera, viewport, false, wider));
}

TEST_F(QueuedSceneDrawTest, DamagedQueueGroupsAndDrawsNeverCrash) {
  FLAGS_qel_native_scene_material_audit_storage_() = true;
  // The fixed seed makes a round number from a failure message repeatable. The values depend on
  // the order of the random() calls, so an added or moved call changes the rounds after it.
  std::mt19937 random(60);
  for (int round = 0; round < 200; ++round) {
    NativeQueuedSceneGroup group;
    group.currentObject = random() % 3 == 0 ? static_cast<std::uint32_t>(random()) : kObject;
    group.materialInputsReady = random() % 2 == 0;
    group.audited = random() % 2 == 0;
    // Gives three shapes of group: no material, a material without a program, and one with a
    // program whose vertex key may be foreign.
    if (random() % 2 == 0) {
      auto material = std::make_shared<NativeSceneGroupMaterial>();
      if (random() % 2 == 0) {
        auto program = std::make_shared<NativeSceneMaterialProgram>();
        program->vertex_shader = random() % 2 == 0 ? kVertexKey : static_cast<std::uint32_t>(random());
        program->pixel_shader = kPixelKey;
        material->program = program;
      }
      group.groupMaterial = material;
    }
    FLAGS_qel_native_scene_material_owned_storage_() = random() % 2 == 0;
    NativeQueuedSceneDraw draw = Draw();
    if (random() % 4 == 0) draw.mesh = nullptr;
    if (random() % 4 == 0) draw.pixel_bindings = nullptr;
    if (random() % 4 == 0) draw.pipeline = nullptr;
    draw.start = random() % 8;
    draw.count = random() % 8;
    // Random bits also yield NaN, infinite and negative widths.
    draw.viewport.viewport.width = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    const int before = recorded_now_;
    bool queued = false;
    ASSERT_NO_THROW(queued = Run(group, draw)) << round;
    // Each draw must have exactly one fate. A queued draw leaves the counter alone and any other
    // raises it by one, so no draw is lost or recorded twice.
    EXPECT_EQ(recorded_now_, before + (queued ? 0 : 1)) << round;
  }
}

TEST(QueuedSceneLineTest, TheQueuedLineComesWithItsOptionAtMultiplesOf100000) {
  const struct {
    // Zero is a multiple of 100000 too, so the line already comes at a count of 0, unless the
    // option is off as in the last row.
    bool option;
    std::uint64_t submitted;
    bool logged;
  } cases[] = {{true, 0, true}, {true, 1, false}, {true, 100000, true}, {true, 150000, false}, {false, 0, false}};
  for (const auto& c : cases) {
    FLAGS_qel_native_scene_queued_storage_() = c.option;
    qel::test::LogCapture log;
    LogNativeSceneQueued(c.submitted);
    EXPECT_EQ(log.Contains("Native scene queued: objects="), c.logged) << c.submitted;
  }
  // A plain TEST has no fixture to clear the flag afterwards.
  FLAGS_qel_native_scene_queued_storage_() = false;
}

TEST(QueuedSceneGroupCallerTest, OnlyTheQueuedGroupDrawSiteReachesTheOpenGroup) {
  NativeQueuedSceneGroup group;
  // CurrentQueuedSceneGroup returns a reference to the pointer itself. The old value must go back
  // at the end, or the pointer would be left on a local group that is gone.
  NativeQueuedSceneGroup* previous = CurrentQueuedSceneGroup();
  CurrentQueuedSceneGroup() = &group;
  EXPECT_EQ(QueuedSceneGroupForCaller(kQueuedGroupDrawSite), &group);
  // An open group is not enough: a caller address only four bytes further on gets null.
  EXPECT_EQ(QueuedSceneGroupForCaller(kQueuedGroupDrawSite + 4), nullptr);
  CurrentQueuedSceneGroup() = nullptr;
  EXPECT_EQ(QueuedSceneGroupForCaller(kQueuedGroupDrawSite), nullptr);
  CurrentQueuedSceneGroup() = previous;
}

}  // namespace
}  // namespace qel::native

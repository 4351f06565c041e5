/*
 * Checks a queued scene group from its defaults to the completion of its deferred work. A
 * NativeQueuedGroupScope makes a group current and reports its execution, and a flush records the
 * collected instances as one batch, for which it needs the bridge lock, an open frame and a group
 * that has not failed. The flush tests set fields of the shared bridge by hand and clear them
 * before they end. The fixture tests run the handoff on guest memory: the material goes in before
 * the instance world, and the draw tail clears the dirty words that the activation set.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "material_activation_test_world.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_static_group_report.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "resources/surface_recording_backend.h"
#include "native_graphics/native_bridge.h"
#include "test_support/log_capture.h"
#include "scene/scene_test_fixture.h"

namespace qel::native::material_test {
namespace {

TEST(QueuedSceneGroupTest, InitialValues) {
  const NativeQueuedSceneGroup group;
  // A new group starts both incompatible and all native; the two flags do not exclude each other.
  EXPECT_TRUE(group.incompatible);
  EXPECT_TRUE(group.allNative);
  EXPECT_TRUE(group.worldRegisterValid);
  EXPECT_EQ(group.samplers[3].level_ceiling, 15u);
  EXPECT_EQ(group.samplers[3].level_floor, 0u);
  EXPECT_EQ(group.sceneView.view[0], 1.0f);
  EXPECT_EQ(group.sceneView.projection[15], 1.0f);
  // The viewport is laid out as x, y, width, height, minimum and maximum depth, so index 5 is the
  // far end of the depth range.
  EXPECT_EQ(group.sceneView.viewport[5], 1.0f);
  EXPECT_FALSE(group.sceneView.view_projection_engaged);
}

TEST(QueuedSceneGroupTest, TheScopeMakesTheGroupCurrentAndRestoresTheOuterOne) {
  NativeQueuedSceneGroup outer;
  NativeQueuedSceneGroup inner;
  {
    NativeQueuedGroupScope a(outer, 0x100);
    EXPECT_EQ(CurrentQueuedSceneGroup(), &outer);
    {
      // The inner scope puts back the pointer it found, not null, so nested scopes have to end in
      // reverse order. The braces see to that here.
      NativeQueuedGroupScope b(inner, 0x200);
      EXPECT_EQ(CurrentQueuedSceneGroup(), &inner);
    }
    EXPECT_EQ(CurrentQueuedSceneGroup(), &outer);
  }
  EXPECT_EQ(CurrentQueuedSceneGroup(), nullptr);
}

TEST(QueuedSceneGroupTest, TheReportAtOneToFourThenPowersOfTwoAndAlwaysWhenIncomplete) {
  ResetNativeStaticGroupReportsForTest();
  qel::test::LogCapture log;
  // Bits 9, 10 and 11 are 512 + 1024 + 2048 = 3584, which the report prints as 0xe00.
  const std::uint32_t mask = (1u << 9) | (1u << 10) | (1u << 11);
  for (int i = 1; i <= 17; ++i) {
    NativeQueuedSceneGroup group;
    group.tracker.completed = true;
    group.tracker.boundary_mask = mask;
    // Calls counted under a boundary show up in the report's compatibility_calls, here as 2.
    group.tracker.counts[9] = 2;
    // One lifetime of the scope is one occurrence. The tracker is filled beforehand, as the report
    // takes its values from there.
    NativeQueuedGroupScope scope(group, 0x8257C000);
  }
  const std::string text = log.Text();
  // The searched text ends with the newline because occurrences=1 would otherwise also be found
  // inside occurrences=16.
  for (int shown : {1, 2, 3, 4, 8, 16}) {
    EXPECT_NE(text.find("boundary_mask=0xe00 occurrences=" + std::to_string(shown) + "\n"), std::string::npos)
        << shown;
  }
  for (int hidden : {5, 6, 7, 9, 15, 17}) {
    EXPECT_EQ(text.find("boundary_mask=0xe00 occurrences=" + std::to_string(hidden) + "\n"), std::string::npos)
        << hidden;
  }
  EXPECT_NE(text.find("Native static group execution: group=0x8257c000 completed=true recorded_batches=0 "
                      "compatibility_calls=2 boundary_mask=0xe00 occurrences=1"),
            std::string::npos)
      << text;
  NativeQueuedSceneGroup incomplete;
  incomplete.tracker.boundary_mask = mask;
  // These six runs carry on the count of the same group and mask: 17 + 6 = 23. As 23 is neither
  // below five nor a power of two, its line can appear only because the group is incomplete.
  for (int i = 0; i < 6; ++i) NativeQueuedGroupScope scope(incomplete, 0x8257C000);
  EXPECT_TRUE(log.Contains("group=0x8257c000 completed=false recorded_batches=0 compatibility_calls=0 "
                           "boundary_mask=0xe00 occurrences=23"));
  // The counts outlive the test and would shift the occurrences that later tests expect.
  ResetNativeStaticGroupReportsForTest();
}

// Groups executed in turn (as a frame's groups are) each report their own
// first occurrences and powers of two, whichever order a frame took.
TEST(QueuedSceneGroupTest, EachGroupAndMaskCountsItsOwnOccurrences) {
  ResetNativeStaticGroupReportsForTest();
  qel::test::LogCapture log;
  const std::uint32_t groups[] = {0x8202b540, 0x8202d080, 0x8201d380};
  for (int frame = 0; frame < 40; ++frame) {
    for (const std::uint32_t queue : groups) {
      // This group misses frame 0 and so ends at 39 occurrences while the others reach 40. Its
      // numbers must still start at 1.
      if (frame == 0 && queue == 0x8201d380) continue;  // one frame late, as under load
      NativeQueuedSceneGroup group;
      group.tracker.completed = true;
      group.tracker.recorded_batches = 1;
      NativeQueuedGroupScope scope(group, queue);
    }
  }
  // The same group address under another mask starts again at 1, although 39 runs with mask 0 have
  // been counted for it.
  NativeQueuedSceneGroup other_mask;
  other_mask.tracker.completed = true;
  other_mask.tracker.boundary_mask = 0x4;
  { NativeQueuedGroupScope scope(other_mask, 0x8201d380); }
  for (const std::uint32_t queue : groups) {
    const std::string group = fmt::format("group={:#x} ", queue);
    const int last = queue == 0x8201d380 ? 39 : 40;
    // One count shared by the three groups would run to 40 + 40 + 39 = 119 and scatter these
    // numbers among them. Finding the full set for each group shows that the counts are separate.
    for (int shown : {1, 4, 8, 16, 32}) {
      EXPECT_TRUE(log.Contains(group + "completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0 "
                               "occurrences=" + std::to_string(shown) + "\n"))
          << group << shown;
    }
    // The last occurrence, 39 or 40, is past the first four and no power of two, so it must not be
    // logged.
    EXPECT_FALSE(log.Contains(group + "completed=true recorded_batches=1 compatibility_calls=0 boundary_mask=0x0 "
                              "occurrences=" + std::to_string(last) + "\n"));
  }
  EXPECT_TRUE(log.Contains("group=0x8201d380 completed=true recorded_batches=0 compatibility_calls=0 "
                           "boundary_mask=0x4 occurrences=1\n"));
  ResetNativeStaticGroupReportsForTest();
}

TEST(QueuedSceneGroupTest, AnOutOfRangeMaskEndsTheReportSilently) {
  qel::test::LogCapture log;
  NativeQueuedSceneGroup group;
  // 4096 is bit 12, one above the highest bit used in the report test. The group is also
  // incomplete, which would otherwise be reported every time, so the silence comes from the mask.
  group.tracker.boundary_mask = 4096;
  { NativeQueuedGroupScope scope(group, 0x1); }
  EXPECT_FALSE(log.Contains("Native static group execution"));
}

TEST(QueuedSceneGroupTest, AnEmptyFlushRecordsNothingAndAFailedGroupCannotFlush) {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  NativeQueuedSceneGroup group;
  // The flush count runs on across tests, so only its change can be checked.
  const std::uint64_t flushes = NativeQueuedGroupFlushes();
  // No scene back end exists: an empty group never asks for one.
  EXPECT_NO_THROW(FlushNativeQueuedSceneGroup(bridge, group));
  EXPECT_EQ(NativeQueuedGroupFlushes(), flushes);

  const qel::native::test::SceneWorld world;
  // With a back end and an open frame in place, the failed flag is the only thing left to stop the
  // flush. It throws before the blank instance is looked at.
  bridge.scene_backend = world.backend;
  bridge.frame_open = true;
  group.instances.push_back(std::make_shared<NativeSceneInstance>());
  group.failed = true;
  // The exact text matters here, which EXPECT_THROW does not check; ADD_FAILURE catches the case
  // where nothing is thrown.
  try {
    FlushNativeQueuedSceneGroup(bridge, group);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "static group recording failed; partial GPU work cannot be retried");
  }
  bridge.frame_open = false;
  bridge.scene_backend.reset();
  EXPECT_EQ(group.tracker.recorded_batches, 0u);
}

// A close can end the scene frame while the guest's routines of a group
// run: the group's batch is then dropped, not recorded outside a frame
// (which the back ends refuse), and nothing fails.
TEST(QueuedSceneGroupTest, AFlushWithoutAnOpenSceneFrameDropsTheBatch) {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  qel::native::test::SceneWorld drawn;
  bridge.scene_backend = drawn.backend;
  bridge.frame_open = false;
  NativeQueuedSceneGroup group;
  auto instance = std::make_shared<NativeSceneInstance>();
  instance->key = 1;
  // A complete object that could be recorded, so the closed frame alone accounts for the empty
  // recorder.
  instance->desc = drawn.Object();
  group.instances.push_back(instance);
  const std::uint64_t flushes = NativeQueuedGroupFlushes();
  EXPECT_NO_THROW(FlushNativeQueuedSceneGroup(bridge, group));
  EXPECT_TRUE(drawn.scene_backend.recorder.calls.empty());
  EXPECT_TRUE(drawn.scene_backend.recorder.colour_targets.empty());
  // A dropped batch counts neither as recorded nor as a flush. It does not fail the group either,
  // so the group stays usable, and nothing is held for a frame that has no work from it.
  EXPECT_EQ(group.tracker.recorded_batches, 0u);
  EXPECT_EQ(NativeQueuedGroupFlushes(), flushes);
  EXPECT_TRUE(group.instances.empty());
  EXPECT_FALSE(group.failed);
  EXPECT_TRUE(bridge.frame_retained.empty());
  bridge.scene_backend.reset();
}

TEST(QueuedSceneGroupTest, AThrowingRecordFailsTheGroup) {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  const qel::native::test::SceneWorld drawn;
  const qel::native::test::SceneWorld other;
  // The instance's material belongs to a back end the bridge does not use.
  bridge.scene_backend = other.backend;
  NativeQueuedSceneGroup group;
  auto instance = std::make_shared<NativeSceneInstance>();
  instance->key = 1;
  instance->desc = drawn.Object();
  group.instances.push_back(instance);
  bridge.frame_open = true;
  EXPECT_THROW(FlushNativeQueuedSceneGroup(bridge, group), std::runtime_error);
  // The first flush throws because of the foreign material and marks the group. The second throws
  // because of that mark, with its own text, so a batch that may be partly recorded is not sent
  // again.
  EXPECT_TRUE(group.failed);
  try {
    FlushNativeQueuedSceneGroup(bridge, group);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "static group recording failed; partial GPU work cannot be retried");
  }
  bridge.frame_open = false;
  bridge.scene_backend.reset();
  // Drops whatever the failed attempt left for the frame while both worlds still exist.
  bridge.frame_retained.clear();
}

// A group that chose no targets draws into the full scene open at its
// flush; one that chose its own keeps them; without an open scene nothing
// is chosen for it.
TEST(QueuedSceneGroupTest, AGroupWithoutTargetsDrawsIntoTheOpenFullScene) {
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  testing::SurfaceBackend surfaces;
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  constexpr std::uint32_t kOwner = 0x82011000;
  // insert_or_assign replaces a scene that may already be stored for this owner, where insert
  // would keep the old one.
  scenes.scenes.insert_or_assign(
      kOwner, NativeFullScene(NativeRenderSurface(surfaces, 8, 8, kNativeSceneColourFormat, 1),
                              NativeDepthTarget(surfaces, 8, 8, kNativeSceneDepthFormat, 1, 0.0f, false), 1));
  const NativeFullScene& scene = scenes.scenes.at(kOwner);
  qel::native::test::SceneWorld drawn;
  bridge.scene_backend = drawn.backend;
  bridge.frame_open = true;
  // Opens the scene of the given owner, or none for 0, then flushes one new instance. The colour
  // targets are returned by value, so a result stays as it was when a later flush changes the
  // recorder.
  const auto flush = [&](std::uint32_t open_owner, NativeQueuedSceneGroup& group) {
    scenes.open_owner = open_owner;
    auto instance = std::make_shared<NativeSceneInstance>();
    instance->key = 1;
    instance->desc = drawn.Object();
    group.instances.push_back(instance);
    FlushNativeQueuedSceneGroup(bridge, group);
    return drawn.scene_backend.recorder.colour_targets;
  };

  NativeQueuedSceneGroup into_scene;
  const std::vector<NativeBackendRenderTarget*> colours = flush(kOwner, into_scene);
  ASSERT_EQ(colours.size(), 1u);
  EXPECT_EQ(colours[0], scene.render_surface.target.get());
  EXPECT_EQ(drawn.scene_backend.recorder.depth_target, scene.depth_target.target.get());
  EXPECT_EQ(into_scene.tracker.recorded_batches, 1u);

  NativeQueuedSceneGroup own;
  NativeRenderSurface own_surface(surfaces, 8, 8, kNativeSceneColourFormat, 1);
  // The full scene is still open for this flush, so the result shows that a group's own target
  // wins over it.
  own.targets.colors[0] = own_surface.target.get();
  own.targets.color_count = 1;
  EXPECT_EQ(flush(kOwner, own), std::vector<NativeBackendRenderTarget*>{own_surface.target.get()});

  NativeQueuedSceneGroup without_scene;
  // The scene is still stored under its owner, but none is open. Being stored is not enough to
  // become a target.
  EXPECT_TRUE(flush(0, without_scene).empty());
  EXPECT_EQ(without_scene.targets.color_count, 0u);

  // The stored scene's surfaces were made with the local back end, so they are released before it
  // goes out of scope.
  ResetFullSceneStateForTest();
  bridge.frame_open = false;
  bridge.scene_backend.reset();
  bridge.frame_retained.clear();
}

using IndexedCompletionTest = MaterialActivationWorld;

TEST_F(IndexedCompletionTest, AHandoffWithoutPendingGeometryDoesNothing) {
  NativeQueuedSceneGroup group;
  // The world and the draw tail are marked as waiting, but geometryHandoff.pending is not set.
  // That flag is the gate for the whole handoff.
  group.instanceWorldPending = true;
  group.instanceWorld.fill(0xAB);
  group.geometryHandoff.draw_tail_pending = true;
  SetU64(kDevice, 5);
  PPCContext ctx = Context();
  // The retire callback captures nothing, so it can reach only a static counter. The separate
  // assignment resets it when the test is repeated in one process.
  static int retired = 0;
  retired = 0;
  // The material's stencil enable (state 108) leaves a main-state bit
  // pending, which the draw tail hands to the main-state flush: its host
  // form leaves its back chain below the tail's frame.
  const std::uint32_t tail_frame = ctx.r1.u32 - 240;
  SetWord(tail_frame - 256, 0);
  const NativeGroupHandoff handoff{group, ctx, base(), kDevice,
                                   [](PPCContext&, std::uint8_t*, std::uint32_t, NativeQueuedSceneGroup&) { ++retired; },
                                   6};
  handoff();
  EXPECT_TRUE(group.instanceWorldPending);
  EXPECT_EQ(retired, 0);
  // The dirty word keeps its 5, which shows that the draw tail did not run.
  EXPECT_EQ(U64(kDevice), 5u);
  EXPECT_NE(Word(kDevice + 0x700), 0xABABABABu);
}

TEST_F(IndexedCompletionTest, AHandoffCompletesTheDeferredWorkOnce) {
  NativeQueuedSceneGroup group;
  group.geometryHandoff.pending = true;
  group.materialHandoff.activation_pending = true;
  group.materialHandoff.final_instance_restore_pending = true;
  group.instanceWorldPending = true;
  group.instanceWorld.fill(0xAB);
  // A register takes 16 bytes from kDevice + 0x700, so register 8 begins at kDevice + 0x780, clear
  // of those the material uploads.
  group.worldRegister = 8;
  group.geometryHandoff.draw_tail_pending = true;
  group.guestMaterial = kMaterial;
  PPCContext ctx = Context();
  static int retired = 0;
  retired = 0;
  // The material's stencil enable (state 108) leaves a main-state bit
  // pending, which the draw tail hands to the main-state flush: its host
  // form leaves its back chain below the tail's frame.
  const std::uint32_t tail_frame = ctx.r1.u32 - 240;
  // Cleared first, so that the back chain checked at the end can come only from this handoff. The
  // flush's frame lies 256 bytes below the tail's and stores the address of that frame.
  SetWord(tail_frame - 256, 0);
  const NativeGroupHandoff handoff{group, ctx, base(), kDevice,
                                   [](PPCContext&, std::uint8_t*, std::uint32_t, NativeQueuedSceneGroup&) { ++retired; },
                                   6};
  const std::uint64_t activations = NativeMaterialActivationCountForTest();
  qel::test::LogCapture log;
  handoff();
  EXPECT_EQ(retired, 1);
  EXPECT_EQ(NativeMaterialActivationCountForTest(), activations + 1);
  // The world went in after the material (which uploads registers 0 to 4).
  EXPECT_EQ(Word(kDevice + 0x700 + 16 * 8), 0xABABABABu);
  EXPECT_FALSE(group.instanceWorldPending);
  EXPECT_FALSE(group.geometryHandoff.pending || group.geometryHandoff.geometry_retired || group.geometryHandoff.draw_tail_pending);
  EXPECT_FALSE(group.materialHandoff.activation_pending || group.materialHandoff.final_instance_restore_pending);
  // The draw tail cleared the dirty words the activation set.
  EXPECT_EQ(U64(kDevice), 0u);
  EXPECT_EQ(ctx.lr, 0x821D97E8u);
  EXPECT_EQ(Word(tail_frame - 256), tail_frame);
  EXPECT_TRUE(log.Contains("Native material handoff: groups="));
  // The first run cleared the pending flags, so a repeat must not retire the geometry a second
  // time.
  handoff();
  EXPECT_EQ(retired, 1);
}

TEST_F(IndexedCompletionTest, TheTailClearsTheDirtyWords) {
  // A vertex shader whose program record the main-state flush reads.
  constexpr std::uint32_t kShader = kScratch + 0x1000;
  SetWord(kDevice + 0x3084, kShader);
  SetWord(kDevice + 0x3080, 0);
  SetWord(kShader + 0x380, 0x100);
  const std::uint32_t stack = qel::test::kGuestStackTop - 240;
  // The state word at offset 16 decides about the flush: bit 49 calls for it, while bit 8 or no
  // bit does not. The dirty words are cleared in every case.
  const struct {
    std::uint64_t state;
    bool flushed;
  } rows[] = {{std::uint64_t{1} << 8, false}, {std::uint64_t{1} << 49, true}, {0, false}};
  for (const auto& row : rows) {
    // Cleared for each row, as the last one would otherwise find the back chain left by the row
    // before it and look flushed.
    SetWord(stack - 256, 0);
    SetU64(kDevice, 5);
    SetU64(kDevice + 8, 6);
    SetU64(kDevice + 16, row.state);
    SetU64(kDevice + 24, 2);
    SetU64(kDevice + 32, 7);
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    RunGuestBody821FE358(ctx, base());
    // The flush's host form leaves its back chain on the completion's frame.
    EXPECT_EQ(Word(stack - 256), row.flushed ? stack : 0u) << std::hex << row.state;
    for (const std::uint32_t offset : {0u, 8u, 16u, 24u, 32u}) EXPECT_EQ(U64(kDevice + offset), 0u) << offset;
    EXPECT_EQ(U64(kDevice + 0x2D30), 0xFFFFFFFFFF000000ull);
  }
  PPCContext low{};
  // One byte less than the 240-byte frame needs. Taking the frame from 239 would go below address
  // zero and wrap, so the call must throw instead.
  low.r1.u64 = 239;
  low.r3.u64 = kDevice;
  SetU64(kDevice + 16, std::uint64_t{1} << 49);
  EXPECT_THROW(RunGuestBody821FE358(low, base()), std::runtime_error);
}

TEST_F(IndexedCompletionTest, TheMaterialHandoffActivatesNativelyOrThroughTheGuest) {
  static int guest_calls = 0;
  guest_calls = 0;
  // Replaces the guest routine with one that counts, checks the link register set for the call and
  // passes on to another guest routine. The plus sign turns the lambda into a plain function
  // pointer.
  kuv::runtime::InstallOverride(0x821B94E8, +[](PPCContext& ctx, std::uint8_t* base) {
    ++guest_calls;
    EXPECT_EQ(ctx.lr, 0x821D979Cu);
    ::sub_821B8E48(ctx, base);
  });
  NativeQueuedSceneGroup group;
  group.guestMaterial = kMaterial;
  group.materialHandoff.activation_pending = true;
  PPCContext ctx = Context();
  const std::uint64_t activations = NativeMaterialActivationCountForTest();
  // With the audit option not yet switched on by this test, the activation runs natively: its
  // count rises by one and the pending flag is cleared.
  RestoreNativeStaticMaterial(ctx, base(), kDevice, group);
  EXPECT_EQ(NativeMaterialActivationCountForTest(), activations + 1);
  EXPECT_FALSE(group.materialHandoff.activation_pending);
  FLAGS_qel_native_material_state_audit_storage_() = true;
  // Makes the group current for the guest route. The boundary count of 1 at the end belongs to
  // this second restore alone, since the native one before it crossed no boundary.
  NativeQueuedGroupScope scope(group, 0x1);
  RestoreNativeStaticMaterial(ctx, base(), kDevice, group);
  EXPECT_EQ(guest_calls, 1);
  EXPECT_EQ(group.tracker.counts[kBoundaryMaterialActivation], 1u);
}

}  // namespace
}  // namespace qel::native::material_test

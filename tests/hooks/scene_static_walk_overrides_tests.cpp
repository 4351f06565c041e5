/*
 * Drives the guest's static-walk routines through their overrides and checks the native state they
 * leave behind: the structure revision, registered cell lists, walk plans, group orders, pass
 * animations and tree images. A test usually builds the demo world, switches on the options it
 * needs, runs a guest routine on an owner, cell or node, then inspects the shared mirror. Where a
 * BridgeLock guards that inspection, it ends before the next Run. Call counts show that the guest
 * routine still ran, while counters and pointer comparisons tell reused data from rebuilt data.
 */
#include "native_graphics/hooks/scene/static_walk_overrides.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hooks/scene_hooks_test_world.h"
#include "native_graphics/bridge/scene/native_animation_producers.h"
#include "native_graphics/bridge/scene/native_scene_tree_image.h"
#include "test_support/log_capture.h"

namespace qel::native::scene_hooks_test {
namespace {

using namespace demo;

constexpr std::uint32_t kOwner = kDemoWorldOwnerAddress;
constexpr std::uint32_t kCell = kDemoWorldCellsAddress + kCellSize;  // the first leaf

using StaticWalkOverridesTest = SceneHooksTest;

TEST_F(StaticWalkOverridesTest, EveryStructureEventAdvancesTheRevisionOnce) {
  StartWorld();
  for (const std::uint32_t address : {0x821C7740u, 0x821C5730u, 0x821C5488u, 0x821C49A0u, kGuestCellInit,
                                      kGuestCellInitTagged, 0x820B5F38u, kGuestOwnerTeardown}) {
    // Read afresh for each address, so an event that advanced the revision twice, or not at all,
    // fails under its own address instead of being hidden in a total.
    const std::uint64_t before = StaticWalkState().Revision();
    // The two cell initialisers take a cell; the other routines in the list are given the owner.
    Run(address, address == kGuestCellInit || address == kGuestCellInitTagged ? kCell : kOwner);
    EXPECT_EQ(StaticWalkState().Revision(), before + 1) << std::hex << address;
    // Only one of the ten tagged initialiser calls is this loop's own Run; the other nine were
    // made while the world started or by the routines run before it.
    EXPECT_EQ(Calls(address), address == kGuestCellInitTagged ? 10 : 1) << std::hex << address;
  }
}

// The demo's world steps reach them as the title does: both visibility
// refreshes of its source every step, and half-way through every 300 steps
// a cell rebuild, the structure change chain and an owner teardown.
TEST_F(StaticWalkOverridesTest, TheDemosWorldStepsReachTheStructureEventsAndRefreshes) {
  StartWorld();
  // Taken after StartWorld, so that events from building the world do not count towards the three
  // expected below. The 300 refresh calls must add nothing to it.
  const std::uint64_t before = StaticWalkState().Revision();
  for (int step = 1; step <= 150; ++step) Run(kGuestDemoSceneWorldStep);
  EXPECT_EQ(Calls(0x821C0B88), 150);
  EXPECT_EQ(Calls(0x821BEF10), 150);
  EXPECT_EQ(Calls(0x821C7740), 1);
  EXPECT_EQ(Calls(0x821C5730), 1);
  EXPECT_EQ(Calls(0x820B5F38), 1);
  // The rebuild and the change each once, the teardown once.
  EXPECT_EQ(StaticWalkState().Revision(), before + 3);
}

TEST_F(StaticWalkOverridesTest, CellListsAreRegisteredWithTheirTags) {
  FLAGS_qel_native_scene_membership_owned_storage_() = true;
  const std::uint32_t list = kCell + kCellObjectList;
  Run(kGuestCellInit, kCell);
  {
    BridgeLock lock(BridgeInstance());
    ASSERT_NE(SceneMirror().membership.SnapshotList(list), nullptr);
    EXPECT_EQ(SceneMirror().membership.SnapshotList(list)->tag, 0u);
  }
  // The tagged initialiser's tag is the end marker the guest left at +132.
  Run(kGuestCellInitTagged, kCell);
  BridgeLock lock(BridgeInstance());
  // The end marker equals the list's own address, so the tag changes from 0 to that address when
  // the same cell is initialised again.
  EXPECT_EQ(SceneMirror().membership.SnapshotList(list)->tag, list);
  EXPECT_TRUE(MembershipPrefilter().MayHold(list));
}

TEST_F(StaticWalkOverridesTest, AnUnchangedOwnerPublishesNothingTheSecondTime) {
  AllOn();
  StartWorld();
  test::LogCapture log;
  Run(kGuestWorldProducer, kOwner);
  EXPECT_EQ(Calls(kGuestWorldProducer), 1);
  NativeSceneMirror& mirror = SceneMirror();
  const std::uint64_t changes = mirror.group_order_changes.load();
  std::shared_ptr<const NativePassAnimationMap> animations;
  const std::vector<std::uint32_t>* order = nullptr;
  {
    BridgeLock lock(BridgeInstance());
    // Holding this shared pointer keeps the first map alive, so a newly allocated map could not
    // have the same address, and equality after the second call proves that nothing was
    // republished.
    animations = mirror.producer.published_pass_animations;
    order = mirror.producer.group_orders.FindByKey(kOwner)->second.get();
    // The braces make a list of one element, the group's address, not a vector of that size.
    EXPECT_EQ(*order, std::vector<std::uint32_t>{kDemoSourceGroupAddress});
    EXPECT_EQ(animations->at(kOwner).flags, 0x40u);
    ASSERT_NE(mirror.walk_plans.Plan(kOwner + kOwnerObjectList), nullptr);
  }
  EXPECT_NE(FindCurrentSceneTreeImage(StaticWalkState(), kOwner), nullptr);
  EXPECT_TRUE(log.Contains("Native group order publication: owner=0x8201c000 groups=1 changes="));
  // The trailing space ends the number, so that builds=90 would not match.
  EXPECT_TRUE(log.Contains("Native static walk plan: owner=0x8201c000 publications=1 collections=1 builds=9 "));

  Run(kGuestWorldProducer, kOwner);
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(mirror.group_order_changes.load(), changes);
  EXPECT_EQ(mirror.producer.published_pass_animations, animations);
  EXPECT_EQ(mirror.producer.group_orders.FindByKey(kOwner)->second.get(), order);
  // As many reuses as the first call logged builds: nine plans built, then nine reused.
  EXPECT_EQ(mirror.walk_plans.counters().reuses, 9u);
}

TEST_F(StaticWalkOverridesTest, OnlyTheMaterialAuditStillPublishesThePassAnimation) {
  StartWorld();
  FLAGS_qel_native_scene_material_audit_storage_() = true;
  Run(kGuestWorldProducer, kOwner);
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(SceneMirror().producer.published_pass_animations->count(kOwner), 1u);
  // The material audit option alone brings the pass animation but no group order.
  EXPECT_EQ(SceneMirror().producer.group_orders.FindByKey(kOwner), nullptr);
}

TEST_F(StaticWalkOverridesTest, EveryProducerCallIsTheThreadsLatestForItsOwner) {
  StartWorld();
  FLAGS_qel_native_scene_material_audit_storage_() = true;
  const NativeAnimationProducer* before = ThisThreadAnimationProducers().Latest(kOwner);
  // Copied out before the two calls, so the later comparison does not depend on what becomes of
  // the earlier record; it starts from 0 when this thread has none for the owner.
  const std::uint64_t counter = before != nullptr ? before->counter : 0;
  Run(kGuestWorldProducer, kOwner);
  Run(kGuestWorldProducer, kOwner);
  const NativeAnimationProducer* latest = ThisThreadAnimationProducers().Latest(kOwner);
  ASSERT_NE(latest, nullptr);
  EXPECT_GE(latest->counter, counter + 2);
  EXPECT_EQ(latest->animation.flags, 0x40u);
  // The last call was for this owner, so its latest record and the thread's most recent one must
  // be the same object.
  EXPECT_EQ(ThisThreadAnimationProducers().MostRecent(), latest);
}

TEST_F(StaticWalkOverridesTest, AnOwnerPastTheGroupListLimitFailsAfterTheGuestRoutine) {
  FLAGS_qel_native_scene_group_order_storage_() = true;
  test::LogCapture log;
  // This owner lies 0xF0 bytes below the end of the 32-bit address space: 0xFFFFFF10 + 0xF0 wraps
  // to 0, so a field at that offset or beyond has no valid address.
  Run(kGuestWorldProducer, 0xFFFFFF10);
  EXPECT_EQ(Calls(kGuestWorldProducer), 1);
  EXPECT_FALSE(NativeOverridesStopped());
  EXPECT_TRUE(log.Contains("guest shader reference overflow"));
}

TEST_F(StaticWalkOverridesTest, TeardownsRemoveWhatTheyOwn) {
  AllOn();
  StartWorld();
  Run(kGuestWorldProducer, kOwner);
  // The options go off only after the producer has published, so there is something for each
  // teardown to keep or remove.
  for (bool* option : Options()) *option = false;

  // The option-gated teardown with every option off: only the revision and the tree image.
  Run(0x820B5F38, kOwner);
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_NE(SceneMirror().walk_plans.FindOwner(kOwner), nullptr);
    EXPECT_NE(SceneMirror().producer.group_orders.FindByKey(kOwner), nullptr);
  }
  EXPECT_TRUE(StaticWalkState().tree_images.empty());

  // The full teardown removes everything, whatever the options.
  Run(kGuestOwnerTeardown, kOwner);
  BridgeLock lock(BridgeInstance());
  EXPECT_EQ(SceneMirror().walk_plans.FindOwner(kOwner), nullptr);
  EXPECT_EQ(SceneMirror().producer.group_orders.FindByKey(kOwner), nullptr);
  EXPECT_EQ(SceneMirror().producer.published_pass_animations->count(kOwner), 0u);
  // Removing the map entry is not enough: the tracker has its own record of what was published and
  // must drop this owner's pair too. The second value is the 0x40 flags seen in the published
  // animation.
  EXPECT_FALSE(ProducerPublicationTracker().HoldsPassAnimation(kOwner, {0x3F000000, 0x40}));
}

TEST_F(StaticWalkOverridesTest, ARelinkTouchesThePlansAndTheNextPublicationRebuildsThem) {
  AllOn();
  StartWorld();
  Run(kGuestWorldProducer, kOwner);
  const std::uint32_t node = kDemoWorldNodesAddress;  // object 0, in leaf 0
  const std::uint32_t target = kDemoWorldCellsAddress + 4 * kCellSize + kCellObjectList;
  // The node has to leave its old list before it joins another, since its links can belong to only
  // one list at a time. Each of the two calls counts as one touch.
  Run(kGuestListUnlink, node);
  Run(kGuestListLink, target, node);
  std::uint64_t builds = 0;
  {
    BridgeLock lock(BridgeInstance());
    EXPECT_EQ(SceneMirror().walk_plans.counters().touches, 2u);
    // A touched plan is gone at once, not merely marked, and stays absent until the producer runs
    // again.
    EXPECT_EQ(SceneMirror().walk_plans.Plan(target), nullptr);
    builds = SceneMirror().walk_plans.counters().builds;
  }
  Run(kGuestWorldProducer, kOwner);
  BridgeLock lock(BridgeInstance());
  // Two touches cost two builds; the plans of the lists that were not relinked are not built
  // again.
  EXPECT_EQ(SceneMirror().walk_plans.counters().builds, builds + 2);
  EXPECT_EQ(SceneMirror().walk_plans.Plan(target)->members.front().node, node);
  // Only the low 32 bits of the member are compared with the node address.
  EXPECT_EQ(SceneMirror().membership.SnapshotList(target)->members.front() & 0xFFFFFFFF, node);
}

// Random guest words in the owner, its level, cells, lists and objects:
// the producer never crashes and never stops the renderer.
TEST_F(StaticWalkOverridesTest, RandomGuestWordsNeverCrashTheProducer) {
  AllOn();
  StartWorld();
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(102);
  const std::uint32_t begin = kDemoWorldOwnerAddress;
  const std::uint32_t end = kDemoWorldVtableAddress + kDemoWorldVtableSize;
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i < 4; ++i) {
      // Picks a whole aligned word; the highest index gives end - 4, so the write stays inside the
      // range.
      const std::uint32_t address = begin + (random() % ((end - begin) / 4)) * 4;
      const std::uint32_t near = begin + random() % (end - begin);
      // About a third of the words are arbitrary, a third point somewhere into the demo data,
      // possibly unaligned, and a third are zero. The near addresses let the walk follow damaged
      // links further than arbitrary words would.
      SetWord(address, random() % 3 == 0 ? random() : (random() % 2 ? near : 0));
    }
    Run(kGuestWorldProducer, kOwner);
    // Rounds 0, 10 and so on up to 290 also raise a structure event, here with a zero argument, so
    // the producer meets damaged data both with and without such an event since its last call.
    if (round % 10 == 0) Run(0x821C7740, 0);
  }
  EXPECT_EQ(Calls(kGuestWorldProducer), 300);
  EXPECT_FALSE(NativeOverridesStopped());
}

}  // namespace
}  // namespace qel::native::scene_hooks_test

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kuv/cvar.h"
#include "native_graphics/hooks/scene/inherited_material_pass.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_tree_traversal.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/hooks/scene/visibility_gather.h"
#include "native_graphics/hooks/scene/world_dispatch.h"
#include "scene_walk_test_world.h"

namespace qel::native::scene_walk_test {
namespace {

// The word at kGroupList + 4 holds the sentinel's address. Nodes are 16 bytes apart, with the next
// link at +0 and the group's address at +8; groups are 0x40 bytes apart, with their queue head at
// +4.
constexpr std::uint32_t kGroupList = kOwner + kOwnerGroupListOffset;
constexpr std::uint32_t kSentinel = 0x82430000;
constexpr std::uint32_t kGroupNodes = 0x82430100;
constexpr std::uint32_t kGroups = 0x82431000;

std::vector<std::uint32_t>& QueuedGroups() {
  static std::vector<std::uint32_t> groups;
  return groups;
}
// When non-zero, the scene queue stand-in points the list's sentinel word
// at this node.
std::uint32_t& RewriteSentinelTo() {
  static std::uint32_t node = 0;
  return node;
}
// The inherited pass each scene queue call saw, and whether it was valid;
// every call marks it valid, as a group that resolved its pass does.
std::vector<std::pair<NativeInheritedMaterialPass*, bool>>& SeenPasses() {
  static std::vector<std::pair<NativeInheritedMaterialPass*, bool>> passes;
  return passes;
}
// Takes the place of the guest's scene queue routine: r3 carries the group, and the order of the
// calls is the order of the iteration.
void SceneQueueStandIn(PPCContext& ctx, std::uint8_t* base) {
  ++WalkCalls()[kGuestSceneQueueAddress];
  QueuedGroups().push_back(ctx.r3.u32);
  NativeInheritedMaterialPass* pass = ThisThreadInheritedMaterialPass();
  // The valid flag has to be read before the next line sets it. What is recorded is then the state
  // handed over by the group before, false for the first group of a shared pass and true for the
  // later ones.
  SeenPasses().emplace_back(pass, pass != nullptr && pass->valid);
  if (pass != nullptr) pass->valid = true;
  // Comes last, so the group of this call is already recorded when the list changes under the
  // running iteration. The store is big-endian because the iteration reads this word as guest
  // memory.
  if (RewriteSentinelTo() != 0) kuv::StoreBE32(PPCHostAddress(base, kGroupList + 4), RewriteSentinelTo());
}

int& PassCalls() {
  static int calls = 0;
  return calls;
}
// Draws the first group, then fails.
void ThrowingPass(PPCContext&, std::uint8_t*, std::uint32_t, NativeStaticWorldPassRun& run) {
  ++PassCalls();
  // The group is reported before the throw. The run is passed by reference, so the caller still
  // sees this entry after the exception and can keep the group from being drawn a second time.
  run.drawn_groups.push_back(kGroups);
  throw std::runtime_error("pass failed");
}
void DrawingPass(PPCContext&, std::uint8_t*, std::uint32_t, NativeStaticWorldPassRun& run) {
  ++PassCalls();
  // Names two of the three groups and leaves rest_to_guest alone. The tests then expect no scene
  // queue call at all, not even for Group(2): a pass that returns this way has settled the whole
  // iteration.
  run.drawn_groups = {kGroups, kGroups + 0x40};
}
// Draws the second group and leaves the others to the guest.
void PartialPass(PPCContext&, std::uint8_t*, std::uint32_t, NativeStaticWorldPassRun& run) {
  ++PassCalls();
  run.drawn_groups = {kGroups + 0x40};
  run.rest_to_guest = true;
}

// Fixture for dispatches over hand-written guest words. Tree and own list are empty, so the group
// list is what decides the scene queue calls, and a test changes the outcome through the groups,
// the options or the registry.
class WorldDispatchTest : public SceneWalkTest {
 protected:
  // Leaves a world in which a plain Dispatch takes the native path: overrides installed, counters
  // reset, the tree and shader bridge options on, three groups linked. SeenPasses is not cleared
  // here; the test that reads it clears it itself before each traversal.
  void SetUp() override {
    SceneWalkTest::SetUp();
    QueuedGroups().clear();
    RewriteSentinelTo() = 0;
    PassCalls() = 0;
    ASSERT_TRUE(InstallWorldDispatchOverrides());
    ASSERT_TRUE(InstallSceneTreeOverride());
    ASSERT_TRUE(InstallVisibilityGatherOverride());
    kuv::runtime::InstallOverride(kGuestSceneQueueAddress, &SceneQueueStandIn);
    ResetWorldDispatchForTest();
    ResetSceneTreeTotalsForTest();
    FLAGS_qel_native_scene_tree_storage_() = true;
    FLAGS_qel_native_shader_bridge_storage_() = true;
    MakeCullView();
    // Clears 128 words, the same range into which the random test later writes. The list words
    // below are set after this, since they are stored in the owner and would be lost if the order
    // were turned round.
    std::memset(Host(kOwner), 0, 0x200);
    // An empty tree and an empty own list.
    SetWord(kOwner + 52, 0x82420000);
    SetWord(kOwner + 56, 0x82420020);
    // Equal words at +20 and +24 leave nothing between them to visit.
    SetWord(0x82420000 + 20, 0x82421000);
    SetWord(0x82420000 + 24, 0x82421000);
    SetWord(kOwner + kOwnerObjectListOffset, kOwner + kOwnerObjectListOffset);
    // The own list is empty when it points at itself, here through its first word and the word at
    // +12.
    SetWord(kOwner + kOwnerObjectListOffset + 12, kOwner + kOwnerObjectListOffset);
    SetGroups(3);
  }
  // CloseStaticWorldPass must run first, because it ends by switching the tree option on, and the
  // lines after it switch that option off for the next test. The registry pointer is cleared
  // because tests aim it at a local of the test body, which is already destroyed when TearDown
  // runs.
  void TearDown() override {
    CloseStaticWorldPass();
    SetNativeStaticWorldPass(nullptr);
    ThisThreadSceneWalk().scene_queues = nullptr;
    FLAGS_qel_native_scene_tree_storage_() = false;
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_static_world_pass_storage_() = false;
    FLAGS_qel_native_scene_group_order_audit_storage_() = false;
    {
      // The audit test publishes a group order into the mirror, which outlives the test. Emptying
      // the publications keeps a later test from finding that order where it expects none. The
      // braces release the bridge lock before the base class tears down.
      BridgeLock lock(BridgeInstance());
      SceneMirror().producer = NativeProducerPublications();
    }
    SceneWalkTest::TearDown();
  }

  // The pass's option and the thirteen scene options its gate requires.
  static void OpenStaticWorldPass() {
    FLAGS_qel_native_static_world_pass_storage_() = true;
    for (const NativeGate gate : kStaticWorldSceneGates)
      kuv::cvar::SetFlagByName(NativeGateOptionNameForTest(gate), "true");
  }
  static void CloseStaticWorldPass() {
    // Resetting the listed gates includes the tree gate, which SetUp had switched on, so the next
    // line restores it. The pass's own option is not in the list; TearDown clears that one.
    for (const NativeGate gate : kStaticWorldSceneGates) kuv::cvar::ResetToDefault(NativeGateOptionNameForTest(gate));
    FLAGS_qel_native_scene_tree_storage_() = true;
  }
  static constexpr NativeGate kStaticWorldSceneGates[] = {
      NativeGate::kFrameDispatch,       NativeGate::kSceneTree,           NativeGate::kSceneTreePublished,
      NativeGate::kSceneQueued,         NativeGate::kSceneVisibility,     NativeGate::kSceneSourcesOwned,
      NativeGate::kSceneMembershipOwned, NativeGate::kSceneSelectionOwned, NativeGate::kSceneCameraOwned,
      NativeGate::kSceneGeometryOwned,  NativeGate::kSceneMaterialOwned,  NativeGate::kScenePreload,
      NativeGate::kSceneGroupOrder};

  // Group(0) is 0x82431000, Group(1) 0x82431040 and Group(2) 0x82431080.
  static std::uint32_t Group(std::uint32_t i) { return kGroups + 0x40 * i; }
  // Links count nodes into a circle that starts and ends at the sentinel. SetGroups(2) gives
  // 0x82430000 to 0x82430100 to 0x82430110 and back to 0x82430000. Each linked group is zeroed,
  // which also empties its queue head at +4, so a test sets that head after this call. Nodes of an
  // earlier, longer list are unlinked but keep their words.
  void SetGroups(std::uint32_t count) {
    SetWord(kGroupList + 4, kSentinel);
    std::uint32_t previous = kSentinel;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t node = kGroupNodes + 16 * i;
      SetWord(previous, node);
      SetWord(node + 8, Group(i));
      std::memset(Host(Group(i)), 0, 0x40);
      previous = node;
    }
    // Closes the circle. With a count of 0, previous is still the sentinel, which then points at
    // itself: the empty list.
    SetWord(previous, kSentinel);
  }
  // Calls the override directly with a fresh context: r1 the guest stack, r3 the owner, r4 the
  // view. Whether the native steps or the guest routine ran shows afterwards in the call counts,
  // not in a return value.
  void Dispatch() {
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.r3.u64 = kOwner;
    ctx.r4.u64 = kView;
    WorldDispatchOverride(ctx, base());
  }
};

TEST_F(WorldDispatchTest, RunsTheThreeStepsNatively) {
  Dispatch();
  // The guest routine is the fallback of the override, so a count of zero shows that the native
  // path was taken.
  EXPECT_EQ(Calls(kGuestWorldDispatchAddress), 0);
  EXPECT_EQ(Calls(demo::kGuestWorldGather), 1);  // the own list, through the guest: no scene queues
  EXPECT_EQ(SceneTreeTotals().traversals.load(), 1u);
  EXPECT_EQ(QueuedGroups(), (std::vector<std::uint32_t>{Group(0), Group(1), Group(2)}));
}

TEST_F(WorldDispatchTest, WithoutTheShaderBridgeTheGuestRoutineRuns) {
  // The tree option stays on, so the shader bridge option alone decides here. The override hands
  // the whole dispatch to the guest routine, and neither the gather nor the scene queue is called
  // from the native side.
  FLAGS_qel_native_shader_bridge_storage_() = false;
  Dispatch();
  EXPECT_EQ(Calls(kGuestWorldDispatchAddress), 1);
  EXPECT_EQ(Calls(demo::kGuestWorldGather), 0);
  EXPECT_TRUE(QueuedGroups().empty());
}

TEST_F(WorldDispatchTest, AThrowingPassIsLoggedOnceAndItsGroupsAreNotDrawnTwice) {
  OpenStaticWorldPass();
  SetNativeStaticWorldPass(&ThrowingPass);
  SceneFrameDispatchActive() = true;
  Dispatch();
  EXPECT_EQ(PassCalls(), 1);
  EXPECT_EQ(WorldDispatchCounters().pass_failures.load(), 1u);
  // ThrowingPass reported Group(0) before it failed, so the iteration skips that group and queues
  // the other two.
  EXPECT_EQ(QueuedGroups(), (std::vector<std::uint32_t>{Group(1), Group(2)}));
  QueuedGroups().clear();
  // The failure has to outlast the dispatch in which it happened. The pass is still set and its
  // gates are still open, yet its call count stays at 1 and all three groups go through the
  // iteration again.
  Dispatch();  // disabled from now on
  EXPECT_EQ(PassCalls(), 1);
  EXPECT_EQ(QueuedGroups(), (std::vector<std::uint32_t>{Group(0), Group(1), Group(2)}));
}

TEST_F(WorldDispatchTest, ThePassRunsOnlyInsideTheNativeFrameDispatch) {
  OpenStaticWorldPass();
  SetNativeStaticWorldPass(&DrawingPass);
  // The gates are open and a pass is set, but the frame dispatch is not active, so the groups take
  // the ordinary iteration. Setting that one flag below is the only change before the second
  // dispatch.
  Dispatch();
  EXPECT_EQ(PassCalls(), 0);
  EXPECT_EQ(QueuedGroups().size(), 3u);
  SceneFrameDispatchActive() = true;
  QueuedGroups().clear();
  Dispatch();
  EXPECT_EQ(PassCalls(), 1);
  EXPECT_TRUE(QueuedGroups().empty());
}

TEST_F(WorldDispatchTest, APassThatDrewSomeGroupsLeavesTheOthersToTheGroupIteration) {
  OpenStaticWorldPass();
  SetNativeStaticWorldPass(&PartialPass);
  SceneFrameDispatchActive() = true;
  NativeSceneQueueRegistry queues;
  ThisThreadSceneWalk().scene_queues = &queues;
  // Entry addresses lie well beyond the last group, so the link written at an entry's +4 cannot
  // overwrite a group's words.
  const std::uint32_t a = 0x82432000;
  const std::uint32_t b = 0x82432100;
  queues.Append(Group(1), a);
  queues.Append(Group(2), b);
  Dispatch();
  EXPECT_EQ(PassCalls(), 1);
  EXPECT_EQ(WorldDispatchCounters().pass_failures.load(), 0u);
  // The pass drew Group(1), the middle one. The iteration keeps the list order around the gap.
  EXPECT_EQ(QueuedGroups(), (std::vector<std::uint32_t>{Group(0), Group(2)}));
  EXPECT_TRUE(queues.empty());
  // The entry of the drawn group is dropped and counted as taken. Group(2) was left to the guest,
  // so its entry becomes the head of the guest queue at +4.
  EXPECT_EQ(WorldDispatchCounters().taken_entries.load(), 1u);
  EXPECT_EQ(Word(Group(2) + 4), b);
}

TEST_F(WorldDispatchTest, GatheredEntriesNeverOutliveTheDispatch) {
  NativeSceneQueueRegistry queues;
  ThisThreadSceneWalk().scene_queues = &queues;
  const std::uint32_t a = 0x82432000;
  const std::uint32_t b = 0x82432100;
  // A head that is already there shows whether the write-back links in front of it or replaces it.
  SetWord(Group(1) + 4, 0x82439990);  // the guest queue's current head
  // Through the group iteration: written back into the guest's queue, B
  // ahead of A ahead of the former head.
  queues.Append(Group(1), a);
  queues.Append(Group(1), b);
  Dispatch();
  EXPECT_TRUE(queues.empty());
  // Entries go back in the order of appending, each one pushed in front: a links to 0x82439990,
  // then b links to a. The last one appended is therefore the head.
  EXPECT_EQ(Word(Group(1) + 4), b);
  EXPECT_EQ(Word(b + 4), a);
  EXPECT_EQ(Word(a + 4), 0x82439990u);
  EXPECT_EQ(WorldDispatchCounters().written_back_entries.load(), 2u);
  // Through a pass that drew the groups: taken, the guest queue untouched.
  OpenStaticWorldPass();
  SetNativeStaticWorldPass(&DrawingPass);
  SceneFrameDispatchActive() = true;
  // Sets a known head, so the zero found after the dispatch shows that no entry was linked in.
  SetWord(Group(0) + 4, 0);
  queues.Append(Group(0), a);
  Dispatch();
  EXPECT_TRUE(queues.empty());
  EXPECT_EQ(Word(Group(0) + 4), 0u);
  EXPECT_EQ(WorldDispatchCounters().taken_entries.load(), 1u);
}

// While the scene queue draws groups natively, each group's gathered
// entries wait for its call; only what no group took goes back.
TEST_F(WorldDispatchTest, GatheredEntriesReachTheSceneQueueWhileItDrawsNatively) {
  FLAGS_qel_native_scene_queued_storage_() = true;
  NativeSceneQueueRegistry queues;
  ThisThreadSceneWalk().scene_queues = &queues;
  // The override below is a lambda without captures, so it reaches the local registry and its
  // results through statics. They are assigned and cleared separately because a static's
  // initialiser runs only once, even if the test is repeated.
  static NativeSceneQueueRegistry* seen_queues = nullptr;
  static std::vector<std::uint32_t> held;
  seen_queues = &queues;
  held.clear();
  kuv::runtime::InstallOverride(kGuestSceneQueueAddress, [](PPCContext& ctx, std::uint8_t*) {
    held.push_back(static_cast<std::uint32_t>(seen_queues->TakeNativeSceneQueue(ctx.r3.u32).size()));
  });
  const std::uint32_t a = 0x82432000;
  const std::uint32_t b = 0x82432100;
  const std::uint32_t elsewhere = 0x82438000;
  // This address is not in the group list, so no scene queue call takes its entry and the dispatch
  // has to give it back.
  SetWord(elsewhere + 4, 0x82439990);
  queues.Append(Group(1), a);
  queues.Append(Group(1), b);
  queues.Append(elsewhere, a);
  Dispatch();
  FLAGS_qel_native_scene_queued_storage_() = false;
  // One size for each group in list order: nothing for Group(0), both entries for Group(1),
  // nothing for Group(2).
  EXPECT_EQ(held, (std::vector<std::uint32_t>{0, 2, 0}));
  EXPECT_TRUE(queues.empty());
  EXPECT_EQ(Word(elsewhere + 4), a);
  // Only the entry queued elsewhere was written back; the two that Group(1)'s call took do not
  // count.
  EXPECT_EQ(WorldDispatchCounters().written_back_entries.load(), 1u);
}

// With the pass owned, one pass not yet valid is shared by the iteration's
// groups and gone afterwards, also after a failure; without, none.
TEST_F(WorldDispatchTest, TheGroupIterationOwnsTheInheritedPassOnlyWhileThePassIsOwned) {
  PPCContext ctx{};
  ctx.r1.u64 = test::kGuestStackTop;
  // The iteration is called without the dispatch around it, so r3 carries the group list itself
  // and not the owner.
  ctx.r3.u64 = kGroupList;
  SeenPasses().clear();
  TraverseNativeSceneGroups(ctx, base(), {});
  ASSERT_EQ(SeenPasses().size(), 3u);
  for (const auto& [pass, valid] : SeenPasses()) EXPECT_EQ(pass, nullptr);

  FLAGS_qel_native_scene_pass_owned_storage_() = true;
  SeenPasses().clear();
  TraverseNativeSceneGroups(ctx, base(), {});
  ASSERT_EQ(SeenPasses().size(), 3u);
  EXPECT_NE(SeenPasses()[0].first, nullptr);
  // The pass starts out invalid, so the first group cannot use state left over from an earlier
  // traversal.
  EXPECT_FALSE(SeenPasses()[0].second);
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(SeenPasses()[i].first, SeenPasses()[0].first);
    EXPECT_TRUE(SeenPasses()[i].second);  // handed on from the group before
  }
  EXPECT_EQ(ThisThreadInheritedMaterialPass(), nullptr);
  // Makes the first scene queue call move the sentinel word to the second node, which ends the
  // traversal with an exception. The thread's pass pointer must be cleared on that path too.
  RewriteSentinelTo() = kGroupNodes + 16;
  EXPECT_THROW(TraverseNativeSceneGroups(ctx, base(), {}), std::runtime_error);
  EXPECT_EQ(ThisThreadInheritedMaterialPass(), nullptr);
  FLAGS_qel_native_scene_pass_owned_storage_() = false;
}

TEST_F(WorldDispatchTest, GroupIterationEdges) {
  // The sentinel points at itself, so the iteration ends before its first call.
  SetGroups(0);
  PPCContext ctx{};
  ctx.r1.u64 = test::kGuestStackTop;
  ctx.r3.u64 = kGroupList;
  TraverseNativeSceneGroups(ctx, base(), {});
  EXPECT_TRUE(QueuedGroups().empty());
  SetGroups(3);
  // After the first group the list's sentinel word changes from 0x82430000 to 0x82430110. The
  // iteration has to notice this instead of following a circle whose end has moved.
  RewriteSentinelTo() = kGroupNodes + 16;
  // Written out as try and catch because the message is checked as well as the type.
  try {
    TraverseNativeSceneGroups(ctx, base(), {});
    FAIL() << "no throw";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native scene group iterator invalidated");
  }
  EXPECT_EQ(QueuedGroups().size(), 1u);  // stopped before the second group
  ctx.r1.u64 = 111;
  EXPECT_THROW(TraverseNativeSceneGroups(ctx, base(), {}), std::runtime_error);
}

TEST_F(WorldDispatchTest, GroupOrderAuditCountsEqualDifferentAndMissing) {
  FLAGS_qel_native_scene_group_order_audit_storage_() = true;
  Dispatch();
  // No order has been published for this owner yet, which counts as missing and not as a mismatch.
  EXPECT_EQ(GroupOrderAudit().missing.load(), 1u);
  {
    BridgeLock lock(BridgeInstance());
    PublishNativeSceneGroupOrder(SceneMirror().producer, kOwner, {Group(0), Group(1), Group(2)});
  }
  Dispatch();
  // Both dispatches so far count as checks, the one without a published order included.
  EXPECT_EQ(GroupOrderAudit().checks.load(), 2u);
  EXPECT_EQ(GroupOrderAudit().mismatches.load(), 0u);
  // The live list now has two groups while the published order still names three.
  SetGroups(2);
  Dispatch();
  EXPECT_EQ(GroupOrderAudit().mismatches.load(), 1u);
  SetWord(kGroupList + 4, 0);  // no sentinel: the live walk fails, the dispatch goes on
  // With the tree option off the dispatch goes to the guest routine, yet the audit still runs
  // ahead of it. Its failure is counted, and the guest routine is called all the same.
  FLAGS_qel_native_scene_tree_storage_() = false;
  Dispatch();
  EXPECT_EQ(GroupOrderAudit().walk_failures.load(), 1u);
  EXPECT_EQ(Calls(kGuestWorldDispatchAddress), 1);
}

TEST_F(WorldDispatchTest, RandomGuestWordsNeverCrash) {
  // The fixed seed repeats the same run in the same build, so a failing round can be found again.
  std::mt19937 random(131);
  for (int round = 0; round < 200; ++round) {
    // Repairs the sentinel, the nodes and the groups. Other owner words keep what earlier rounds
    // wrote, so the damage there builds up over the 200 rounds.
    SetGroups(3);
    for (int k = 0; k < 3; ++k) SetWord(kOwner + 4 * (random() % 128), random());
    // Rounds 0, 3, 6 and so on break one node's next link, and rounds 0, 5, 10 and so on the
    // sentinel word. The remaining rounds have an intact group list.
    if (round % 3 == 0) SetWord(kGroupNodes + 16 * (random() % 3), random());
    if (round % 5 == 0) SetWord(kGroupList + 4, random());
    Dispatch();
    // A failure after guest-visible work stops the renderer; the next
    // round starts it again.
    ResetNativeOverridesStoppedForTest();
  }
  // Guards against a test that passes because the guest routine took each round.
  EXPECT_GT(WorldDispatchCounters().native_dispatches.load(), 0u);
}

}  // namespace
}  // namespace qel::native::scene_walk_test

#include "demo_scene_world.h"
#include "demo_world_walk.h"
#include "native_graphics/hooks/frame/scene_frame_dispatch.h"
#include "native_graphics/hooks/scene/bucket_dispatch.h"

namespace qel::native::scene_walk_test {
namespace {

// The demo title's own walk routines, with the overrides over them.
kuv::PPCImageInfo DemoWalkImage() {
  // Maps each guest address to its routine. The zero entry ends the table, so new routines go
  // before it, and the table is static so that it outlives this call.
  static const PPCFuncMapping kFunctions[] = {{0x820B4038, &sub_820B4038}, {0x820B4310, &sub_820B4310},
                                              {0x821A9600, &sub_821A9600}, {0x821B0198, &sub_821B0198},
                                              {0x821C0C00, &sub_821C0C00}, {0x821C3070, &sub_821C3070},
                                              {0x821C3178, &sub_821C3178}, {0x821C33E8, &sub_821C33E8},
                                              {0x821C3BB8, &sub_821C3BB8}, {0x821C61D8, &sub_821C61D8},
                                              {0x821D96D8, &sub_821D96D8}, {0x821A1628, &sub_821A1628},
                                              {0x821C4EB8, &sub_821C4EB8}, {0, nullptr}};
  return test::GuestTestImage(kFunctions);
}

class DemoWorldWalkTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  // Installs the overrides but switches none of their options on. A walk made before a test sets
  // the options is therefore the guest's own, which gives the reference result.
  void SetUp() override {
    Start(DemoWalkImage());
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    ASSERT_TRUE(InstallBucketDispatchOverride());
    ASSERT_TRUE(InstallVisibilityGatherOverride());
    ASSERT_TRUE(InstallSceneTreeOverride());
    ASSERT_TRUE(InstallWorldDispatchOverrides());
    ResetNativeOverridesStoppedForTest();
    ResetBucketDispatchForTest();
    ResetVisibilityTotalsForTest();
    ResetSceneTreeTotalsForTest();
  }
  void TearDown() override {
    for (bool* option : {&FLAGS_qel_native_scene_visibility_storage_(), &FLAGS_qel_native_scene_tree_storage_(),
                         &FLAGS_qel_native_scene_visibility_audit_storage_(),
                         &FLAGS_qel_native_shader_bridge_storage_(), &FLAGS_qel_native_bucket_dispatch_storage_()}) {
      *option = false;
    }
    ThisThreadSceneWalk().scene_queues = nullptr;
    SceneFrameDispatchActive() = false;
    Stop();
  }
  // One walk; the words the walk leaves: stamps, bucket heads and links,
  // the view's last centre.
  std::vector<std::uint32_t> Walk() {
    PPCContext ctx{};
    Call(demo::kGuestDemoWorldWalkDraw, ctx);
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < demo::kWalkObjectCount; ++i) {
      const std::uint32_t object = demo::kWalkObjectsAddress + i * demo::kWalkObjectSize;
      // Four words for each object, so word 4 * i + 2 of the result is object i's stamp at offset
      // 48. The comparison below relies on this order.
      for (const std::uint32_t offset : {40u, 44u, 48u, 60u}) words.push_back(Word(object + offset));
    }
    for (std::uint32_t b = 0; b < 8; ++b) words.push_back(Word(demo::kWalkBucketsAddress + 168 + 4 * b));
    for (std::uint32_t offset = 32; offset < 48; offset += 4) words.push_back(Word(demo::kWalkViewAddress + offset));
    return words;
  }
};

TEST_F(DemoWorldWalkTest, TheNativeWalkLeavesTheGuestWalksWords) {
  // Must come before the options are set. The second walk runs over the memory the first one left,
  // without a reset.
  const std::vector<std::uint32_t> guest = Walk();
  FLAGS_qel_native_scene_visibility_storage_() = true;
  FLAGS_qel_native_scene_tree_storage_() = true;
  FLAGS_qel_native_shader_bridge_storage_() = true;
  FLAGS_qel_native_bucket_dispatch_storage_() = true;
  NativeSceneQueueRegistry queues;
  ThisThreadSceneWalk().scene_queues = &queues;
  SceneFrameDispatchActive() = true;
  std::vector<std::uint32_t> native = Walk();
  EXPECT_EQ(VisibilityTotals().native_gathers.load(), 2u);
  EXPECT_EQ(VisibilityTotals().candidates.load(), 4u);
  EXPECT_EQ(SceneTreeTotals().traversals.load(), 1u);
  EXPECT_EQ(BucketCounters().inserts.load(), 1u);  // the sorted object in front
  // The stamps differ by one walk; everything else is the same.
  for (std::uint32_t i = 0; i < demo::kWalkObjectCount; ++i) {
    EXPECT_EQ(native[4 * i + 2], guest[4 * i + 2] + 1) << i;
    // The stamp has just been checked to be one higher; copying the guest's value over it lets the
    // whole vectors be compared at once.
    native[4 * i + 2] = guest[4 * i + 2];
  }
  EXPECT_EQ(native, guest);
  // Two objects in front of the camera are bucketed; the two behind are not.
  std::uint32_t bucketed = 0;
  for (std::uint32_t b = 0; b < 8; ++b) {
    // Word +60 links the objects of a bucket, and zero ends the chain.
    for (std::uint32_t o = Word(demo::kWalkBucketsAddress + 168 + 4 * b); o != 0; o = Word(o + 60)) ++bucketed;
  }
  EXPECT_EQ(bucketed, 2u);
}

// The guest's own culling routines agree with the native arithmetic bit
// for bit on the demo's world, the tree's nodes included.
TEST_F(DemoWorldWalkTest, TheAuditsFindNoDifference) {
  FLAGS_qel_native_scene_visibility_storage_() = true;
  FLAGS_qel_native_scene_tree_storage_() = true;
  FLAGS_qel_native_shader_bridge_storage_() = true;
  FLAGS_qel_native_scene_visibility_audit_storage_() = true;
  NativeSceneQueueRegistry queues;
  ThisThreadSceneWalk().scene_queues = &queues;
  // Two walks, so the expected totals are double those of one walk: 8 candidates from 4 each time,
  // and 4 tree checks from 2 roots each time.
  Walk();
  Walk();
  EXPECT_EQ(VisibilityTotals().candidates.load(), 8u);
  EXPECT_EQ(VisibilityTotals().checks.load(), 8u);  // none is past its distance
  EXPECT_EQ(VisibilityTotals().mismatches.load(), 0u);
  // Two roots a walk: the fourth object's cell and the queue source's,
  // which the walk camera leaves out.
  EXPECT_EQ(SceneTreeTotals().checks.load(), 4u);
  EXPECT_EQ(SceneTreeTotals().mismatches.load(), 0u);
}

}  // namespace
}  // namespace qel::native::scene_walk_test

namespace qel::native {
namespace {

// A queue's objects are taken once: the second take finds no entry, and the
// store no longer remembers it as the last one appended to.
TEST(NativeSceneQueueStoreTest, AQueueTakenTwiceYieldsItsObjectsOnceThenNothing) {
  NativeSceneQueueRegistry queues;
  AppendNativeSceneQueue(queues, 0x82400000, 0x82401000);
  AppendNativeSceneQueue(queues, 0x82400100, 0x82402000);
  AppendNativeSceneQueue(queues, 0x82400100, 0x82402040);
  // Objects come back in the order they were appended.
  EXPECT_EQ(queues.TakeNativeSceneQueue(0x82400100), (std::vector<std::uint32_t>{0x82402000, 0x82402040}));
  EXPECT_TRUE(queues.TakeNativeSceneQueue(0x82400100).empty());
  EXPECT_TRUE(queues.TakeNativeSceneQueue(0x82400200).empty());
  // The last-appended queue was forgotten: a new append starts its own list.
  AppendNativeSceneQueue(queues, 0x82400100, 0x82403000);
  EXPECT_EQ(queues.TakeNativeSceneQueue(0x82400100), (std::vector<std::uint32_t>{0x82403000}));
  // Taking the other queue left this one as it was.
  EXPECT_EQ(queues.TakeNativeSceneQueue(0x82400000), (std::vector<std::uint32_t>{0x82401000}));
  EXPECT_TRUE(queues.empty());
}

}  // namespace
}  // namespace qel::native

#include "native_graphics/hooks/scene/membership_overrides.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include "guest_records_scene_world.h"
#include "kuv/kernel/kernel.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/scene/address_prefilter.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

using Members = std::vector<std::uint64_t>;

// Heads and nodes of the tests' guest lists.
constexpr std::uint32_t kHeadA = 0x82100000;
constexpr std::uint32_t kHeadB = 0x82100100;
constexpr std::uint32_t kNodes = 0x82100200;
constexpr std::uint32_t kObjects = 0x82110000;

struct GuestLists {
  static inline int links = 0;
  static inline int unlinks = 0;
  static inline bool work = true;
};
void GuestLink(PPCContext& ctx, std::uint8_t* base) {
  ++GuestLists::links;
  if (GuestLists::work) demo::GuestListLinkWork(base, ctx.r3.u32, ctx.r4.u32);
}
void GuestUnlink(PPCContext& ctx, std::uint8_t* base) {
  ++GuestLists::unlinks;
  if (GuestLists::work) demo::GuestListUnlinkWork(base, ctx.r3.u32);
}

kuv::PPCImageInfo MembershipTestImage() {
  static const PPCFuncMapping kFunctions[] = {
      {kGuestListLinkAddress, &GuestLink}, {kGuestListUnlinkAddress, &GuestUnlink}, {0, nullptr}};
  return test::GuestTestImage(kFunctions);
}

// Nodes lie 16 bytes apart, so Node(2) is 0x82100220. The word at +8 names the node's object,
// which SetUp fills in for sixteen nodes.
std::uint32_t Node(int i) { return kNodes + static_cast<std::uint32_t>(i) * 16; }

class SceneMembershipOverridesTest : public ::testing::Test, public test::GuestTestWorld {
 protected:
  void SetUp() override {
    GuestLists::links = GuestLists::unlinks = 0;
    GuestLists::work = true;
    Start(MembershipTestImage());
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    ASSERT_TRUE(InstallSceneMembershipOverrides());
    ResetNativeOverridesStoppedForTest();
    FLAGS_qel_native_scene_membership_owned_storage_() = true;
    ResetMirror();
    for (int i = 0; i < 16; ++i) SetWord(Node(i) + 8, kObjects + static_cast<std::uint32_t>(i) * 0x40);
    Register(kHeadA);
    Register(kHeadB);
  }
  void TearDown() override {
    FLAGS_qel_native_scene_membership_owned_storage_() = false;
    FLAGS_qel_native_scene_tree_published_storage_() = false;
    ResetMirror();
    Stop();
    ResetNativeOverridesStoppedForTest();
  }

  // Assigning a new model drops the lists registered so far, so SetUp calls this before Register
  // and not after it.
  static void ResetMirror() {
    BridgeLock lock(BridgeInstance());
    SceneMirror().membership = NativeSceneMembership(&MembershipPrefilter());
  }
  // What the cell registration does for a list.
  void Register(std::uint32_t head) {
    demo::GuestListInitHead(base(), head);
    BridgeLock lock(BridgeInstance());
    MembershipPrefilter().Mark(head);
    SceneMirror().membership.RegisterListLifetime(head, head);
  }
  // r3 is the position and r4 the node to insert behind it. A head counts as a position too, so
  // Link(kHeadA, n) puts n first.
  void Link(std::uint32_t after, std::uint32_t node) {
    PPCContext ctx{};
    ctx.r3.u64 = after;
    ctx.r4.u64 = node;
    Call(kGuestListLinkAddress, ctx);
  }
  void Unlink(std::uint32_t node) {
    PPCContext ctx{};
    ctx.r3.u64 = node;
    Call(kGuestListUnlinkAddress, ctx);
  }
  Members Guest(std::uint32_t head) { return WalkGuestMembershipList(GuestReader(base()), head); }
  static std::shared_ptr<const NativeSceneMembership::Snapshot> Mirror(std::uint32_t head) {
    BridgeLock lock(BridgeInstance());
    return SceneMirror().membership.SnapshotList(head);
  }
};

TEST_F(SceneMembershipOverridesTest, LinksAndUnlinksMirrorTheGuestLists) {
  struct Op {
    bool link;
    std::uint32_t after;
    std::uint32_t node;
  };
  // Node 1 is linked behind node 3 while still in list A, which moves it: A goes from 2, 0, 1 to
  // 2, 0 and B becomes 3, 1. The last three steps take node 0 out, put it back behind node 2 and
  // remove node 3, so A ends with two members and B with node 1.
  const std::vector<Op> script = {{true, kHeadA, Node(0)}, {true, Node(0), Node(1)}, {true, kHeadA, Node(2)},
                                  {true, kHeadB, Node(3)}, {true, Node(3), Node(1)}, {false, 0, Node(0)},
                                  {true, Node(2), Node(0)}, {false, 0, Node(3)}};
  for (const Op& op : script) {
    op.link ? Link(op.after, op.node) : Unlink(op.node);
    for (const std::uint32_t head : {kHeadA, kHeadB}) {
      auto mirror = Mirror(head);
      ASSERT_NE(mirror, nullptr);
      EXPECT_EQ(mirror->members, Guest(head)) << std::hex << head << " after " << op.node;
    }
  }
  EXPECT_EQ(GuestLists::links, 6);
  EXPECT_EQ(GuestLists::unlinks, 2);
  EXPECT_EQ(Guest(kHeadA).size(), 2u);
  EXPECT_GE(SceneMirror().membership_events.load(), 8u);
}

TEST_F(SceneMembershipOverridesTest, UnmarkedAddressesNeverLock) {
  // The test thread holds the bridge mutex while another thread makes the calls, so a hook that
  // tried to lock for these unregistered addresses would still be waiting at the ten-second limit.
  std::unique_lock held(BridgeInstance().mutex);
  auto call = std::async(std::launch::async, [this] {
    Link(0x82120000, 0x82120100);
    Unlink(0x82120100);
  });
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  held.unlock();
  EXPECT_EQ(GuestLists::links, 1);
  EXPECT_EQ(GuestLists::unlinks, 1);
}

TEST_F(SceneMembershipOverridesTest, TrackedChangesAdvanceTheWalkRevisionWhileTreesArePublished) {
  FLAGS_qel_native_scene_tree_published_storage_() = true;
  const std::uint64_t before = StaticWalkState().Revision();
  Link(kHeadA, Node(0));
  EXPECT_EQ(StaticWalkState().Revision(), before + 1);
  Link(0x82120000, 0x82120100);  // neither tracked
  EXPECT_EQ(StaticWalkState().Revision(), before + 1);
  Unlink(Node(0));
  EXPECT_EQ(StaticWalkState().Revision(), before + 2);
}

// The guest's link ran, but the mirror cannot read the node's object (the
// call came with another memory base): the list is left to guest memory
// instead of silently missing the node, and the guest routine ran once.
TEST_F(SceneMembershipOverridesTest, AFailureAfterTheGuestLinkMarksTheListStale) {
  Link(kHeadB, Node(4));
  GuestLists::work = false;
  PPCContext ctx{};
  ctx.r3.u64 = kHeadB;
  ctx.r4.u64 = Node(5);
  std::vector<std::uint8_t> other_memory(64);
  ObserveGuestListLink(ctx, other_memory.data());
  EXPECT_EQ(GuestLists::links, 2);
  EXPECT_FALSE(NativeOverridesStopped());
  EXPECT_EQ(Mirror(kHeadB), nullptr);
  BridgeLock lock(BridgeInstance());
  EXPECT_TRUE(SceneMirror().membership.IsStale(kHeadB));
  EXPECT_EQ(SceneMirror().membership.Publish()->lists.FindByKey(kHeadB), nullptr);
  EXPECT_NE(SceneMirror().membership.Publish()->lists.FindByKey(kHeadA), nullptr);
}

// A node linked behind itself: the guest took it out of its list, the
// mirror refuses the insertion; the step rebuilds the list from the guest.
TEST_F(SceneMembershipOverridesTest, TheStepRebuildsAStaleListFromGuestMemory) {
  Link(kHeadA, Node(0));
  Link(Node(0), Node(1));
  Link(Node(1), Node(1));
  EXPECT_EQ(GuestLists::links, 3);
  EXPECT_EQ(Guest(kHeadA), (Members{NativeSceneMembership::MemberWord(Node(0), Word(Node(0) + 8))}));
  EXPECT_EQ(Mirror(kHeadA), nullptr);
  auto publication = StepNativeSceneMembership(base());
  ASSERT_NE(publication, nullptr);
  ASSERT_NE(Mirror(kHeadA), nullptr);
  EXPECT_EQ(Mirror(kHeadA)->members, Guest(kHeadA));
  ASSERT_NE(publication->lists.FindByKey(kHeadA), nullptr);
  EXPECT_EQ(publication->lists.FindByKey(kHeadA)->second->members, Guest(kHeadA));
  // Nothing changed since the previous step, so the same publication object comes back instead of
  // a fresh copy with equal contents.
  EXPECT_EQ(StepNativeSceneMembership(base()), publication);
}

TEST_F(SceneMembershipOverridesTest, TheStepPublishesNothingWhileTheOptionsAreOff) {
  FLAGS_qel_native_scene_membership_owned_storage_() = false;
  EXPECT_EQ(StepNativeSceneMembership(base()), nullptr);
  Link(kHeadA, Node(0));
  EXPECT_EQ(Mirror(kHeadA)->members.size(), 0u);  // not tracking: the model is left alone
}

// Random guest words as links and list contents: no crash, no stop.
TEST_F(SceneMembershipOverridesTest, RandomGuestWordsNeverCrash) {
  GuestLists::work = false;
  std::mt19937 random(30);
  const std::vector<std::uint32_t> candidates = {kHeadA, kHeadB, Node(0), Node(1), Node(2), 0,
                                                 0xFFFFFFF8, 0x10};
  for (int round = 0; round < 3000; ++round) {
    for (int i = 0; i < 4; ++i) SetWord(kHeadA + static_cast<std::uint32_t>(random() % 16) * 4, random());
    SetWord(Node(static_cast<int>(random() % 16)) + (random() % 4) * 4, random());
    const std::uint32_t a = random() % 2 ? candidates[random() % candidates.size()] : static_cast<std::uint32_t>(random());
    const std::uint32_t b = random() % 2 ? candidates[random() % candidates.size()] : static_cast<std::uint32_t>(random());
    if (random() % 3 == 0) {
      Unlink(a);
    } else {
      Link(a, b);
    }
    if (round % 50 == 0) StepNativeSceneMembership(base());
  }
  EXPECT_FALSE(NativeOverridesStopped());
}

}  // namespace
}  // namespace qel::native

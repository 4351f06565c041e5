#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "native_graphics/bridge/scene/native_scene_tree_image.h"
#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "native_graphics/hooks/scene/scene_tree_traversal.h"
#include "native_graphics/hooks/scene/visibility_gather.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/scene/native_scene_snapshot.h"
#include "scene_walk_test_world.h"

namespace qel::native::scene_walk_test {
namespace {

constexpr std::uint32_t kLevels = 0x82420000;
constexpr std::uint32_t kNodes = 0x82421000;
// One zeroed node stands in for all unused child slots. It lies 0xE000 bytes above kNodes, so the
// longest chain here, 130 nodes, reaches it unless a node takes at most 441 bytes.
constexpr std::uint32_t kDisabled = 0x8242F000;

class SceneTreeTraversalTest : public SceneWalkTest {
 protected:
  void SetUp() override {
    SceneWalkTest::SetUp();
    ASSERT_TRUE(InstallSceneTreeOverride());
    ASSERT_TRUE(InstallVisibilityGatherOverride());
    ResetSceneTreeTotalsForTest();
    FLAGS_qel_native_scene_tree_storage_() = true;
    FLAGS_qel_native_shader_bridge_storage_() = true;
    MakeCullView();
    std::memset(Host(kOwner), 0, 0x200);
    std::memset(Host(kDisabled), 0, kTreeNodeSize);
    // No tree here has 99 roots, so a 99 found after a run proves the traversal never wrote the
    // word.
    SetWord(kOwner + kTreeOwnerClassified, 99);
    SetWord(kOwner + kTreeOwnerReset, 99);
    // Must follow the clearing of the owner, which would wipe the range again. 32 bytes is one
    // level record.
    SetLevels(32);
    SetRoots(0);
  }
  void TearDown() override {
    FLAGS_qel_native_scene_tree_storage_() = false;
    FLAGS_qel_native_shader_bridge_storage_() = false;
    FLAGS_qel_native_scene_tree_published_storage_() = false;
    FLAGS_qel_native_scene_visibility_audit_storage_() = false;
    StaticWalkState().ForgetOwner(kOwner);
    SceneWalkTest::TearDown();
  }

  // The size is in bytes, not records: 32 holds one level, while 31 makes a range the traversal
  // refuses.
  void SetLevels(std::uint32_t size) {
    SetWord(kOwner + kTreeOwnerLevelBegin, kLevels);
    SetWord(kOwner + kTreeOwnerLevelEnd, kLevels + size);
  }
  // `count` consecutive root nodes at kNodes.
  void SetRoots(std::uint32_t bytes) {
    // The range is given in bytes with an exclusive end: 3 * kTreeNodeSize covers nodes 0 to 2,
    // and 0 leaves no roots.
    SetWord(kLevels + kTreeLevelRootBegin, kNodes);
    SetWord(kLevels + kTreeLevelRootEnd, kNodes + bytes);
  }
  static std::uint32_t Node(std::uint32_t index) { return kNodes + kTreeNodeSize * index; }
  // A node at (x, y, z) with radius 1 and unit extents; a leaf unless given
  // a first child (the other seven are disabled).
  void MakeNode(std::uint32_t node, float x, float y, float z, std::uint32_t first_child = 0,
                std::uint32_t enabled = 1) {
    // Clearing first drops the child links of an earlier use, since tests build different trees at
    // the same addresses.
    std::memset(Host(node), 0, kTreeNodeSize);
    const float centre[8] = {x, y, z, 1, 1, 1, 1, 0};
    for (int i = 0; i < 8; ++i) SetFloat(node + kTreeNodeCentre + 4 * i, centre[i]);
    SetFloat(node + kTreeNodeRadius, 1.0f);
    if (first_child != 0) {
      SetWord(node + kTreeNodeChildren, first_child);
      // The other slots name a real node whose enabled word is 0, so they are skipped like any
      // disabled node.
      for (std::uint32_t slot = 1; slot < 8; ++slot) SetWord(node + kTreeNodeChildren + 4 * slot, kDisabled);
    }
    SetWord(node + kTreeNodeEnabled, enabled);
    // An empty object list.
    SetWord(node + kTreeNodeList, node + kTreeNodeList);
    // Both link words hold the list's own address, so a walk along either is back at the head at
    // once.
    SetWord(node + kTreeNodeList + 12, node + kTreeNodeList);
  }
  // Takes the stack pointer as an argument so that a test can make it too small. Calls add up over
  // several runs in one test.
  void Traverse(std::uint32_t r1 = test::kGuestStackTop) {
    PPCContext ctx{};
    ctx.r1.u64 = r1;
    ctx.r3.u64 = kOwner;
    ctx.r4.u64 = kView;
    SceneTreeOverride(ctx, base());
  }
  // One leaf under the owner's roots, and an image of the bytes the
  // traversal reads, at the walk's current revision.
  std::shared_ptr<NativeSceneTreeImage> OneLeafImage() {
    // The tree has to be complete before the copies below, because the image holds bytes of its
    // own and does not follow later writes to guest memory.
    MakeNode(Node(0), 0, 0, 50);
    SetRoots(kTreeNodeSize);
    auto bytes = std::make_shared<NativeSceneTreeImage::ByteMap>();
    const auto copy = [&](std::uint32_t address, std::uint32_t length) {
      (*bytes)[address] = std::vector<std::uint8_t>(Host(address), Host(address) + length);
    };
    copy(kOwner + kTreeOwnerLevelBegin, 8);
    copy(kLevels, 32);
    copy(Node(0), kTreeNodeSize);
    auto image = std::make_shared<NativeSceneTreeImage>();
    image->root = kOwner;
    image->bytes = bytes;
    // The image counts as current just while this equals the walk's revision; one Advance() makes
    // it stale.
    image->revision = StaticWalkState().Revision();
    return image;
  }
  int Leaves() { return Calls(demo::kGuestWorldGather); }
  int GuestTraversals() { return Calls(demo::kGuestTreeTraversal); }
};

TEST_F(SceneTreeTraversalTest, ClassifiesRootsAndGathersVisibleLeaves) {
  MakeNode(Node(0), 0, 0, 50);   // inside
  MakeNode(Node(1), 0, 0, -50);  // behind the camera
  MakeNode(Node(2), 0, 0, 60, Node(3));  // inside: its child without a test
  MakeNode(Node(3), 0, 0, -500);
  SetRoots(3 * kTreeNodeSize);
  Traverse();
  EXPECT_EQ(GuestTraversals(), 0);
  // The two are Node(0) and Node(3). Node(3) is far behind the camera, but its parent is wholly
  // inside, so it is gathered untested; Node(1) is culled.
  EXPECT_EQ(Leaves(), 2);
  // Roots alone are counted: Node(3) lies past the root range and is reached as a child.
  EXPECT_EQ(Word(kOwner + kTreeOwnerClassified), 3u);
  EXPECT_EQ(Word(kOwner + kTreeOwnerReset), 0u);
  EXPECT_EQ(SceneTreeTotals().traversals.load(), 1u);
}

TEST_F(SceneTreeTraversalTest, GuestOnlyOwnersAndTheMissingBridgeRunTheGuestRoutine) {
  MakeNode(Node(0), 0, 0, 50);
  SetRoots(kTreeNodeSize);
  *Host(kOwner + kTreeOwnerGuestOnly) = 1;
  Traverse();
  EXPECT_EQ(GuestTraversals(), 1);
  *Host(kOwner + kTreeOwnerGuestOnly) = 0;
  FLAGS_qel_native_shader_bridge_storage_() = false;
  Traverse();
  EXPECT_EQ(GuestTraversals(), 2);
  EXPECT_EQ(Leaves(), 0);
  EXPECT_EQ(Word(kOwner + kTreeOwnerClassified), 99u);
}

// The child is enabled and in view, so zero leaves can only come from its disabled parent. The
// parent is not counted as classified either.
TEST_F(SceneTreeTraversalTest, DisabledNodesAreSkippedWithTheirSubtree) {
  MakeNode(Node(0), 0, 0, 50, Node(1), 0);
  MakeNode(Node(1), 0, 0, 50);
  SetRoots(kTreeNodeSize);
  Traverse();
  EXPECT_EQ(Leaves(), 0);
  EXPECT_EQ(Word(kOwner + kTreeOwnerClassified), 0u);
}

TEST_F(SceneTreeTraversalTest, DepthLimitAndRangeChecks) {
  struct Row {
    std::uint32_t depth;        // chain length below the root
    std::uint32_t level_bytes;
    std::uint32_t root_bytes;
    bool native;
  };
  // A chain of 128 below the root is the deepest accepted and 129 is refused. An empty root range
  // is valid, but a level range of 31 bytes or a root range one byte too long is not a whole
  // number of records.
  const Row rows[] = {{128, 32, kTreeNodeSize, true},
                      {129, 32, kTreeNodeSize, false},
                      {0, 32, 0, true},
                      {0, 31, kTreeNodeSize, false},
                      {0, 32, kTreeNodeSize + 1, false}};
  for (const Row& row : rows) {
    // All rows share one guest world, so counts, totals and the 99 are set afresh for each.
    WalkCalls().clear();
    ResetSceneTreeTotalsForTest();
    SetWord(kOwner + kTreeOwnerClassified, 99);
    // Depth 128 builds 129 nodes; the last gets no child and is the chain's one leaf.
    for (std::uint32_t i = 0; i <= row.depth; ++i) {
      MakeNode(Node(i), 0, 0, 50, i < row.depth ? Node(i + 1) : 0);
    }
    SetLevels(row.level_bytes);
    SetRoots(row.root_bytes);
    Traverse();
    SCOPED_TRACE(testing::Message() << row.depth << " " << row.level_bytes << " " << row.root_bytes);
    EXPECT_EQ(SceneTreeTotals().traversals.load(), row.native ? 1u : 0u);
    EXPECT_EQ(SceneTreeTotals().failures.load(), row.native ? 0u : 1u);
    EXPECT_EQ(GuestTraversals(), row.native ? 0 : 1);
    if (row.native) {
      EXPECT_EQ(Leaves(), row.root_bytes == 0 ? 0 : 1);
      EXPECT_EQ(Word(kOwner + kTreeOwnerClassified), row.root_bytes == 0 ? 0u : 1u);
    }
  }
}

TEST_F(SceneTreeTraversalTest, ATooSmallStackGoesToTheGuest) {
  // The refusal comes before any write to the owner: an accepted run over these empty roots would
  // have turned the 99 into 0.
  Traverse(319);
  EXPECT_EQ(GuestTraversals(), 1);
  EXPECT_EQ(Word(kOwner + kTreeOwnerClassified), 99u);
}

TEST_F(SceneTreeTraversalTest, ACurrentImageIsReadAndAStaleOneIsNot) {
  FLAGS_qel_native_scene_tree_published_storage_() = true;
  const std::shared_ptr<NativeSceneTreeImage> image = OneLeafImage();
  {
    // The image map is shared state, so it is changed under its mutex, which is released before
    // the traversal runs.
    std::lock_guard lock(StaticWalkState().mutex);
    StaticWalkState().tree_images[kOwner] = image;
  }
  Traverse();
  EXPECT_GT(SceneTreeTotals().owned_reads.load(), 0u);
  const std::uint64_t owned = SceneTreeTotals().owned_reads.load();
  const std::uint64_t live = SceneTreeTotals().live_reads.load();
  // The image stays in the map but now has an older revision, so the second run must add live
  // reads and no owned ones.
  StaticWalkState().Advance();
  Traverse();
  EXPECT_EQ(SceneTreeTotals().owned_reads.load(), owned);
  EXPECT_GT(SceneTreeTotals().live_reads.load(), live);
  // Image and live memory hold the same tree, so each run gathers its one leaf.
  EXPECT_EQ(Leaves(), 2);
}

// The frame's publication carries the image; the static walk's own copy is
// not looked at. A published image older than the walk reads live memory.
TEST_F(SceneTreeTraversalTest, TheFramePublicationsImageIsReadBeforeTheWalksOwn) {
  FLAGS_qel_native_scene_tree_published_storage_() = true;
  const std::shared_ptr<NativeSceneTreeImage> image = OneLeafImage();
  auto publication = std::make_shared<NativeScenePublication>();
  publication->tree_images[kOwner] = image;
  // The image is put nowhere but in this thread's publication, so any owned read must have come
  // through it.
  ThisThreadSceneWalk().published_scene = publication;
  Traverse();
  EXPECT_EQ(SceneTreeTotals().published_images.load(), 1u);
  EXPECT_GT(SceneTreeTotals().owned_reads.load(), 0u);
  const std::uint64_t owned = SceneTreeTotals().owned_reads.load();
  StaticWalkState().Advance();
  Traverse();
  EXPECT_EQ(SceneTreeTotals().owned_reads.load(), owned);
  ThisThreadSceneWalk().published_scene.reset();
  Traverse();
  // The count is 2 after three runs: the stale image was still found in the publication, though
  // not read, and the last run had no publication.
  EXPECT_EQ(SceneTreeTotals().published_images.load(), 2u);
  EXPECT_EQ(Leaves(), 3);
}

// An audit difference is counted and logged, the guest's answer used, and
// the traversal goes on natively.
TEST_F(SceneTreeTraversalTest, ASeededAuditDifferenceIsCountedNotFatal) {
  FLAGS_qel_native_scene_visibility_audit_storage_() = true;
  MakeNode(Node(0), 0, 0, 50);
  MakeNode(Node(1), 0, 0, 60);
  SetRoots(2 * kTreeNodeSize);
  GuestSphereAnswer() = 0;  // the guest says outside
  Traverse();
  EXPECT_EQ(GuestTraversals(), 0);
  EXPECT_EQ(SceneTreeTotals().failures.load(), 0u);
  // Both roots are inside by the native test and outside by the guest's answer, giving two
  // differences and, as the guest's answer wins, no leaves.
  EXPECT_EQ(SceneTreeTotals().mismatches.load(), 2u);
  EXPECT_EQ(Leaves(), 0);
  GuestSphereAnswer() = 1;
  Traverse();
  // Of four comparisons in the two runs, the two that agreed are in checks and the two that
  // differed in mismatches.
  EXPECT_EQ(SceneTreeTotals().checks.load(), 2u);
  EXPECT_EQ(SceneTreeTotals().mismatches.load(), 2u);
  EXPECT_EQ(Leaves(), 2);
}

TEST_F(SceneTreeTraversalTest, RandomGuestWordsNeverCrash) {
  // The fixed seed makes each run repeat the same 300 rounds, so a crash can be reproduced.
  std::mt19937 random(132);
  for (int round = 0; round < 300; ++round) {
    // The four-node chain is rebuilt each round, which keeps the damage of earlier rounds out of
    // the nodes.
    for (std::uint32_t i = 0; i < 4; ++i) MakeNode(Node(i), 0, 0, 50, i < 3 ? Node(i + 1) : 0);
    SetRoots(kTreeNodeSize);
    SetLevels(32);
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t node = Node(random() % 4);
      // Any aligned word of a node can be hit, child pointers and list links included, so the
      // traversal meets wild addresses and cycles.
      SetWord(node + 4 * (random() % (kTreeNodeSize / 4)), random());
    }
    if (round % 3 == 0) SetWord(kLevels + 4 * (5 + random() % 2), random());
    if (round % 7 == 0) SetWord(kOwner + 4 * (13 + random() % 2), random());
    PPCContext ctx{};
    ctx.r1.u64 = test::kGuestStackTop;
    ctx.r3.u64 = kOwner;
    ctx.r4.u64 = kView;
    SceneTreeOverride(ctx, base());
  }
  // Surviving the rounds is the real test; a round may end natively or as a failure, and this only
  // shows that some were counted.
  EXPECT_GT(SceneTreeTotals().traversals.load() + SceneTreeTotals().failures.load(), 0u);
}

}  // namespace
}  // namespace qel::native::scene_walk_test

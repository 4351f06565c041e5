/*
 * Builds small node trees in fake guest memory and checks that publishing one as a scene tree
 * image either captures the expected byte ranges or fails with a set text. TreeWorld writes the
 * owner, level and node words: Roots sets the span of root nodes, the other builders shape the
 * nodes, and Publish reads the result through a page cache. The refused trees run as one
 * parameterised test. The last test follows an image through reuse, renewal, rebuilding and a
 * failed capture in one NativeStaticWalkState.
 */
#include "native_graphics/bridge/scene/native_scene_tree_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "native_graphics/bridge/scene/native_static_walk_state.h"
#include "scene/scene_guest_memory.h"

namespace qel::native::scene_test {
namespace {

constexpr std::uint32_t kOwner = kGuestBase;
constexpr std::uint32_t kLevel = kGuestBase + 0x200;
constexpr std::uint32_t kNodes = kGuestBase + 0x1000;

// Nodes lie 144 bytes apart, so Node(8) is kNodes + 1152.
std::uint32_t Node(std::uint32_t index) { return kNodes + index * 144; }

class TreeWorld : public SceneGuestMemory {
 public:
  // The owner's words at +52 and +56 bound a 32-byte level span; the level's words at +20 and +24
  // bound the root nodes, end excluded. extra_bytes moves that end off a node boundary: Roots(0,
  // 1, 1) gives a span of 145 bytes.
  void Roots(std::uint32_t first, std::uint32_t count, std::uint32_t extra_bytes = 0) {
    SetWord(kOwner + 52, kLevel);
    SetWord(kOwner + 56, kLevel + 32);
    SetWord(kLevel + 20, Node(first));
    SetWord(kLevel + 24, Node(first + count) + extra_bytes);
  }
  // A leaf has a non-zero word at +116 and a zero first child; its other seven child words are
  // left as they were.
  void Leaf(std::uint32_t index) {
    SetWord(Node(index) + 116, 1);
    SetWord(Node(index) + 84, 0);
  }
  void Empty(std::uint32_t index) { SetWord(Node(index) + 116, 0); }
  // The eight child words fill +84 to +115 and the word at +116 follows them directly, which is
  // why the image can hold both as one 36-byte range.
  void Parent(std::uint32_t index, const std::array<std::uint32_t, 8>& children) {
    SetWord(Node(index) + 116, 1);
    for (std::uint32_t i = 0; i < 8; ++i) SetWord(Node(index) + 84 + i * 4, children[i]);
  }
  // Node `index` with leaves index+1 ... index+8.
  void Family(std::uint32_t index) {
    // Family(0) takes nodes 0 to 8 and Family(1) nodes 1 to 9, so families at neighbouring indices
    // share nodes.
    std::array<std::uint32_t, 8> children{};
    for (std::uint32_t i = 0; i < 8; ++i) {
      children[i] = Node(index + 1 + i);
      Leaf(index + 1 + i);
    }
    Parent(index, children);
  }
  // A chain `depth` parents deep: each parent's first child is the next
  // parent, the other seven empty nodes; the last is a leaf.
  void Chain(std::uint32_t depth) {
    // Each level takes eight indices: the parent is 8k, its empty children 8k+1 to 8k+7, and 8k+8
    // carries the chain on. Chain(2) has parents 0 and 8 and the leaf 16, 17 nodes in all. With
    // depth 0 only node 0 is written, as a leaf.
    std::uint32_t next = 0;
    for (std::uint32_t level = 0; level < depth; ++level) {
      std::array<std::uint32_t, 8> children{};
      const std::uint32_t base_index = level * 8;
      for (std::uint32_t i = 1; i < 8; ++i) {
        // Real but empty nodes stand here because a zero among the later children of a parent is
        // refused.
        children[i] = Node(base_index + i);
        Empty(base_index + i);
      }
      next = base_index + 8;
      children[0] = Node(next);
      Parent(base_index, children);
    }
    Leaf(next);
  }
  std::shared_ptr<NativeSceneTreeImage> Publish() {
    GuestPageCache cache = Cache();
    return PublishSceneTreeImage(cache, kOwner);
  }
  std::string PublishError() {
    return ErrorOf([this] { Publish(); });
  }
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct RefusedTree {
  const char* name;
  std::function<void(TreeWorld&)> build;
  const char* error;
};

class SceneTreeImageRefusals : public ::testing::TestWithParam<RefusedTree> {};

TEST_P(SceneTreeImageRefusals, GiveTheirText) {
  TreeWorld world;
  GetParam().build(world);
  EXPECT_EQ(world.PublishError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneTreeImageRefusals,
    ::testing::Values(
        RefusedTree{"level_zero", [](TreeWorld& w) { w.Roots(0, 1), w.SetWord(kOwner + 52, 0); },
                    "tree publication has no root level"},
        RefusedTree{"level_span_31", [](TreeWorld& w) { w.Roots(0, 1), w.SetWord(kOwner + 56, kLevel + 31); },
                    "tree publication has no root level"},
        RefusedTree{"root_span_145", [](TreeWorld& w) { w.Roots(0, 1, 1), w.Leaf(0); },
                    "invalid tree publication root extent"},
        RefusedTree{"two_parents",
                    [](TreeWorld& w) {
                      w.Roots(0, 2);
                      w.Family(0);
                      w.Family(1);
                      // Twelve bytes into the child words is the fourth child, where Family(1) had
                      // put Node(5).
                      w.SetWord(Node(1) + 84 + 12, Node(4));  // root 1's fourth child is root 0's too
                    },
                    "invalid tree publication topology"},
        RefusedTree{"cycle",
                    [](TreeWorld& w) {
                      w.Roots(0, 1);
                      w.Family(0);
                      // Leaf 3 becomes a parent of seven new leaves and the root.
                      std::array<std::uint32_t, 8> children{};
                      for (std::uint32_t i = 0; i < 7; ++i) {
                        // Indices 20 to 26 lie clear of the family's 0 to 8, so the loop back to
                        // the root is the only repeated node.
                        children[i] = Node(20 + i);
                        w.Leaf(20 + i);
                      }
                      // Closes the loop 0, 3, 0, which a walk without a check would follow for
                      // ever.
                      children[7] = Node(0);
                      w.Parent(3, children);
                    },
                    "invalid tree publication topology"},
        RefusedTree{"fifth_child_zero",
                    [](TreeWorld& w) {
                      w.Roots(0, 1);
                      w.Family(0);
                      // The first child stays non-zero, so node 0 still counts as a parent and not
                      // as a leaf.
                      w.SetWord(Node(0) + 84 + 16, 0);
                    },
                    "invalid tree publication topology"},
        RefusedTree{"depth_129", [](TreeWorld& w) { w.Roots(0, 1), w.Chain(129); }, "invalid tree publication topology"}),
    [](const auto& info) { return std::string(info.param.name); });

// The deepest chain accepted; the refused case with 129 parents holds the other side of the limit.
TEST(SceneTreeImageTest, DepthOneHundredTwentyEightIsAccepted) {
  TreeWorld world;
  world.Roots(0, 1);
  world.Chain(128);
  auto image = world.Publish();
  // Empty nodes count too: 128 levels of one parent and seven empty nodes, plus the last leaf,
  // make 1025.
  EXPECT_EQ(image->node_count, 128u * 8 + 1);
}

TEST(SceneTreeImageTest, HoldsTheHeaderWordsAndTheRangesOfEachNode) {
  TreeWorld world;
  world.Roots(0, 1);
  world.Family(0);
  // Turns a leaf written by Family into an empty node.
  world.Empty(5);
  world.SetWord(Node(5) + 84, 0xDEAD0000);  // never visited
  auto image = world.Publish();
  EXPECT_EQ(image->root, kOwner);
  EXPECT_EQ(image->node_count, 9u);
  const auto& bytes = *image->bytes;
  // The map is keyed by guest address; each header range is a pair of words, the start and end of
  // a span.
  EXPECT_EQ(bytes.at(kOwner + 52).size(), 8u);
  EXPECT_EQ(bytes.at(kLevel + 20).size(), 8u);
  EXPECT_EQ(bytes.at(Node(0) + 32).size(), 36u);
  EXPECT_EQ(bytes.at(Node(0) + 84).size(), 36u);
  EXPECT_EQ(bytes.at(Node(5) + 116).size(), 4u);
  EXPECT_FALSE(bytes.contains(Node(5) + 84));
  // 2 headers, 8 non-empty nodes with two ranges each, one empty node.
  EXPECT_EQ(bytes.size(), 2u + 8 * 2 + 1);
}

TEST(SceneTreeImageTest, AnEmptyRootSpanHoldsOnlyTheHeaders) {
  TreeWorld world;
  // Start and end are equal, which is accepted as a tree without nodes and not refused as a bad
  // extent.
  world.Roots(0, 0);
  auto image = world.Publish();
  EXPECT_EQ(image->node_count, 0u);
  EXPECT_EQ(image->bytes->size(), 2u);
}

TEST(SceneTreeImageTest, AnOwnerNearTwoToTheThirtyTwoOverflows) {
  TreeWorld world;
  GuestPageCache cache = world.Cache();
  // 0xFFFFFFD0 + 52 is 0x100000004, so even the owner's first header word lies past the 32-bit
  // range.
  EXPECT_EQ(ErrorOf([&] { PublishSceneTreeImage(cache, 0xFFFFFFD0); }), "guest shader reference overflow");
}

TEST(SceneTreeImageTest, AcquisitionReusesRenewsAndRebuilds) {
  TreeWorld world;
  world.Roots(0, 1);
  world.Family(0);
  NativeStaticWalkState state;
  GuestPageCache cache = world.Cache();
  ASSERT_TRUE(AcquireSceneTreeImage(state, cache, kOwner));
  auto first = FindCurrentSceneTreeImage(state, kOwner);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(state.tree_images_built.load(), 1u);

  // Unchanged bytes and revision: nothing stored.
  EXPECT_TRUE(AcquireSceneTreeImage(state, cache, kOwner));
  EXPECT_EQ(FindCurrentSceneTreeImage(state, kOwner), first);
  EXPECT_EQ(state.tree_images_reused.load(), 1u);

  // A newer revision: a new image sharing the byte map.
  state.Advance();
  // The lookup returns only an image of the current revision, so an advance hides the stored one
  // until it is acquired again.
  EXPECT_EQ(FindCurrentSceneTreeImage(state, kOwner), nullptr);
  EXPECT_TRUE(AcquireSceneTreeImage(state, cache, kOwner));
  auto renewed = FindCurrentSceneTreeImage(state, kOwner);
  ASSERT_NE(renewed, nullptr);
  EXPECT_NE(renewed, first);
  EXPECT_EQ(renewed->bytes, first->bytes);
  EXPECT_EQ(renewed->revision, state.Revision());
  // Renewal at a new revision is not counted as a build.
  EXPECT_EQ(state.tree_images_built.load(), 1u);

  // A captured byte changes: built again.
  world.SetWord(Node(3) + 32, 0x3F800000);
  EXPECT_TRUE(AcquireSceneTreeImage(state, cache, kOwner));
  auto rebuilt = FindCurrentSceneTreeImage(state, kOwner);
  EXPECT_NE(rebuilt->bytes, first->bytes);
  EXPECT_EQ(state.tree_images_built.load(), 2u);

  // A failed capture leaves the cache as it was.
  world.SetWord(Node(0) + 84 + 4, 0);
  EXPECT_EQ(ErrorOf([&] { AcquireSceneTreeImage(state, cache, kOwner); }), "invalid tree publication topology");
  EXPECT_EQ(FindCurrentSceneTreeImage(state, kOwner), rebuilt);

  state.ForgetOwner(kOwner);
  EXPECT_TRUE(state.tree_images.empty());
}

}  // namespace
}  // namespace qel::native::scene_test

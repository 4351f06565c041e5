// The sky model's hierarchy as the sky pass keeps it between views, its
// composed node worlds and bone matrices, and the skinning palette's
// capacity.

#include <gtest/gtest.h>

#include <array>

#include "bridge/guest_memory_fixture.h"
#include "guest_records.h"
#include "native_graphics/backend/native_reuse_switch.h"
#include "native_graphics/hooks/frame/native_model_hierarchy.h"

namespace qel::native::test {
namespace {

using demo::GuestPoker;

// Tests how a model's node tree is decoded from guest memory, composed into world and bone
// matrices, and cached. The tests write nodes, a bone table and a header into one arena, decode
// them through the fixture's reader and compare with matrices worked out by hand. The cache's
// counters tell a hit from a check or a rebuild. Teardown switches thread reuse-off back because
// that setting outlives the fixture.
constexpr std::uint32_t kArena = 0x00400000;
constexpr std::uint32_t kHeader = kArena + 0x200;
constexpr std::uint32_t kBones = kArena + 0x300;
constexpr std::uint32_t kNodes = kArena + 0x1000;
constexpr std::uint32_t kPool = kArena + 0x800;
constexpr std::uint32_t kPalette = kArena + 0x900;

std::array<float, 16> Translation(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}
std::array<float, 16> Scale(float s) { return {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1}; }
std::uint32_t Node(std::uint32_t i) { return kNodes + demo::kModelNodeSize * i; }

class SkyHierarchyTest : public GuestMemoryTest {
 protected:
  void SetUp() override {
    GuestMemoryTest::SetUp();
    Commit(kArena, 0x10000, kReadWrite);
  }
  void TearDown() override {
    SetNativeThreadReuseOff(false);
    GuestMemoryTest::TearDown();
  }
  // Two nodes, the second a child of the first; bones name both.
  void WriteTwoNodes(bool offset_flag) {
    demo::WriteModelNode(poker, Node(0), Node(1), 1, Translation(1, 0, 0), Scale(2));
    demo::WriteModelNode(poker, Node(1), 0, 0, Translation(0, 2, 0), Scale(3));
    // Bone 0 names node 1 and bone 1 names node 0, so code that took a bone index for a node index
    // would give wrong matrices.
    poker.U32(kBones, Node(1));
    poker.U32(kBones + 4, Node(0));
    demo::WriteModelNodeHeader(poker, kHeader, kNodes, 1, kBones, 2, offset_flag);
  }

  GuestPoker poker{memory.virtual_membase()};
};

TEST_F(SkyHierarchyTest, ComposesNodeWorldsAndBones) {
  WriteTwoNodes(false);
  const NativeModelHierarchy hierarchy = DecodeNativeModelHierarchy(reader, kHeader);
  const NativeModelPose pose = ComposeModelNodeWorlds(hierarchy, Translation(10, 20, 30));
  EXPECT_TRUE(SameNativePoseMatrix(pose.root, Translation(10, 20, 30)));
  ASSERT_EQ(pose.worlds.size(), 2u);
  // Translations add up down the tree: node 0 is at 10 + 1 = 11, and node 1 keeps that 11 and
  // moves to 20 + 2 = 22.
  EXPECT_TRUE(SameNativePoseMatrix(pose.worlds[0], Translation(11, 20, 30)));
  EXPECT_TRUE(SameNativePoseMatrix(pose.worlds[1], Translation(11, 22, 30)));
  // The offset flag clear: bones are their nodes' worlds.
  ASSERT_EQ(pose.bones.size(), 2u);
  EXPECT_TRUE(SameNativePoseMatrix(pose.bones[0], pose.worlds[1]));
  EXPECT_TRUE(SameNativePoseMatrix(pose.bones[1], pose.worlds[0]));

  WriteTwoNodes(true);
  const NativeModelPose offset = ComposeModelNodeWorlds(DecodeNativeModelHierarchy(reader, kHeader),
                                                        Translation(10, 20, 30));
  // With the flag set, bone 0 is node 1's Scale(3) times its world. The scale applies first, so
  // the translation stays 11, 22, 30; the other order would give 33, 66, 90.
  const NativePoseMatrix expected = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 11, 22, 30, 1};
  EXPECT_TRUE(SameNativePoseMatrix(offset.bones[0], expected));
}

TEST_F(SkyHierarchyTest, EmptyHierarchyGivesAnEmptyPose) {
  demo::WriteModelNodeHeader(poker, kHeader, 0, 0, 0, 0, false);
  const NativeModelPose pose = ComposeModelNodeWorlds(DecodeNativeModelHierarchy(reader, kHeader), Scale(1));
  EXPECT_TRUE(pose.worlds.empty());
  EXPECT_TRUE(pose.bones.empty());
}

TEST_F(SkyHierarchyTest, TheCacheDecodesOnceAndChecksOnThe120thUse) {
  WriteTwoNodes(false);
  NativeModelHierarchyCache cache;
  cache.Acquire(reader, kHeader);
  EXPECT_EQ(cache.builds(), 1u);
  // The build does not count as a use: uses 1 to 119 are plain hits, and the Acquire after the
  // loop is the 120th, which checks.
  for (int use = 1; use < 120; ++use) cache.Acquire(reader, kHeader);
  EXPECT_EQ(cache.revalidations(), 0u);
  cache.Acquire(reader, kHeader);
  EXPECT_EQ(cache.revalidations(), 1u);
  EXPECT_EQ(cache.mismatches(), 0u);
  EXPECT_EQ(cache.builds(), 1u);

  // A changed local matrix behind an unchanged key shows at the next check.
  poker.F32(Node(1) + 176 + 52, 7.0f);
  // Otherwise the next check would be another 120 uses away. With reuse off this Acquire checks at
  // once, counts the mismatch and rebuilds.
  SetNativeThreadReuseOff(true);
  const NativeModelHierarchy& changed = cache.Acquire(reader, kHeader);
  EXPECT_EQ(cache.mismatches(), 1u);
  EXPECT_EQ(cache.builds(), 2u);
  // A node's local matrix starts at +176, and 52 bytes are 13 floats, so the write above landed in
  // local[13].
  EXPECT_EQ(changed.nodes[1].local[13], 7.0f);
}

TEST_F(SkyHierarchyTest, AKeyChangeRebuildsAndAFailedDecodeKeepsTheCache) {
  WriteTwoNodes(false);
  NativeModelHierarchyCache cache;
  cache.Acquire(reader, kHeader);
  WriteTwoNodes(true);
  EXPECT_TRUE(cache.Acquire(reader, kHeader).offset_flag);
  EXPECT_EQ(cache.builds(), 2u);
  // A cycle: the decode fails, the cached hierarchy stays.
  poker.U32(Node(1) + 80, Node(0));
  poker.U32(Node(1) + 88, 1);
  // The bone count goes from 2 to 1 to change the key. With the old key Acquire would hit and not
  // see the cycle.
  demo::WriteModelNodeHeader(poker, kHeader, kNodes, 1, kBones, 1, true);
  EXPECT_EQ(ErrorOf([&] { cache.Acquire(reader, kHeader); }), "native model node tree is cyclic or too large");
  EXPECT_EQ(cache.builds(), 2u);
}

TEST_F(SkyHierarchyTest, PaletteCapacityFromTheEffectPool) {
  SetWord(kCameraRecordWord, kPool);
  SetWord(kPool + 36, 0);
  EXPECT_EQ(ReadNativeSkinPaletteCapacity(reader), 68u);
  SetWord(kPool + 36, kPalette);
  SetWord(kPalette + 16, 40);
  EXPECT_EQ(ReadNativeSkinPaletteCapacity(reader), 40u);
  // The palette pointer is at +36, and 0xFFFFFFF0 + 36 passes the 32-bit end: the read must fail,
  // not wrap to address 0x14.
  SetWord(kCameraRecordWord, 0xFFFFFFF0u);
  EXPECT_EQ(ErrorOf([&] { ReadNativeSkinPaletteCapacity(reader); }), "guest shader reference overflow");
}

}  // namespace
}  // namespace qel::native::test

/*
 * Builds small linked lists and scene trees in fake guest memory and checks how the static census
 * walks and reports them. A walk reads through a GuestPageCache, hands nodes to a callback and
 * throws when it fails; ErrorOf turns that into text, empty on success. The report records such a
 * failure as a note and goes on with the rest of the tree.
 */
#include "native_graphics/hooks/frame/full_frame_static_census.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "native_graphics/bridge/guest_page_cache.h"
#include "scene/scene_guest_memory.h"

namespace qel::native {
namespace {

using scene_test::ErrorOf;
using scene_test::SceneGuestMemory;

constexpr std::uint32_t kWorld = 0x82000100;
constexpr std::uint32_t kList = kWorld + kNativeStaticMapListOffset;
constexpr std::uint32_t kNodes = 0x82010000;

// `count` nodes four bytes apart, each one's next word the following node
// (their +8 words then overlap later nodes); the list ends at node `count`.
void ChainedList(SceneGuestMemory& guest, std::uint32_t count) {
  // Running to count + 2 also fills the end node's +8 word: for 3 nodes, words 0 to 5 are set and
  // word 5 is that one.
  for (std::uint32_t i = 0; i <= count + 2; ++i) guest.SetWord(kNodes + 4 * i, kNodes + 4 * (i + 1));
  guest.SetWord(kList, kNodes);
  guest.SetWord(kList + 12, kNodes + 4 * count);
}

TEST(FullFrameStaticCensusTest, MapListsEndWithinTheirLimit) {
  struct Case {
    std::uint32_t nodes;
    bool reaches_end;
  };
  // With 0 nodes the first node is already the end, so nothing is visited. With limit + 1 nodes
  // the callback has run exactly limit times before the walk throws, so a caller may hold partial
  // results.
  const Case cases[] = {{0, true}, {3, true}, {kNativeStaticMapListLimit, true}, {kNativeStaticMapListLimit + 1, false}};
  for (const Case& c : cases) {
    SceneGuestMemory guest;
    ChainedList(guest, c.nodes);
    GuestPageCache cache = guest.Cache();
    std::uint32_t visited = 0;
    const std::string error =
        ErrorOf([&] { WalkNativeStaticMapList(cache, kList, [&](std::uint32_t) { ++visited; }); });
    EXPECT_EQ(error, c.reaches_end ? "" : "native map object list does not reach its end") << c.nodes;
    EXPECT_EQ(visited, c.reaches_end ? c.nodes : kNativeStaticMapListLimit) << c.nodes;
  }
}

TEST(FullFrameStaticCensusTest, BrokenMapListsFail) {
  SceneGuestMemory guest;
  guest.SetWord(kList, kNodes);
  guest.SetWord(kList + 12, 0x82020000);
  guest.SetWord(kNodes, 0);  // a null next node
  GuestPageCache cache = guest.Cache();
  EXPECT_EQ(ErrorOf([&] { WalkNativeStaticMapList(cache, kList, [](std::uint32_t) {}); }),
            "native map object list does not reach its end");
  // The same cache must see this rewrite, so it cannot keep copies of the words. A node at
  // 0xFFFFFFFC has fields past 2^32, which is another error than a null node.
  guest.SetWord(kNodes, 0xFFFFFFFCu);
  EXPECT_EQ(ErrorOf([&] { WalkNativeStaticMapList(cache, kList, [](std::uint32_t) {}); }),
            "guest shader reference overflow");
}

TEST(FullFrameStaticCensusTest, TheReportNotesListsAndKeepsGoingPastAnUnreadableOne) {
  SceneGuestMemory guest;
  guest.SetWord(kList, 0);  // null first node
  guest.SetWord(kList + 12, 0x82020000);
  NativeSceneTree tree;
  tree.selection.push_back({0x82030000, 0});
  tree.unlisted_leaves.push_back({kWorld, kList});
  tree.unlisted_leaves.push_back({kWorld, 0x82040000});
  GuestPageCache cache = guest.Cache();
  const NativeStaticCensusReport report = BuildNativeStaticCensusReport(cache, tree);
  ASSERT_EQ(report.batch.size(), 1u);
  EXPECT_EQ(report.batch[0].reason, "static_world");
  EXPECT_EQ(report.batch[0].state, NativeCoverageState::Covered);
  // Both leaves share kWorld, yet only one untracked_non_octree_list note appears, naming the
  // first leaf's list. The later static_missing_list shows that the failed walk ended alone.
  ASSERT_EQ(report.notes.size(), 3u);
  EXPECT_EQ(report.notes[0].reason, "untracked_non_octree_list");
  EXPECT_EQ(report.notes[0].detail, "world=0x82000100 list=0x82000274");
  EXPECT_EQ(report.notes[1].reason, "static_map_list_unreadable");
  EXPECT_EQ(report.notes[1].detail, "native map object list does not reach its end");
  EXPECT_EQ(report.notes[2].reason, "static_missing_list");
  EXPECT_EQ(report.notes[2].class_name, "static_list");
}

TEST(FullFrameStaticCensusTest, SkipReasonsByDecline) {
  const char* expected[] = {"static_unpublished", "static_unrouted",       "static_other_slot4",
                            "static_bucket_route", "static_unknown_mode",  "static_route_mismatch",
                            "static_missing_lod",  "static_undrawable",    "static_unpublished"};
  // Index 8 lies past the eight distinct reasons and falls back to the text of 0. int{decline}
  // prints a number on failure, not a character.
  for (std::uint8_t decline = 0; decline < std::size(expected); ++decline) {
    EXPECT_STREQ(NativeStaticSkipReason(decline), expected[decline]) << int{decline};
  }
}

}  // namespace
}  // namespace qel::native

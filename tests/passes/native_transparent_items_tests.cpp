/*
 * Checks the order in which transparent draws from three lists are merged: higher bucket first,
 * then lower sequence, then list order. Each item carries a callable holding a letter, so a merged
 * result can be compared as a short string. The comparison is tested alone first, then through the
 * merge, which also drops low buckets.
 */
#include "native_graphics/passes/native_transparent_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::native {
namespace {

// A draw that names itself.
struct Named {
  char name;
  void operator()(NativeBackendRecorder&) const {}
};

NativeTransparentItem Item(std::uint16_t bucket, std::uint32_t sequence, char name = '?') {
  return NativeTransparentItem{bucket, sequence, Named{name}};
}

// target<Named>() gives null for any other callable, so this works only on items made by Item().
std::string Drawn(const std::vector<NativeTransparentItem>& items) {
  std::string drawn;
  for (const NativeTransparentItem& entry : items) drawn += entry.record.target<Named>()->name;
  return drawn;
}

TEST(NativeTransparentItemsTest, BucketDescendsThenSequenceAscends) {
  struct Case {
    std::uint16_t a_bucket;
    std::uint32_t a_sequence;
    std::uint16_t b_bucket;
    std::uint32_t b_sequence;
    bool a_first;
  };
  // The last row compares equal keys: neither may come before the other, as a sort needs a strict
  // ordering. Read as signed, 0xFFFFFFFF would be -1 and wrongly come before 0.
  const Case cases[] = {
      {300, 1, 400, 0, false},
      {300, 2, 300, 1, false},
      {400, 9, 300, 1, true},
      {300, 1, 300, 2, true},
      {300, 0xFFFFFFFFu, 300, 0, false},  // unsigned
      {300, 1, 300, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativeTransparentItemBefore(Item(c.a_bucket, c.a_sequence), Item(c.b_bucket, c.b_sequence)), c.a_first)
        << c.a_bucket << "/" << c.a_sequence << " " << c.b_bucket << "/" << c.b_sequence;
  }
}

TEST(NativeTransparentItemsTest, MergedListsKeepTheirOrderThroughTheStableSort) {
  std::vector<std::vector<NativeTransparentItem>> lists(3);
  lists[0].push_back(Item(305, 1, 'a'));
  lists[0].push_back(Item(309, 4, 'b'));
  lists[2].push_back(Item(305, 1, 'c'));  // equal to a, from a later list
  lists[2].push_back(Item(305, 2, 'd'));
  lists[2].push_back(Item(305, 0, 'e'));
  const std::vector<NativeTransparentItem> merged = MergeNativeTransparentItems(std::move(lists));
  // b leads with bucket 309. Within 305 the sequences run 0, 1, 1, 2, giving e, a, c, d, with a
  // before c because its list is earlier.
  EXPECT_EQ(Drawn(merged), "beacd");
}

TEST(NativeTransparentItemsTest, BucketsBelow256AreDropped) {
  std::vector<std::vector<NativeTransparentItem>> lists(3);
  // 255 and 256 sit on either side of the limit, so x goes and k stays.
  lists[0].push_back(Item(255, 0, 'x'));
  lists[1].push_back(Item(256, 1, 'k'));
  lists[1].push_back(Item(0, 2, 'y'));
  lists[2].push_back(Item(300, 5, 'm'));
  const std::vector<NativeTransparentItem> merged = MergeNativeTransparentItems(std::move(lists));
  EXPECT_EQ(Drawn(merged), "mk");
  // Fewer than the sources' four.
  EXPECT_EQ(merged.size(), 2u);
}

TEST(NativeTransparentItemsTest, HigherBucketsDrawFirstWhateverTheirSequence) {
  std::vector<std::vector<NativeTransparentItem>> lists(3);
  lists[1].push_back(Item(300, 0, 'l'));
  lists[1].push_back(Item(400, 7, 'h'));
  EXPECT_EQ(Drawn(MergeNativeTransparentItems(std::move(lists))), "hl");
}

TEST(NativeTransparentItemsTest, EqualKeysKeepModelsBeforeEffectsBeforeMapEffects) {
  std::vector<std::vector<NativeTransparentItem>> lists(3);
  // The lists are filled last to first, so the result can only follow from their index, not from
  // when an item was added.
  lists[2].push_back(Item(500, 3, 'p'));
  lists[1].push_back(Item(500, 3, 'e'));
  lists[0].push_back(Item(500, 3, 'm'));
  EXPECT_EQ(Drawn(MergeNativeTransparentItems(std::move(lists))), "mep");
}

}  // namespace
}  // namespace qel::native

#include "native_graphics/passes/native_transparent_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::native {
namespace {

std::uint64_t Key(std::uint16_t order, std::uint32_t sequence, std::uint16_t unused = 0) {
  return (std::uint64_t{sequence} << 32) | (std::uint64_t{unused} << 16) | order;
}

TEST(NativeTransparentItemsTest, OrderDescendsThenSequenceAscends) {
  struct Case {
    std::uint64_t a, b;
    bool a_first;
  };
  const Case cases[] = {
      {Key(5, 1), Key(7, 0), false},
      {Key(5, 2), Key(5, 1), false},
      {Key(7, 0), Key(5, 1), true},
      {Key(5, 1), Key(5, 2), true},
      {Key(5, 1, 0xFFFF), Key(5, 1, 0), false},  // the middle bits are not compared
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativeTransparentItemBefore({c.a, {}}, {c.b, {}}), c.a_first) << std::hex << c.a << " " << c.b;
  }
}

// A draw that names itself.
struct Named {
  char name;
  void operator()(NativeBackendRecorder&) const {}
};

TEST(NativeTransparentItemsTest, MergedListsKeepTheirOrderThroughTheStableSort) {
  const auto item = [](std::uint64_t key, char name) { return NativeTransparentItem{key, Named{name}}; };
  std::vector<std::vector<NativeTransparentItem>> lists(3);
  lists[0].push_back(item(Key(5, 1), 'a'));
  lists[0].push_back(item(Key(9, 4), 'b'));
  lists[2].push_back(item(Key(5, 1), 'c'));  // equal to a, from a later list
  lists[2].push_back(item(Key(5, 1, 3), 'd'));
  lists[2].push_back(item(Key(5, 0), 'e'));
  std::vector<NativeTransparentItem> merged = MergeNativeTransparentItems(lists);
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_TRUE(lists[0].empty());
  SortNativeTransparentItems(merged);
  std::string drawn;
  for (const NativeTransparentItem& entry : merged) drawn += entry.draw.target<Named>()->name;
  EXPECT_EQ(drawn, "beacd");
}

}  // namespace
}  // namespace qel::native

/*
 * Walks a linked list laid out in guest memory and checks which groups come out and which error
 * ends the walk, then checks the bookkeeping for published pass animations, group orders and
 * animation producers. The list tests write raw words and read them through one helper that keeps
 * the partial result when the reader throws. The publication tests compare pointers to tell a new
 * copy from a kept one. The producer tests depend on call order, because each noted producer takes
 * the next number.
 */
#include "native_graphics/bridge/scene/native_producer_records.h"

#include <gtest/gtest.h>

#include "native_graphics/bridge/scene/native_animation_producers.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scene/scene_guest_memory.h"

namespace qel::native::scene_test {
namespace {

constexpr std::uint32_t kList = kGuestBase + 0x100;
constexpr std::uint32_t kSentinel = kGuestBase + 0x200;
constexpr std::uint32_t kNodes = kGuestBase + 0x1000;

// The list head holds the sentinel's address at offset 4. A node has its link at offset 0 and its
// group at offset 8, and the walk ends when a link leads back to the sentinel.
class GroupListWorld : public SceneGuestMemory {
 public:
  // `count` nodes of 16 bytes after the sentinel, group i = 0x9000 + i.
  void Chain(std::uint32_t count) {
    SetWord(kList + 4, kSentinel);
    std::uint32_t previous = kSentinel;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t node = kNodes + i * 16;
      SetWord(previous, node);
      SetWord(node + 8, 0x9000 + i);
      previous = node;
    }
    // With a count of 0, previous is still the sentinel, which then links to itself and makes an
    // empty list.
    SetWord(previous, kSentinel);
  }
  // The vector lives outside the lambda, so groups appended before a throw are still returned.
  // ErrorOf catches std::runtime_error and what derives from it; another exception would reach the
  // test.
  std::vector<std::uint32_t> Read(std::string* error = nullptr) {
    std::vector<std::uint32_t> out;
    const std::string text = ErrorOf([&] { ReadNativeSceneGroupList(reader, kList, out); });
    if (error != nullptr) *error = text;
    return out;
  }
};

struct GroupListCase {
  const char* name;
  std::function<void(GroupListWorld&)> build;
  std::vector<std::uint32_t> groups;
  const char* error;
};

class GroupListTable : public ::testing::TestWithParam<GroupListCase> {};

TEST_P(GroupListTable, ReadsTheGroupsInListOrder) {
  GroupListWorld world;
  GetParam().build(world);
  std::string error;
  EXPECT_EQ(world.Read(&error), GetParam().groups);
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupListTable,
    ::testing::Values(
        GroupListCase{"three", [](GroupListWorld& w) { w.Chain(3); }, {0x9000, 0x9001, 0x9002}, ""},
        GroupListCase{"sentinel_to_itself", [](GroupListWorld& w) { w.Chain(0); }, {}, ""},
        GroupListCase{"sentinel_zero", [](GroupListWorld& w) { w.SetWord(kList + 4, 0); }, {},
                      "native scene group list has no sentinel"},
        GroupListCase{"a_zero_link",
                      [](GroupListWorld& w) {
                        w.Chain(3);
                        // Cuts the link of the second node. Its group is taken before the link is
                        // followed, so 0x9001 is still returned and the third node is not reached.
                        w.SetWord(kNodes + 16, 0);
                      },
                      {0x9000, 0x9001}, "invalid native scene group list"},
        GroupListCase{"a_node_past_2_32",
                      [](GroupListWorld& w) {
                        w.Chain(1);
                        // The group word would sit at 0xFFFFFFF8 + 8 = 2^32, one past the last
                        // 32-bit address.
                        w.SetWord(kNodes, 0xFFFFFFF8);
                      },
                      {0x9000}, "guest shader reference overflow"},
        GroupListCase{"an_unaligned_node_at_the_end",
                      [](GroupListWorld& w) {
                        w.Chain(1);
                        // Here 0xFFFFFFF5 + 8 = 0xFFFFFFFD still fits in 32 bits but is not a
                        // multiple of four, so the error differs from the overflow case.
                        w.SetWord(kNodes, 0xFFFFFFF5);
                      },
                      {0x9000}, "invalid guest shader address"}),
    [](const auto& info) { return std::string(info.param.name); });

// 1,048,576 groups are accepted; a cycle that never returns to the
// sentinel fails after them.
TEST(GroupListTest, TheLimitIsOneMillionFortyEightThousandFiveHundredSeventySixGroups) {
  GroupListWorld world;
  constexpr std::uint32_t kBig = 0x83000000;
  // 1,048,576 nodes 8 bytes apart take 0x800000 bytes, more than the 0x100000 the base class
  // commits, and the last group needs one word beyond them.
  ASSERT_TRUE(world.memory.LookupHeap(kBig)->AllocFixed(
      kBig, 0x900000, kuv::memory::kMemoryAllocationReserve | kuv::memory::kMemoryAllocationCommit,
      kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
  // Nodes 8 bytes apart: each node's group word is the next node's link.
  world.SetWord(kList + 4, kSentinel);
  world.SetWord(kSentinel, kBig);
  const std::uint32_t count = static_cast<std::uint32_t>(kSceneGroupListLimit);
  for (std::uint32_t i = 0; i < count; ++i) world.SetWord(kBig + i * 8, kBig + (i + 1) * 8);
  // Must follow the loop, which left this link pointing one node past the end.
  world.SetWord(kBig + (count - 1) * 8, kSentinel);
  world.SetWord(kBig + count * 8, 0x1234);
  std::string error;
  EXPECT_EQ(world.Read(&error).size(), count);
  EXPECT_EQ(error, "");
  // The last node links back into the list instead.
  world.SetWord(kBig + (count - 1) * 8, kBig);
  EXPECT_EQ(world.Read(&error).size(), count);
  EXPECT_EQ(error, "invalid native scene group list");
}

TEST(PassAnimationTableTest, OnlyAChangedValueMakesANewCopy) {
  NativeProducerPublications store;
  PublishNativeScenePassAnimation(store, 0x10, {1, 0x40});
  // Keeps hold of the first table, so the checks below can show that a later publish leaves it at
  // 0x40 while the store moves on to 0x41.
  auto first = store.published_pass_animations;
  PublishNativeScenePassAnimation(store, 0x10, {1, 0x40});
  EXPECT_EQ(store.published_pass_animations, first);
  PublishNativeScenePassAnimation(store, 0x10, {1, 0x41});
  EXPECT_NE(store.published_pass_animations, first);
  EXPECT_EQ(first->at(0x10).flags, 0x40u);
  EXPECT_EQ(store.published_pass_animations->at(0x10).flags, 0x41u);
  EXPECT_TRUE(ForgetNativeScenePassAnimation(store, 0x10));
  EXPECT_TRUE(store.published_pass_animations->empty());
  EXPECT_FALSE(ForgetNativeScenePassAnimation(store, 0x10));
}

TEST(GroupOrderPublicationTest, AnEqualOrderPublishesNothing) {
  NativeProducerPublications store;
  EXPECT_TRUE(PublishNativeSceneGroupOrder(store, 0x10, {1, 2}));
  // A plain pointer that keeps nothing alive, so it is compared only before a different order
  // replaces the entry.
  const auto* first = store.group_orders.FindByKey(0x10)->second.get();
  EXPECT_FALSE(PublishNativeSceneGroupOrder(store, 0x10, {1, 2}));
  EXPECT_EQ(store.group_orders.FindByKey(0x10)->second.get(), first);
  EXPECT_TRUE(PublishNativeSceneGroupOrder(store, 0x10, {2, 1}));
  EXPECT_EQ(*store.group_orders.FindByKey(0x10)->second, (std::vector<std::uint32_t>{2, 1}));
}

TEST(ProducerTrackerTest, HoldsWhatWasRemembered) {
  NativeProducerPublicationTracker tracker;
  // A key that was never remembered does not match even an empty order.
  EXPECT_FALSE(tracker.HoldsGroupOrder(1, {}));
  tracker.RememberGroupOrder(1, {5});
  EXPECT_TRUE(tracker.HoldsGroupOrder(1, {5}));
  EXPECT_FALSE(tracker.HoldsGroupOrder(1, {6}));
  RememberProducerPassAnimation(tracker, 1, {7, 8});
  EXPECT_TRUE(tracker.HoldsPassAnimation(1, {7, 8}));
  EXPECT_FALSE(tracker.HoldsPassAnimation(1, {7, 9}));
  tracker.ForgetPassAnimation(1);
  tracker.ForgetGroupOrder(1);
  EXPECT_FALSE(tracker.HoldsPassAnimation(1, {7, 8}));
  EXPECT_FALSE(tracker.HoldsGroupOrder(1, {5}));
}

TEST(AnimationProducerRecordTest, KeepsTheLatestProducerOfEachOwnerMostRecentFirst) {
  NativeAnimationProducerRecord record;
  EXPECT_EQ(record.MostRecent(), nullptr);
  record.Note(0x10, {1, 0});
  record.Note(0x20, {2, 0});
  // The third note replaces the owner's first entry and moves it to the front. Numbers run across
  // owners, so it gets 3, not 2.
  record.Note(0x10, {3, 0x40});
  ASSERT_EQ(record.Recent().size(), 2u);
  EXPECT_EQ(record.Recent()[0], (NativeAnimationProducer{0x10, {3, 0x40}, 3}));
  EXPECT_EQ(record.Recent()[1], (NativeAnimationProducer{0x20, {2, 0}, 2}));
  EXPECT_EQ(record.Latest(0x20)->counter, 2u);
  EXPECT_EQ(record.Latest(0x30), nullptr);
  EXPECT_EQ(record.MostRecent()->owner, 0x10u);
  // The least recent owner goes when a ninth comes.
  for (std::uint32_t owner = 0x100; owner < 0x107; ++owner) record.Note(owner, {owner, 0});
  EXPECT_EQ(record.Recent().size(), NativeAnimationProducerRecord::kOwners);
  // Seven new owners join the two present, one more than the record keeps. 0x20 was noted second
  // and 0x10 again third, so 0x20 is the one dropped.
  EXPECT_EQ(record.Latest(0x20), nullptr);
  EXPECT_NE(record.Latest(0x10), nullptr);
}

TEST(AnimationProducerRecordTest, ANewerProducerIsOneOfTheSameOwnerWithAnotherNumber) {
  NativeAnimationProducerRecord record;
  // A copy, so it keeps number 1 while the record changes. The note for 0x20 takes number 2 but
  // belongs to another owner, so it does not count as newer.
  const NativeAnimationProducer selected = record.Note(0x10, {5, 0});
  record.Note(0x20, {6, 0});
  EXPECT_EQ(NewerAnimationProducer(record, selected), std::nullopt);
  record.Note(0x10, {5, 0});
  // The same values from a later call are another generation.
  EXPECT_EQ(NewerAnimationProducer(record, selected), (NativeAnimationProducer{0x10, {5, 0}, 3}));
  EXPECT_EQ(NewerAnimationProducer(record, NativeAnimationProducer{0x30, {5, 0}, 1}), std::nullopt);
}

TEST(AnimationProducerRecordTest, EachThreadHasItsOwn) {
  ThisThreadAnimationProducers().Note(0x44, {1, 0});
  const NativeAnimationProducer* other = &ThisThreadAnimationProducers().Recent().front();
  // Starts at a value the new thread would not report, so a 0 proves the lambda ran. The join
  // comes before seen is read.
  std::size_t seen = 99;
  std::thread([&] { seen = ThisThreadAnimationProducers().Recent().size(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(other->owner, 0x44u);
}

}  // namespace
}  // namespace qel::native::scene_test

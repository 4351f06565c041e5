/*
 * Tests a model that mirrors the guest's linked lists from link and unlink events. Nodes are
 * inserted behind a list head or another node, and readers get the members through snapshots of
 * one list or a publication of all lists. Unchanged snapshots, chunks and publications are shared,
 * so many checks compare pointers instead of contents. A list marked stale disappears from both
 * views until PrepareSnapshots rebuilds it with a walk over guest memory. The address prefilter,
 * which the model can feed, is tested on its own at the end.
 */
#include "native_graphics/scene/native_scene_membership.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/scene/address_prefilter.h"

namespace qel::native {
namespace {

using Members = std::vector<std::uint64_t>;

constexpr std::uint32_t kListA = 0x1000;
constexpr std::uint32_t kListB = 0x2000;

// Builds the member word for a node whose second value is node + 0x10000, the same value the link
// table passes to InsertAfter, so expected and actual words match.
std::uint64_t Word(std::uint32_t node) { return NativeSceneMembership::MemberWord(node, node + 0x10000); }

// A missing or stale list gives a null snapshot, which is returned as empty here. Tests that must
// tell it from an empty list call SnapshotList themselves.
Members Snapshot(NativeSceneMembership& model, std::uint32_t list) {
  auto snapshot = model.SnapshotList(list);
  return snapshot ? snapshot->members : Members{};
}

// One step of a link/unlink script: link(after, node) or unlink(node).
struct Step {
  bool link;
  // Read only when link is true; unlink steps pass 0.
  std::uint32_t after;
  std::uint32_t node;
};

struct LinkCase {
  const char* name;
  std::vector<Step> steps;
  Members list_a;
  Members list_b;
  std::vector<bool> results;
};

class MembershipLinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(MembershipLinkTable, MirrorsTheGuestLists) {
  NativeSceneMembership model;
  model.RegisterListLifetime(kListA, 7);
  model.RegisterListLifetime(kListB, 0);
  std::vector<bool> results;
  // Each step's return value is recorded. It is false when the address to link behind, or the node
  // to unlink, is not tracked.
  for (const Step& step : GetParam().steps) {
    results.push_back(step.link ? model.InsertAfter(step.after, step.node, step.node + 0x10000)
                                : model.RemoveNode(step.node));
  }
  EXPECT_EQ(results, GetParam().results);
  EXPECT_EQ(Snapshot(model, kListA), GetParam().list_a);
  EXPECT_EQ(Snapshot(model, kListB), GetParam().list_b);
}

// Linking twice behind the head gives 0x20 before 0x10, since each insertion goes directly behind
// the given address. Linking an already listed node moves it: behind 0x9999, which no list holds,
// it leaves its old list and joins none. Unlinking a head drops the list with its nodes, so a
// later link behind 0x20 fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, MembershipLinkTable,
    ::testing::Values(
        LinkCase{"behind_the_head_is_first", {{true, kListA, 0x10}, {true, kListA, 0x20}}, {Word(0x20), Word(0x10)},
                 {}, {true, true}},
        LinkCase{"behind_a_node_follows_it",
                 {{true, kListA, 0x10}, {true, 0x10, 0x20}, {true, 0x10, 0x30}},
                 {Word(0x10), Word(0x30), Word(0x20)}, {}, {true, true, true}},
        LinkCase{"behind_an_untracked_address_leaves",
                 {{true, kListA, 0x10}, {true, 0x9999, 0x10}}, {}, {}, {true, false}},
        LinkCase{"between_two_lists_moves",
                 {{true, kListA, 0x10}, {true, kListB, 0x20}, {true, 0x20, 0x10}}, {}, {Word(0x20), Word(0x10)},
                 {true, true, true}},
        LinkCase{"unlink_of_a_node", {{true, kListA, 0x10}, {true, 0x10, 0x20}, {false, 0, 0x10}}, {Word(0x20)}, {},
                 {true, true, true}},
        LinkCase{"unlink_of_an_untracked_node", {{false, 0, 0x77}}, {}, {}, {false}},
        LinkCase{"unlink_of_a_head_drops_the_list",
                 {{true, kListB, 0x20}, {false, 0, kListB}, {true, 0x20, 0x30}}, {}, {}, {true, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeSceneMembershipTest, RefusedInsertionsChangeNothing) {
  // The two refused pairs are node 0 and a node linked behind itself, the latter while it is
  // already in the list.
  for (const auto& [after, node] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kListA, 0}, {0x10, 0x10}}) {
    NativeSceneMembership model;
    model.RegisterListLifetime(kListA, 0);
    ASSERT_TRUE(model.InsertAfter(kListA, 0x10, 1));
    const std::uint64_t revision = model.revision();
    // Caught by hand because the message is checked as well as the type.
    try {
      model.InsertAfter(after, node, 1);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "invalid native membership insertion");
    }
    // An equal revision and the unchanged member show that the arguments are checked before
    // anything is modified.
    EXPECT_EQ(model.revision(), revision);
    EXPECT_EQ(Snapshot(model, kListA), (Members{NativeSceneMembership::MemberWord(0x10, 1)}));
  }
}

TEST(NativeSceneMembershipTest, ListZeroIsRefused) {
  NativeSceneMembership model;
  EXPECT_THROW(model.RegisterListLifetime(0, 0), std::runtime_error);
  EXPECT_EQ(model.list_count(), 0u);
}

TEST(NativeSceneMembershipTest, ARegisteredAgainListStartsEmptyWithALargerSerial) {
  NativeSceneMembership model;
  model.RegisterListLifetime(kListA, 1);
  model.InsertAfter(kListA, 0x10, 0);
  const std::uint64_t first = model.SnapshotList(kListA)->serial;
  model.RegisterListLifetime(kListA, 2);
  auto again = model.SnapshotList(kListA);
  // The serial tells apart two lifetimes of a list at the same address. The nodes of the earlier
  // lifetime are no longer tracked either.
  EXPECT_GT(again->serial, first);
  EXPECT_EQ(again->tag, 2u);
  EXPECT_TRUE(again->members.empty());
  EXPECT_FALSE(model.TracksNode(0x10));
}

TEST(NativeSceneMembershipTest, AnUnchangedPublishIsTheSameObject) {
  NativeSceneMembership model;
  model.RegisterListLifetime(kListA, 0);
  model.InsertAfter(kListA, 0x10, 0);
  auto first = model.Publish();
  // With no change in between, Publish returns the same pointer, so a reader can detect a change
  // without comparing lists.
  EXPECT_EQ(model.Publish(), first);
  model.InsertAfter(0x10, 0x20, 0);
  auto second = model.Publish();
  EXPECT_NE(second, first);
  EXPECT_GT(second->revision, first->revision);
  // The old publication still shows what it showed.
  EXPECT_EQ(first->lists.FindByKey(kListA)->second->members.size(), 1u);
  EXPECT_EQ(second->lists.FindByKey(kListA)->second->members.size(), 2u);
}

TEST(NativeSceneMembershipTest, PublicationsShareUnchangedChunks) {
  NativeSceneMembership model;
  for (std::uint32_t list = 1; list <= 200; ++list) model.RegisterListLifetime(list * 0x100, 0);
  auto first = model.Publish();
  // Touches only the list at 0x100. Of all the chunks holding the 200 lists, only the one with
  // this list may be replaced.
  model.InsertAfter(0x100, 0x55, 0);
  auto second = model.Publish();
  // Must be an assertion that stops the test, because the loop below indexes both chunk vectors
  // with the size of the first.
  ASSERT_EQ(first->lists.spine()->chunks.size(), second->lists.spine()->chunks.size());
  std::size_t shared = 0;
  for (std::size_t i = 0; i < first->lists.spine()->chunks.size(); ++i) {
    shared += first->lists.spine()->chunks[i] == second->lists.spine()->chunks[i] ? 1 : 0;
  }
  EXPECT_EQ(shared, first->lists.spine()->chunks.size() - 1);
}

TEST(NativeSceneMembershipTest, AnUnlinkedHeadLeavesTheNextPublication) {
  NativeSceneMembership model;
  model.RegisterListLifetime(kListA, 0);
  model.RegisterListLifetime(kListB, 0);
  model.InsertAfter(kListA, 0x10, 0);
  // Publishing first matters: the next publication must then withdraw a list that was already
  // visible, not merely omit a new one.
  ASSERT_NE(model.Publish()->lists.FindByKey(kListA), nullptr);
  EXPECT_TRUE(model.RemoveNode(kListA));
  EXPECT_EQ(model.SnapshotList(kListA), nullptr);
  EXPECT_FALSE(model.TracksNode(0x10));
  auto publication = model.Publish();
  EXPECT_EQ(publication->lists.FindByKey(kListA), nullptr);
  EXPECT_NE(publication->lists.FindByKey(kListB), nullptr);
}

// With 10 lists the dirty queue holds 2 * 10 + 1024 = 1044 entries; the
// 1045th switches to one rebuild in address order.
TEST(NativeSceneMembershipTest, TheDirtyEntryPastTheLimitRebuildsInAddressOrder) {
  for (const std::uint32_t entries : {1044u, 1045u}) {
    NativeSceneMembership model;
    // Registers in descending order, so the ascending result below cannot simply be the order of
    // registration. The unsigned counter stops safely when it reaches 0.
    for (std::uint32_t list = 10; list >= 1; --list) model.RegisterListLifetime(list * 0x1000, 0);
    // Empties the dirty queue, so the insertions below are counted from zero.
    model.Publish();
    // Every insertion goes to the same list and still takes a queue entry of its own. The limit
    // therefore counts changes, not changed lists.
    for (std::uint32_t i = 0; i < entries; ++i) model.InsertAfter(0x1000, 0x100000 + i * 16, 0);
    EXPECT_EQ(model.full_rebuild_pending(), entries == 1045u) << entries;
    model.RemoveList(0x5000);
    auto publication = model.Publish();
    EXPECT_FALSE(model.full_rebuild_pending());
    std::vector<std::uint32_t> listed;
    for (const auto& [list, snapshot] : publication->lists) listed.push_back(list);
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{0x1000, 0x2000, 0x3000, 0x4000, 0x6000, 0x7000, 0x8000, 0x9000,
                                                   0xA000}))
        << entries;
    // Switching to the rebuild must not lose insertions: the list holds all 1044 or 1045 nodes.
    EXPECT_EQ(publication->lists.FindByKey(0x1000)->second->members.size(), entries);
  }
}

TEST(NativeSceneMembershipTest, PrepareSnapshotsBuildsOnlyChangedLists) {
  NativeSceneMembership model;
  model.RegisterListLifetime(kListA, 0);
  model.RegisterListLifetime(kListB, 0);
  // An empty walk is enough here because no list is stale.
  model.PrepareSnapshots({});
  auto a = model.SnapshotList(kListA);
  model.InsertAfter(kListB, 0x10, 0);
  model.PrepareSnapshots({});
  // The same pointer shows that preparing again after a change to B did not rebuild A's snapshot.
  EXPECT_EQ(model.SnapshotList(kListA), a);
  EXPECT_EQ(model.SnapshotList(kListB)->members.size(), 1u);
}

// The guest's list as the walk would find it in guest memory.
struct FakeGuestLists {
  std::map<std::uint32_t, Members> lists;
  int walks = 0;
  bool fail = false;
  NativeSceneMembership::GuestListWalk Walk() {
    // The function refers to this object, which must outlive it. Later changes to fail or lists
    // also affect functions handed out earlier.
    return [this](std::uint32_t list) {
      ++walks;
      if (fail) throw std::runtime_error("invalid native membership list");
      return lists[list];
    };
  }
};

TEST(NativeSceneMembershipTest, AStaleListIsLeftToGuestMemoryUntilTheStepRebuildsIt) {
  // Declared before the model so that it is destroyed after it; the model is given its address.
  AddressPrefilter prefilter;
  NativeSceneMembership model(&prefilter);
  model.RegisterListLifetime(kListA, 0);
  model.RegisterListLifetime(kListB, 0);
  model.InsertAfter(kListA, 0x10, 0);
  model.InsertAfter(kListB, 0x30, 0);
  // A member's address is enough to mark the list that holds it; a list head works too.
  ASSERT_TRUE(model.MarkStale(0x10));
  EXPECT_TRUE(model.IsStale(kListA));
  EXPECT_EQ(model.SnapshotList(kListA), nullptr);
  EXPECT_EQ(model.Publish()->lists.FindByKey(kListA), nullptr);

  FakeGuestLists guest;
  guest.fail = true;
  // An exception from the walk does not leave PrepareSnapshots. The list stays stale and a later
  // call can try again.
  model.PrepareSnapshots(guest.Walk());
  EXPECT_TRUE(model.IsStale(kListA));

  // The guest moved 0x30 from B into A behind 0x20.
  guest.fail = false;
  guest.lists[kListA] = {NativeSceneMembership::MemberWord(0x20, 5), NativeSceneMembership::MemberWord(0x30, 6)};
  model.PrepareSnapshots(guest.Walk());
  EXPECT_FALSE(model.IsStale(kListA));
  EXPECT_EQ(Snapshot(model, kListA), guest.lists[kListA]);
  // A node belongs to one list at a time, so taking 0x30 into A removes it from B. Node 0x10 was
  // not named by the walk and is no longer tracked.
  EXPECT_TRUE(Snapshot(model, kListB).empty());
  EXPECT_FALSE(model.TracksNode(0x10));
  // Node 0x20 arrived through the rebuild and not through InsertAfter, so the rebuild has to mark
  // the prefilter as well.
  EXPECT_TRUE(prefilter.MayHold(0x20));
  EXPECT_NE(model.Publish()->lists.FindByKey(kListA), nullptr);
  // Only the successful walk counts as a rebuild.
  EXPECT_EQ(model.rebuilds(), 1u);
}

TEST(NativeSceneMembershipTest, AGuestWalkNamingANodeTwiceLeavesTheListStale) {
  NativeSceneMembership model;
  model.RegisterListLifetime(kListA, 0);
  model.InsertAfter(kListA, 0x10, 0);
  model.MarkStale(kListA);
  FakeGuestLists guest;
  guest.lists[kListA] = {Word(0x10), Word(0x20), Word(0x10)};
  model.PrepareSnapshots(guest.Walk());
  EXPECT_TRUE(model.IsStale(kListA));
  // A list that names its own head as a member is refused like one with a repeated node.
  guest.lists[kListA] = {Word(kListA)};
  model.PrepareSnapshots(guest.Walk());
  EXPECT_TRUE(model.IsStale(kListA));
}

TEST(AddressPrefilterTest, MarkedAddressesMayBeHeldOthersMostlyNot) {
  AddressPrefilter filter;
  EXPECT_FALSE(filter.MayHold(0x82000000));
  for (std::uint32_t a = 0; a < 1000; ++a) filter.Mark(0x82000000 + a * 16);
  // No marked address may be missed. The opposite error is tolerated, but below it must stay under
  // 100 in 100,000 addresses that were not marked.
  for (std::uint32_t a = 0; a < 1000; ++a) EXPECT_TRUE(filter.MayHold(0x82000000 + a * 16));
  int false_positives = 0;
  for (std::uint32_t a = 0; a < 100000; ++a) false_positives += filter.MayHold(0x90000000 + a * 16) ? 1 : 0;
  EXPECT_LT(false_positives, 100);
}

TEST(AddressPrefilterTest, ProbesFollowTheHash) {
  // h = (x + 1) * 0x9E3779B97F4A7C15.
  EXPECT_EQ(AddressPrefilter::Hash(0), 0x9E3779B97F4A7C15ull);
  // The addition has to be done in 64 bits: 0xFFFFFFFF + 1 is 2^32, which shifts the constant left
  // by 32. In 32 bits it would wrap to 0 and the hash would be 0.
  EXPECT_EQ(AddressPrefilter::Hash(0xFFFFFFFF), 0x9E3779B97F4A7C15ull << 32);
}

}  // namespace
}  // namespace qel::native

/*
 * Checks how two versions of the static walk table are compared. The first tests diff member
 * indexes directly and collect the reported keys. The later ones build small lists, gather them
 * into tables and pass these to the change collector, whose state object remembers the last table
 * between calls. The order of the calls therefore matters: each result is relative to the table
 * given just before.
 */
#include "native_graphics/scene/native_static_world_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "native_graphics/bridge/scene/native_static_walk_plans.h"

namespace qel::native {
namespace {

// Presence is kept apart from the value, so an optional of 0 that is set differs from one that is
// unset. The object goes to values[1], the word that the changed object case overwrites.
NativeStaticWalkMemberRecord Record(std::uint32_t list, std::uint32_t object, std::optional<std::uint32_t> optional = {}) {
  NativeStaticWalkMemberRecord record;
  record.value = 1;
  record.values = {list, object, 0x82001000, 0};
  record.optional = optional.value_or(0);
  record.optional_set = optional.has_value();
  return record;
}

// Members 0x1000, 0x1010, ... of list 0x500 (objects 0x9000 + 16 i).
NativeStaticWalkMemberIndex Members(std::uint32_t count) {
  NativeStaticWalkMemberIndex index;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Keys rise by 16, so the last of 200 is 0x1000 + 16 * 199 = 0x1C70, which one case changes,
    // and gaps such as 0x1031 stay free for the added member.
    index.PushBack(NativeStaticWalkMemberEntry(0x1000 + 16 * i, Record(0x500, 0x9000 + 16 * i)));
  }
  return index;
}

// Keys are kept in the order in which the callback receives them, so the expected vectors check
// order and repeats as well as content.
std::vector<std::uint32_t> Diff(const NativeStaticWalkMemberIndex& previous, const NativeStaticWalkMemberIndex& current) {
  std::vector<std::uint32_t> keys;
  DiffNativeStaticWalkMembers(previous, current, [&](std::uint32_t key) { keys.push_back(key); });
  return keys;
}

TEST(NativeStaticWorldChangesTest, MemberIndexesCompareByKeyAndValue) {
  const NativeStaticWalkMemberIndex base = Members(200);
  struct Case {
    const char* title;
    std::function<void(NativeStaticWalkMemberIndex&)> change;
    std::vector<std::uint32_t> keys;
  };
  const Case cases[] = {
      {"shared chunks", [](NativeStaticWalkMemberIndex&) {}, {}},
      {"a changed object", [](NativeStaticWalkMemberIndex& m) { m.FindMutable(0x1010)->second.values[1] = 1; }, {0x1010}},
      {"a changed value", [](NativeStaticWalkMemberIndex& m) { m.FindMutable(0x1C70)->second.value = 2; }, {0x1C70}},
      {"the optional value set", [](NativeStaticWalkMemberIndex& m) { m.FindMutable(0x1020)->second.optional_set = true; },
       {0x1020}},
      {"an unset optional value differs in nothing",
       [](NativeStaticWalkMemberIndex& m) { m.FindMutable(0x1020)->second.optional = 7; }, {}},
      {"a removed member", [](NativeStaticWalkMemberIndex& m) { m.Erase(0x1030); }, {0x1030}},
      {"an added member",
       [](NativeStaticWalkMemberIndex& m) { m.InsertOrAssign(NativeStaticWalkMemberEntry(0x1031, Record(0x500, 1))); },
       {0x1031}},
  };
  for (const Case& c : cases) {
    // The edit must stay in the copy. If it reached base through shared storage, both sides would
    // match and the diff would come out empty.
    NativeStaticWalkMemberIndex changed = base;
    c.change(changed);
    EXPECT_EQ(Diff(base, changed), c.keys) << c.title;
  }
  // Both optional values set: compared.
  NativeStaticWalkMemberIndex set = base;
  // The object equals the one Members gave this key, 0x9000 + 16 * 4 = 0x9040, so set differs from
  // base in the optional value alone.
  set.FindMutable(0x1040)->second = Record(0x500, 0x9040, 3);
  NativeStaticWalkMemberIndex other = set;
  other.FindMutable(0x1040)->second.optional = 4;
  EXPECT_EQ(Diff(set, other), (std::vector<std::uint32_t>{0x1040}));
  // An empty side: every entry of the other.
  EXPECT_EQ(Diff({}, Members(3)), (std::vector<std::uint32_t>{0x1000, 0x1010, 0x1020}));
  EXPECT_EQ(Diff(Members(2), {}), (std::vector<std::uint32_t>{0x1000, 0x1010}));
}

TEST(NativeStaticWorldChangesTest, EqualVersionsSharingNoChunkStillGiveNoKeys) {
  // The two indexes are built separately, so the empty result has to come from comparing entries
  // and not from finding the same storage.
  EXPECT_TRUE(Diff(Members(300), Members(300)).empty());
}

std::shared_ptr<const NativeStaticWalkList> List(std::uint32_t address, std::vector<std::uint32_t> objects,
                                                 std::uint64_t serial = 1) {
  auto list = std::make_shared<NativeStaticWalkList>();
  list->list = address;
  list->serial = serial;
  for (const std::uint32_t object : objects) {
    NativeStaticWalkMember member;
    // Node and object differ by one, so a test can tell member keys (0x9001) from item addresses
    // (0x9000). Even objects get slot4_matches, odd ones do not.
    member.node = object + 1;
    member.object = object;
    member.slot4_matches = object % 2 == 0;
    list->members.push_back(member);
  }
  // Runs after the members are filled in and before the list is handed out as const.
  SummariseNativeStaticWalkList(*list);
  return list;
}

std::shared_ptr<NativeStaticWalkTable> Table(const std::vector<std::shared_ptr<const NativeStaticWalkList>>& lists) {
  auto table = std::make_shared<NativeStaticWalkTable>();
  for (const auto& list : lists) {
    table->lists.InsertOrAssign(std::shared_ptr<const NativeStaticWalkList>(list));
    for (const NativeStaticWalkMember& member : list->members) {
      // Members are keyed by node across all lists, and the record is made from the list as well
      // as the member.
      table->members.InsertOrAssign(NativeStaticWalkMemberEntry(member.node, NativeStaticWalkMemberRecordOf(*list, member)));
    }
  }
  return table;
}

TEST(NativeStaticWorldChangesTest, ChangesNameTheirListsAndThePreviousItems) {
  const auto a = List(0x500, {0x9000, 0x9011});
  const auto b = List(0x600, {0x9100});
  const auto previous = Table({a, b});
  NativeStaticWorldChangeState state;
  CollectNativeStaticWorldChanges(state, previous);
  EXPECT_TRUE(state.full_rebuild);  // nothing seen before
  CollectNativeStaticWorldChanges(state, previous);
  EXPECT_FALSE(state.full_rebuild);
  EXPECT_TRUE(state.changes_valid);
  EXPECT_TRUE(state.changed_lists.empty());
  EXPECT_TRUE(state.changed_members.empty());

  // Changes go into a copy, because previous is still needed as the old side of the comparison and
  // for the lookups at the end.
  auto current = std::make_shared<NativeStaticWalkTable>(*previous);
  const auto replaced = List(0x500, {0x9000, 0x9022}, 2);
  current->lists.InsertOrAssign(std::shared_ptr<const NativeStaticWalkList>(replaced));
  // Node 0x9012 belonged to object 0x9011, which the new list lacks. The loop below just inserts
  // or overwrites, so the old entry has to be erased by hand.
  current->members.Erase(0x9012);
  for (const NativeStaticWalkMember& member : replaced->members) {
    current->members.InsertOrAssign(NativeStaticWalkMemberEntry(member.node, NativeStaticWalkMemberRecordOf(*replaced, member)));
  }
  // List 0x600 itself is untouched; this new owner entry naming it is what puts it among the
  // changed lists.
  current->owners.InsertOrAssign(0x7000, std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0x600}));
  CollectNativeStaticWorldChanges(state, current);
  EXPECT_EQ(state.changed_lists, (std::vector<std::uint32_t>{0x500, 0x600}));
  // 0x9001 keeps its node and object but still counts as changed, since its record was rebuilt
  // from the replaced list. 0x9012 is gone and 0x9023 is new.
  EXPECT_EQ(state.changed_members, (std::vector<std::uint32_t>{0x9001, 0x9012, 0x9023}));
  // The previous lists' items, each once: 0x500's members and route, 0x600's.
  EXPECT_EQ(state.affected_items, (std::vector<std::uint32_t>{0x9000, 0x9011, 0x9100}));
  const NativePublishedStaticWalkList found = FindPublishedStaticWalkList(*previous, 0x500);
  EXPECT_TRUE(found.found);
  // Of the list's two members, 0x9000 has slot4_matches set and is the route; the odd 0x9011 is
  // left out.
  EXPECT_EQ(std::vector<std::uint32_t>(found.routes.begin(), found.routes.end()), (std::vector<std::uint32_t>{0x9000}));
  EXPECT_TRUE(found.sources.empty());
  EXPECT_EQ(found.flags, kNativeStaticWalkListRouted);
  EXPECT_FALSE(FindPublishedStaticWalkList(*previous, 0x501).found);
}

TEST(NativeStaticWorldChangesTest, AMissingTableOnEitherSideIsAFullRebuild) {
  NativeStaticWorldChangeState state;
  CollectNativeStaticWorldChanges(state, Table({List(0x500, {0x9000})}));
  // Cleared by hand so that the true value checked next must come from the following call.
  state.full_rebuild = false;
  CollectNativeStaticWorldChanges(state, nullptr);  // previous without current
  EXPECT_TRUE(state.full_rebuild);
  EXPECT_TRUE(state.changes_valid);
  EXPECT_TRUE(state.changed_lists.empty());
  EXPECT_TRUE(state.changed_members.empty());
  EXPECT_TRUE(state.affected_items.empty());
  CollectNativeStaticWorldChanges(state, nullptr);
  EXPECT_FALSE(state.full_rebuild);  // nothing on either side since
}

}  // namespace
}  // namespace qel::native

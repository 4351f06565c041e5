/*
 * Checks how static walk plans are built from an owner's cell tree and linked lists, kept between
 * publications, dropped, and exported as a table. PlanWorld lays out a valid world in fake guest
 * memory; a test edits words or pushes nodes, publishes, and reads the plans and counters. The
 * plans object keeps its state across Publish calls, so the order of edits, touches and revisions
 * decides whether a list is reused, refreshed or built again. The last test also passes two
 * published tables to the change collector.
 */
#include "native_graphics/bridge/scene/native_static_walk_plans.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "native_graphics/scene/address_prefilter.h"
#include "native_graphics/scene/native_static_world_changes.h"
#include "scene/scene_guest_memory.h"

namespace qel::native::scene_test {
namespace {

constexpr std::uint32_t kOwner = kGuestBase;
constexpr std::uint32_t kLevel = kGuestBase + 0x200;
constexpr std::uint32_t kCells = kGuestBase + 0x1000;
constexpr std::uint32_t kNodes = kGuestBase + 0x20000;
constexpr std::uint32_t kObjects = kGuestBase + 0x30000;
constexpr std::uint32_t kVtable = kGuestBase + 0x40000;

std::uint32_t Cell(std::uint32_t index) { return kCells + index * 144; }
// A list node takes 16 bytes, with the link at +0 and the object's address at +8.
std::uint32_t NodeAt(std::uint32_t index) { return kNodes + index * 16; }
std::uint32_t ObjectAt(std::uint32_t index) { return kObjects + index * 0x50; }

// One root with eight leaves; each leaf list circular with its head as the
// end marker; the owner's list at +372.
class PlanWorld : public SceneGuestMemory {
 public:
  PlanWorld() {
    SetWord(kOwner + 52, kLevel);
    SetWord(kOwner + 56, kLevel + 32);
    // The root range runs from Cell(0) to Cell(1), end excluded, so it holds one cell.
    SetWord(kLevel + 20, Cell(0));
    SetWord(kLevel + 24, Cell(1));
    SetWord(Cell(0) + 116, 1);
    for (std::uint32_t i = 0; i < 8; ++i) {
      SetWord(Cell(0) + 84 + i * 4, Cell(1 + i));
      SetWord(Cell(1 + i) + 116, 1);
      EmptyList(Cell(1 + i) + 120);
    }
    EmptyList(kOwner + 372);
    // The word at +16 is entry 4 of the table, counted from 0. Objects given this vtable therefore
    // report slot4_matches.
    SetWord(kVtable + 16, kStaticSlot4Routine);
  }
  // An empty list's head links to itself, and the word at +12 holds the end marker, here the
  // head's own address.
  void EmptyList(std::uint32_t head) {
    SetWord(head, head);
    SetWord(head + 12, head);
  }
  // Pushes node i (object i) at the front of the list.
  void Push(std::uint32_t head, std::uint32_t index, std::uint32_t vtable = kVtable) {
    // The node must take the old head before the head is overwritten, or the rest of the list is
    // lost. Pushing 0 and then 1 gives the order 1, 0, head.
    SetWord(NodeAt(index), Word(head));
    SetWord(NodeAt(index) + 8, ObjectAt(index));
    SetWord(ObjectAt(index), vtable);
    SetWord(ObjectAt(index) + 52, index % 3);
    SetWord(head, NodeAt(index));
  }
  // The cache is new for each call, while plans, sources and prefilter carry over from one call to
  // the next.
  void Publish(std::uint32_t owner = kOwner, std::uint64_t revision = 1) {
    GuestPageCache cache = Cache();
    plans.Publish(cache, owner, revision, sources, &prefilter);
  }
  std::string PublishError(std::uint64_t revision = 1) {
    return ErrorOf([&] { Publish(kOwner, revision); });
  }

  NativeSceneSources sources;
  NativeStaticWalkPlans plans;
  AddressPrefilter prefilter;
};

TEST(StaticWalkPlansTest, BuildsOnePlanPerLeafListAndTheOwnersList) {
  PlanWorld world;
  const std::uint32_t leaf = Cell(3) + 120;
  world.Push(leaf, 0);
  world.Push(leaf, 1, 0);
  world.Publish();
  const auto* owner = world.plans.FindOwner(kOwner);
  ASSERT_NE(owner, nullptr);
  // Eight leaf lists in child order, then the owner's own list last.
  ASSERT_EQ(owner->lists.size(), 9u);
  EXPECT_EQ(owner->lists.front(), Cell(1) + 120);
  EXPECT_EQ(owner->lists.back(), kOwner + 372);
  auto plan = world.plans.Plan(leaf);
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(plan->members.size(), 2u);
  // Members follow the links from the head, so the node pushed last comes first.
  EXPECT_EQ(plan->members[0].node, NodeAt(1));
  EXPECT_FALSE(plan->members[0].slot4_matches);  // vtable 0: not read
  EXPECT_EQ(plan->members[1].object, ObjectAt(0));
  EXPECT_TRUE(plan->members[1].slot4_matches);
  EXPECT_EQ(plan->end_marker, leaf);
  // The prefilter has to know member nodes as well as list heads, since a touch may name either.
  EXPECT_TRUE(world.prefilter.MayHold(leaf));
  EXPECT_TRUE(world.prefilter.MayHold(NodeAt(0)));
  // Empty lists get plans too, so there are nine builds but only two nodes.
  EXPECT_EQ(world.plans.counters().builds, 9u);
  EXPECT_EQ(world.plans.node_count(), 2u);
}

TEST(StaticWalkPlansTest, PlansAreReusedRefreshedAndRebuilt) {
  PlanWorld world;
  const std::uint32_t leaf = Cell(2) + 120;
  world.Push(leaf, 0);
  world.Publish();
  auto built = world.plans.Plan(leaf);
  const std::uint64_t revision = world.plans.revision();

  world.Publish();  // unchanged
  EXPECT_EQ(world.plans.Plan(leaf), built);
  EXPECT_EQ(world.plans.counters().reuses, 9u);
  EXPECT_EQ(world.plans.revision(), revision);

  // The sources changed: the same members, their source looked up again.
  world.sources.RegisterOwner(ObjectAt(0), 0);
  world.Publish();
  auto refreshed = world.plans.Plan(leaf);
  EXPECT_NE(refreshed, built);
  // The plan is a new object but keeps its serial, because the serial follows the list's members
  // and not their looked-up sources.
  EXPECT_EQ(refreshed->serial, built->serial);
  EXPECT_TRUE(refreshed->members[0].source.found);
  // A change of the sources refreshes all nine plans, not only the one whose list holds the
  // object.
  EXPECT_EQ(world.plans.counters().refreshes, 9u);

  // Changed behind the overrides' backs: rebuilt without a touch.
  world.Push(leaf, 1);
  world.Publish();
  auto rebuilt = world.plans.Plan(leaf);
  EXPECT_GT(rebuilt->serial, built->serial);
  EXPECT_EQ(rebuilt->members.size(), 2u);

  // A touch through a member node empties the plan; the next publication builds it.
  EXPECT_TRUE(world.plans.TouchList(NodeAt(0)));
  EXPECT_EQ(world.plans.Plan(leaf), nullptr);
  // The plan is already gone, so the second touch finds nothing, returns false and is not counted.
  EXPECT_FALSE(world.plans.TouchList(NodeAt(0)));
  world.Publish();
  EXPECT_NE(world.plans.Plan(leaf), nullptr);
  EXPECT_EQ(world.plans.counters().touches, 1u);
}

TEST(StaticWalkPlansTest, TheCollectionFollowsTheWalkRevision) {
  PlanWorld world;
  world.Publish(kOwner, 1);
  // A leaf becomes empty; the lists are collected again only at a new revision.
  world.SetWord(Cell(5) + 116, 0);
  world.Publish(kOwner, 1);
  // At the same revision the old collection stands, even though the tree's bytes have changed.
  EXPECT_EQ(world.plans.FindOwner(kOwner)->lists.size(), 9u);
  world.Publish(kOwner, 2);
  EXPECT_EQ(world.plans.FindOwner(kOwner)->lists.size(), 8u);
  EXPECT_EQ(world.plans.Plan(Cell(5) + 120), nullptr);
  // Three publications but two collections: the first, and the one at the new revision.
  EXPECT_EQ(world.plans.counters().collections, 2u);
}

TEST(StaticWalkPlansTest, RefusedTreesAndLists) {
  struct Case {
    const char* name;
    std::function<void(PlanWorld&)> change;
    const char* error;
  };
  // In order: a level span of 16 bytes in place of 32, a root span of 148 that is no multiple of
  // 144, a zero after a non-zero first child, and a list that reaches 0 before its end marker.
  const std::vector<Case> cases = {
      {"level_span", [](PlanWorld& w) { w.SetWord(kOwner + 56, kLevel + 16); }, "invalid native scene tree levels"},
      {"root_span", [](PlanWorld& w) { w.SetWord(kLevel + 24, Cell(1) + 4); }, "invalid native scene tree roots"},
      {"fifth_child_zero", [](PlanWorld& w) { w.SetWord(Cell(0) + 84 + 16, 0); },
       "invalid native scene tree for a static walk plan"},
      {"broken_list", [](PlanWorld& w) { w.Push(Cell(4) + 120, 0), w.SetWord(NodeAt(0), 0); },
       "invalid native static walk list"},
  };
  for (const Case& c : cases) {
    // Each case gets a world of its own, so its damage cannot reach the next case.
    PlanWorld world;
    c.change(world);
    EXPECT_EQ(world.PublishError(), c.error) << c.name;
  }
  // A cell whose content word is 0 contributes nothing, whatever its children.
  PlanWorld empty;
  empty.SetWord(Cell(0) + 116, 0);
  // This zero child would be refused if the cell were visited. Only the owner's own list remains
  // in the collection.
  empty.SetWord(Cell(0) + 84 + 16, 0);
  EXPECT_EQ(empty.PublishError(), "");
  EXPECT_EQ(empty.plans.FindOwner(kOwner)->lists.size(), 1u);
}

TEST(StaticWalkPlansTest, DepthOneHundredTwentyEightButNotOneHundredTwentyNine) {
  for (const std::uint32_t depth : {128u, 129u}) {
    PlanWorld world;
    // A chain of parents: the first child continues, the other seven are empty.
    for (std::uint32_t level = 0; level < depth; ++level) {
      // Parents are cells 0, 8, 16 and so on. The loop overwrites the family that the constructor
      // wrote at cells 0 to 8.
      const std::uint32_t parent = level * 8;
      world.SetWord(Cell(parent) + 116, 1);
      for (std::uint32_t i = 1; i < 8; ++i) {
        world.SetWord(Cell(parent + i) + 116, 0);
        world.SetWord(Cell(parent) + 84 + i * 4, Cell(parent + i));
      }
      world.SetWord(Cell(parent) + 84, Cell(parent + 8));
    }
    // For depth 128 the leaf is Cell(1024) at kGuestBase + 0x25000, beyond kNodes, so a chain this
    // long cannot be combined with pushed list nodes.
    const std::uint32_t leaf = depth * 8;
    world.SetWord(Cell(leaf) + 116, 1);
    world.SetWord(Cell(leaf) + 84, 0);
    world.EmptyList(Cell(leaf) + 120);
    EXPECT_EQ(world.PublishError(), depth == 128 ? "" : "invalid native scene tree for a static walk plan") << depth;
  }
}

TEST(StaticWalkPlansTest, APlanOfAnotherOwnerSurvivesForgettingThisOne) {
  PlanWorld world;
  world.Publish();
  const std::uint32_t leaf = Cell(1) + 120;
  ASSERT_NE(world.plans.Plan(leaf), nullptr);
  // The list is named with an owner that does not hold it, so its plan must stay.
  world.plans.ForgetList(0x12345678, leaf);
  EXPECT_NE(world.plans.Plan(leaf), nullptr);
  world.plans.ForgetOwner(kOwner);
  EXPECT_EQ(world.plans.Plan(leaf), nullptr);
  EXPECT_EQ(world.plans.FindOwner(kOwner), nullptr);
  EXPECT_EQ(world.plans.counters().forgotten_owners, 1u);
}

}  // namespace
}  // namespace qel::native::scene_test

namespace qel::native::scene_test {
namespace {

TEST(StaticWalkPlansTest, ThePlansArePublishedAsTheStaticWalkTable) {
  PlanWorld world;
  const std::uint32_t leaf = Cell(4) + 120;
  world.Push(leaf, 0);
  world.Push(leaf, 1);
  world.Publish();
  const std::shared_ptr<const NativeStaticWalkTable> first = world.plans.PublishedTable();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->lists.size(), 9u);
  EXPECT_EQ(first->members.size(), 2u);
  ASSERT_NE(first->owners.FindByKey(kOwner), nullptr);
  EXPECT_EQ(first->owners.FindByKey(kOwner)->second->size(), 9u);
  const NativeStaticWalkMemberEntry* member = first->members.FindByKey(NodeAt(1));
  ASSERT_NE(member, nullptr);
  // A member's entry is found by its node address and holds the list first and the object second.
  EXPECT_EQ(member->second.values[0], leaf);
  EXPECT_EQ(member->second.values[1], ObjectAt(1));
  const NativePublishedStaticWalkList list = FindPublishedStaticWalkList(*first, leaf);
  EXPECT_TRUE(list.found);
  // The list's members are object addresses, in link order from the front.
  EXPECT_EQ(std::vector<std::uint32_t>(list.members.begin(), list.members.end()),
            (std::vector<std::uint32_t>{ObjectAt(1), ObjectAt(0)}));
  EXPECT_EQ(list.routes.size(), 2u);

  world.Publish();  // nothing changed: the same table
  // Pointer equality shows that an unchanged publication does not make a new table.
  EXPECT_EQ(world.plans.PublishedTable(), first);

  world.Push(leaf, 2);
  world.Publish();
  const std::shared_ptr<const NativeStaticWalkTable> second = world.plans.PublishedTable();
  NativeStaticWorldChangeState state;
  // The first table and its owners are the baseline that the collector compares with the second
  // table.
  state.previous = first;
  state.previous_owners = first->owners;
  CollectNativeStaticWorldChanges(state, second);
  EXPECT_EQ(state.changed_lists, (std::vector<std::uint32_t>{leaf}));
  EXPECT_EQ(state.changed_members, (std::vector<std::uint32_t>{NodeAt(0), NodeAt(1), NodeAt(2)}));  // new serial
  // Object 2 is not listed although its node counts as changed; it had no place in the first
  // table.
  EXPECT_EQ(state.affected_items, (std::vector<std::uint32_t>{ObjectAt(0), ObjectAt(1)}));

  world.plans.ForgetOwner(kOwner);
  // Forgetting the owner empties the published table at once, with no further Publish call.
  const std::shared_ptr<const NativeStaticWalkTable> forgotten = world.plans.PublishedTable();
  EXPECT_TRUE(forgotten->lists.empty());
  EXPECT_TRUE(forgotten->members.empty());
  EXPECT_TRUE(forgotten->owners.empty());
}

}  // namespace
}  // namespace qel::native::scene_test

/*
 * Turns the linked lists of an owner's tree into plans: complete walks that hold each member's
 * object words and source record. Publish gathers the owner's lists when the walk revision
 * differs, then reuses, refreshes or rebuilds the plan of each. TouchList drops a plan so that the
 * next Publish rebuilds it. The lists, their nodes and the table have to change together, and a
 * table change also discards the cached snapshot that PublishedTable hands out.
 */
#include "native_graphics/bridge/scene/native_static_walk_plans.h"

#include <algorithm>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/scene/scene_guest_offset.h"
#include "native_graphics/scene/address_prefilter.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kCellSize = 144;

std::uint32_t Word(GuestPageCache& cache, std::uint32_t record, std::uint32_t offset) {
  return kuv::LoadBE32(cache.Resolve(SceneGuestOffset(record, offset), 4, false));
}
std::uint16_t Half(GuestPageCache& cache, std::uint32_t record, std::uint32_t offset) {
  return kuv::LoadBE16(cache.Resolve(SceneGuestOffset(record, offset), 2, false));
}

// The visit count runs across all roots of an owner, while depth starts again at each root. A
// cycle ends at the depth limit. A cell with content and no first child is a leaf, and its list
// head lies inside it: a leaf at 0x1000 yields list 0x1078.
void CollectCell(GuestPageCache& cache, std::uint32_t cell, std::uint32_t depth, std::uint64_t& visits,
                 std::vector<std::uint32_t>& out) {
  if (cell == 0 || depth > kStaticWalkDepthLimit || ++visits > kStaticWalkNodeLimit) {
    throw std::runtime_error("invalid native scene tree for a static walk plan");
  }
  if (Word(cache, cell, 116) == 0) return;
  if (Word(cache, cell, 84) != 0) {
    for (std::uint32_t child = 0; child < 8; ++child) CollectCell(cache, Word(cache, cell, 84 + child * 4), depth + 1, visits, out);
    return;
  }
  out.push_back(SceneGuestOffset(cell, 120));
}

}  // namespace

// Accepts a list head or the address of a recorded node, which leads to its list. A second touch
// before the rebuild finds no plan, returns false and leaves the revision alone. The recorded
// nodes stay, because the rebuild needs them to clear the old entries.
bool NativeStaticWalkPlans::TouchList(std::uint32_t address) {
  auto entry = lists_.find(address);
  if (entry == lists_.end()) {
    auto node = nodes_.find(address);
    if (node == nodes_.end()) return false;
    entry = lists_.find(node->second);
    if (entry == lists_.end()) return false;
  }
  if (!entry->second.plan) return false;
  entry->second.plan.reset();
  ++counters_.touches;
  revision_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void NativeStaticWalkPlans::TableErase(std::uint32_t list, const std::vector<std::uint32_t>& nodes) {
  table_.lists.Erase(list);
  for (const std::uint32_t node : nodes) {
    const auto held = nodes_.find(node);
    // A node may have passed to another list since it was recorded. If list B was rebuilt with a
    // node of list A, the node map names B, and erasing A must leave B's member record in place.
    // Callers therefore run this before they remove entries from nodes_.
    if (held != nodes_.end() && held->second == list) table_.members.Erase(node);
  }
  published_table_.reset();
}

// Overwrites entries but removes none, so a rebuild has to call TableErase first. A refresh keeps
// the same nodes and can call this alone.
void NativeStaticWalkPlans::TableInsert(const std::shared_ptr<const NativeStaticWalkList>& plan) {
  table_.lists.InsertOrAssign(std::shared_ptr<const NativeStaticWalkList>(plan));
  for (const NativeStaticWalkMember& member : plan->members) {
    table_.members.InsertOrAssign(NativeStaticWalkMemberEntry(member.node, NativeStaticWalkMemberRecordOf(*plan, member)));
  }
  published_table_.reset();
}

std::shared_ptr<const NativeStaticWalkTable> NativeStaticWalkPlans::PublishedTable() {
  // The table is copied once and the copy shared until the next change, so a holder's snapshot
  // does not alter under it. Code that changes table_ must reset published_table_.
  if (!published_table_) published_table_ = std::make_shared<const NativeStaticWalkTable>(table_);
  return published_table_;
}

void NativeStaticWalkPlans::ForgetList(std::uint32_t owner, std::uint32_t list) {
  auto entry = lists_.find(list);
  if (entry == lists_.end()) return;
  // A plan that names another owner means the list was rebuilt for that owner, so the former one
  // must not remove it.
  if (entry->second.plan && entry->second.plan->owner != owner) return;
  TableErase(list, entry->second.recorded_nodes);
  for (const std::uint32_t node : entry->second.recorded_nodes) {
    auto held = nodes_.find(node);
    if (held != nodes_.end() && held->second == list) nodes_.erase(held);
  }
  lists_.erase(entry);
}

void NativeStaticWalkPlans::ForgetOwner(std::uint32_t owner) {
  auto entry = owners_.find(owner);
  if (entry == owners_.end()) return;
  const std::vector<std::uint32_t> lists = entry->second.lists;
  for (const std::uint32_t list : lists) ForgetList(owner, list);
  owners_.erase(owner);
  table_.owners.Erase(owner);
  published_table_.reset();
  ++counters_.forgotten_owners;
  revision_.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<std::uint32_t> NativeStaticWalkPlans::CollectLists(GuestPageCache& cache, std::uint32_t owner) const {
  std::vector<std::uint32_t> lists;
  const std::uint32_t level = Word(cache, owner, 52);
  const std::uint32_t level_end = Word(cache, owner, 56);
  if (level == 0 || level > level_end || level_end - level < 32) {
    throw std::runtime_error("invalid native scene tree levels");
  }
  const std::uint32_t roots = Word(cache, level, 20);
  const std::uint32_t roots_end = Word(cache, level, 24);
  if (roots_end < roots || (roots_end - roots) % kCellSize != 0) {
    throw std::runtime_error("invalid native scene tree roots");
  }
  std::uint64_t visits = 0;
  for (std::uint64_t root = roots; root < roots_end; root += kCellSize) {
    CollectCell(cache, static_cast<std::uint32_t>(root), 0, visits, lists);
  }
  // 0xFFFFFE8C plus 372 is exactly 2^32, so from there on the address would wrap. The owner's own
  // list follows those of the leaves, which means a successful result has at least one entry.
  if (owner >= 0xFFFFFE8Cu) throw std::runtime_error("guest shader reference overflow");
  lists.push_back(owner + 372);
  return lists;
}

void NativeStaticWalkPlans::BringUpToDate(GuestPageCache& cache, std::uint32_t owner, std::uint32_t list,
                                          const NativeSceneSources& sources, std::uint64_t stamp,
                                          AddressPrefilter* prefilter) {
  ListEntry& entry = lists_[list];
  const std::uint32_t first = Word(cache, list, 0);
  const std::uint32_t end_marker = Word(cache, list, 12);
  // Only the head, the end marker and the owner are compared; links further along are not read
  // again, so a change there has to be reported through TouchList. In an empty list the first word
  // equals the end marker.
  if (const auto& plan = entry.plan; plan && plan->owner == owner && plan->end_marker == end_marker &&
                                     first == (plan->members.empty() ? plan->end_marker : plan->members[0].node)) {
    if (plan->source_stamp == stamp) {
      ++counters_.reuses;
      return;
    }
    // Published tables may still hold the old plan, so it is copied before its sources are looked
    // up again. The guest words are kept, no new serial is taken and revision_ stays as it is.
    auto copy = std::make_shared<NativeStaticWalkList>(*plan);
    copy->source_stamp = stamp;
    for (NativeStaticWalkMember& member : copy->members) member.source = sources.Lookup(member.object);
    SummariseNativeStaticWalkList(*copy);
    entry.plan = std::move(copy);
    TableInsert(entry.plan);
    ++counters_.refreshes;
    return;
  }
  auto plan = std::make_shared<NativeStaticWalkList>();
  // The counter itself moves only after the whole walk, so a walk that throws uses up no serial.
  plan->serial = next_serial_ + 1;
  plan->list = list;
  plan->owner = owner;
  plan->source_stamp = stamp;
  plan->end_marker = end_marker;
  // The list is a ring closed by the end marker. A zero link or too many members throws, so a list
  // that never gets back to the marker cannot loop forever.
  for (std::uint32_t node = first; node != end_marker; node = Word(cache, node, 0)) {
    if (node == 0 || plan->members.size() >= kStaticWalkNodeLimit) {
      throw std::runtime_error("invalid native static walk list");
    }
    NativeStaticWalkMember member;
    member.node = node;
    member.object = Word(cache, node, 8);
    member.vtable = Word(cache, member.object, 0);
    member.mode = Word(cache, member.object, 52);
    member.hidden = Half(cache, member.object, 64);
    // The test for zero comes first so that no word is read through a null vtable.
    member.slot4_matches = member.vtable != 0 && Word(cache, member.vtable, 16) == kStaticSlot4Routine;
    member.source = sources.Lookup(member.object);
    plan->members.push_back(std::move(member));
  }
  // Only a complete walk replaces the entry.
  ++next_serial_;
  if (prefilter != nullptr) {
    // The head and the nodes are the addresses TouchList can resolve for this list.
    prefilter->Mark(list);
    for (const NativeStaticWalkMember& member : plan->members) prefilter->Mark(member.node);
  }
  SummariseNativeStaticWalkList(*plan);
  // Must come before the loop below, since it asks nodes_ which member records still belong to
  // this list.
  TableErase(list, entry.recorded_nodes);
  for (const std::uint32_t node : entry.recorded_nodes) {
    auto held = nodes_.find(node);
    if (held != nodes_.end() && held->second == list) nodes_.erase(held);
  }
  entry.recorded_nodes.clear();
  for (const NativeStaticWalkMember& member : plan->members) {
    // The latest build wins: a node recorded for another list now resolves to this one.
    nodes_[member.node] = list;
    entry.recorded_nodes.push_back(member.node);
  }
  entry.plan = std::move(plan);
  TableInsert(entry.plan);
  ++counters_.builds;
  revision_.fetch_add(1, std::memory_order_acq_rel);
}

void NativeStaticWalkPlans::Publish(GuestPageCache& cache, std::uint32_t owner, std::uint64_t walk_revision,
                                    const NativeSceneSources& sources, AddressPrefilter* prefilter) {
  prefilter_ = prefilter;
  // Taken once, so every list brought up to date in this call carries the same stamp.
  const std::uint64_t stamp = sources.change_count();
  OwnerEntry& entry = owners_[owner];
  ++counters_.publications;
  if (!entry.collected || entry.collected_revision != walk_revision) {
    // Collected in full before anything is forgotten: if the tree is invalid, the throw leaves the
    // owner's earlier lists and plans in place.
    std::vector<std::uint32_t> lists = CollectLists(cache, owner);
    for (const std::uint32_t old : std::vector<std::uint32_t>(entry.lists)) {
      // Lists that are still present keep their entries, so their plans can be reused below even
      // though the tree was walked again.
      if (std::find(lists.begin(), lists.end(), old) == lists.end()) ForgetList(owner, old);
    }
    entry.lists = std::move(lists);
    table_.owners.InsertOrAssign(owner, std::make_shared<const std::vector<std::uint32_t>>(entry.lists));
    published_table_.reset();
    entry.collected_revision = walk_revision;
    entry.collected = true;
    ++counters_.collections;
  }
  for (const std::uint32_t list : entry.lists) BringUpToDate(cache, owner, list, sources, stamp, prefilter);
}

// Null for an unknown list and for one touched since its last build.
std::shared_ptr<const NativeStaticWalkList> NativeStaticWalkPlans::Plan(std::uint32_t list) const {
  auto entry = lists_.find(list);
  return entry == lists_.end() ? nullptr : entry->second.plan;
}

// The pointer refers into owners_, so it must not be used after ForgetOwner has removed that
// owner.
const NativeStaticWalkPlans::OwnerEntry* NativeStaticWalkPlans::FindOwner(std::uint32_t owner) const {
  auto entry = owners_.find(owner);
  return entry == owners_.end() ? nullptr : &entry->second;
}

}  // namespace qel::native

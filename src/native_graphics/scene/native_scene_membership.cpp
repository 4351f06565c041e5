/*
 * Keeps an ordered copy of each tracked guest list plus an index from node address to list
 * position, and turns changes into shared immutable snapshots. A change bumps revision_, drops the
 * list's cached snapshot and queues the list; Publish folds the queued lists into one table
 * stamped with that revision. Every member word needs a nodes_ entry whose iterator points at it,
 * so lists_ and nodes_ are edited together. Publish alone leaves stale lists out; PrepareSnapshots
 * must run before it for them to return.
 */
#include "native_graphics/scene/native_scene_membership.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "native_graphics/scene/address_prefilter.h"

namespace qel::native {

void NativeSceneMembership::QueueForPublication(std::uint32_t list) {
  // A pending full rebuild visits every list anyway, so single entries would add nothing.
  if (full_rebuild_) return;
  dirty_lists_.push_back(list);
  // A flood of changes is cheaper as one rebuild in address order.
  if (dirty_lists_.size() > 2 * lists_.size() + 1024) {
    // Repeats count towards the limit: with 100 lists, the 1225th entry drops the queue and
    // requests the rebuild.
    dirty_lists_.clear();
    full_rebuild_ = true;
  }
}

void NativeSceneMembership::MarkListDirty(std::uint32_t list, ListRecord& record) {
  ++revision_;
  // Only the cached reference goes; whoever holds the old snapshot keeps it unchanged.
  record.snapshot.reset();
  QueueForPublication(list);
  // However often a record changes, it enters pending_snapshots_ once until PrepareSnapshots
  // clears the flag.
  if (!record.queued) {
    pending_snapshots_.push_back(list);
    record.queued = true;
  }
}

void NativeSceneMembership::RegisterListLifetime(std::uint32_t list, std::uint32_t tag) {
  // Both checks come before any change. List 0 is refused because ListOf returns 0 for an
  // untracked address.
  if (list == 0 || next_serial_ == std::numeric_limits<std::uint64_t>::max()) {
    throw std::runtime_error("invalid native membership lifetime");
  }
  // An address registered again starts empty and under a new serial, which tells its snapshots
  // from those of the earlier lifetime.
  RemoveList(list);
  ListRecord& record = lists_[list];
  record.serial = next_serial_++;
  record.tag = tag;
  MarkListDirty(list, record);
}

bool NativeSceneMembership::InsertAfter(std::uint32_t after, std::uint32_t node, std::uint32_t object) {
  if (node == 0 || node == after) throw std::runtime_error("invalid native membership insertion");
  // Unlinking first turns the insertion into a move when the node is already tracked. It happens
  // even if `after` proves untracked, so a false result can still have removed the node, or a
  // whole list if the address was a head.
  RemoveNode(node);
  std::uint32_t list = 0;
  std::list<std::uint64_t>::iterator position;
  if (auto head = lists_.find(after); head != lists_.end()) {
    list = after;
    // Inserting B after the head of A, C gives B, A, C; inserting it after node A gives A, B, C.
    position = head->second.members.begin();
  } else if (auto previous = nodes_.find(after); previous != nodes_.end()) {
    list = previous->second.list;
    position = std::next(previous->second.position);
  } else {
    return false;
  }
  ListRecord& record = lists_.at(list);
  const auto inserted = record.members.insert(position, MemberWord(node, object));
  nodes_[node] = NodeRecord{list, inserted};
  MarkListDirty(list, record);
  return true;
}

bool NativeSceneMembership::RemoveNode(std::uint32_t address) {
  if (RemoveList(address)) return true;
  auto node = nodes_.find(address);
  if (node == nodes_.end()) return false;
  const std::uint32_t list = node->second.list;
  ListRecord& record = lists_.at(list);
  // The stored iterator avoids a search, and std::list leaves the iterators of the other nodes
  // valid.
  record.members.erase(node->second.position);
  MarkListDirty(list, record);
  nodes_.erase(node);
  return true;
}

bool NativeSceneMembership::RemoveList(std::uint32_t list) {
  auto record = lists_.find(list);
  if (record == lists_.end()) return false;
  // The cast keeps the low half, which is the node: 0x0000002000000010 yields 0x10.
  for (const std::uint64_t member : record->second.members) nodes_.erase(static_cast<std::uint32_t>(member));
  lists_.erase(record);
  ++revision_;
  // SnapshotList returns null for the erased list, which makes Publish drop its table entry.
  QueueForPublication(list);
  return true;
}

std::shared_ptr<const NativeSceneMembership::Snapshot> NativeSceneMembership::SnapshotList(std::uint32_t list) {
  auto found = lists_.find(list);
  if (found == lists_.end() || found->second.stale) return nullptr;
  ListRecord& record = found->second;
  if (!record.snapshot) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->serial = record.serial;
    snapshot->tag = record.tag;
    snapshot->members.assign(record.members.begin(), record.members.end());
    record.snapshot = std::move(snapshot);
  }
  return record.snapshot;
}

std::uint32_t NativeSceneMembership::ListOf(std::uint32_t address) const {
  if (lists_.contains(address)) return address;
  auto node = nodes_.find(address);
  return node == nodes_.end() ? 0 : node->second.list;
}

bool NativeSceneMembership::MarkStale(std::uint32_t address) {
  const std::uint32_t list = ListOf(address);
  if (list == 0) return false;
  ListRecord& record = lists_.at(list);
  record.stale = true;
  MarkListDirty(list, record);
  return true;
}

bool NativeSceneMembership::IsStale(std::uint32_t list) const {
  auto found = lists_.find(list);
  return found != lists_.end() && found->second.stale;
}

std::size_t NativeSceneMembership::stale_count() const {
  return static_cast<std::size_t>(
      std::count_if(lists_.begin(), lists_.end(), [](const auto& entry) { return entry.second.stale; }));
}

void NativeSceneMembership::RebuildFromGuest(std::uint32_t list, const GuestListWalk& walk) {
  std::vector<std::uint64_t> members;
  try {
    members = walk(list);
  } catch (const std::exception&) {
    return;  // still stale; readers keep using guest memory
  }
  // A walk that names a node twice, node 0 or another tracked list's head
  // is no list the mirror can hold.
  std::vector<std::uint32_t> seen;
  seen.reserve(members.size());
  for (const std::uint64_t member : members) {
    const auto node = static_cast<std::uint32_t>(member);
    if (node == 0 || node == list || lists_.contains(node)) return;
    seen.push_back(node);
  }
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) return;

  ListRecord& record = lists_.at(list);
  // The old index entries must go before the new members are added; otherwise RemoveNode below
  // would erase through iterators that clear() has invalidated.
  for (const std::uint64_t member : record.members) nodes_.erase(static_cast<std::uint32_t>(member));
  record.members.clear();
  for (const std::uint64_t member : members) {
    const auto node = static_cast<std::uint32_t>(member);
    // This cannot remove a whole list, as heads were ruled out above, so `record` stays valid.
    RemoveNode(node);  // the guest moved it here from another tracked list
    const auto inserted = record.members.insert(record.members.end(), member);
    nodes_[node] = NodeRecord{list, inserted};
    if (prefilter_ != nullptr) prefilter_->Mark(node);
  }
  record.stale = false;
  ++rebuilds_;
  MarkListDirty(list, record);
}

void NativeSceneMembership::PrepareSnapshots(const GuestListWalk& walk) {
  // Rebuilding comes first because it queues the rebuilt lists, whose snapshots the loop below
  // then builds. An empty walk skips only the rebuild.
  if (walk) {
    std::vector<std::uint32_t> stale;
    for (const auto& [list, record] : lists_) {
      if (record.stale) stale.push_back(list);
    }
    for (const std::uint32_t list : stale) {
      if (IsStale(list)) RebuildFromGuest(list, walk);
    }
  }
  for (const std::uint32_t list : pending_snapshots_) {
    auto found = lists_.find(list);
    // An entry may name a list removed since, or appear twice after a new registration; the second
    // visit finds the flag cleared.
    if (found == lists_.end() || !found->second.queued) continue;
    SnapshotList(list);
    found->second.queued = false;
  }
  pending_snapshots_.clear();
}

std::shared_ptr<const NativeSceneMembership::Publication> NativeSceneMembership::Publish() {
  if (last_ && last_->revision == revision_) return last_;
  if (full_rebuild_) {
    table_ = SnapshotTable();
    for (const auto& [list, record] : lists_) {
      if (record.stale) continue;
      table_.PushBack({list, SnapshotList(list)});
    }
    full_rebuild_ = false;
  } else {
    // Repeated entries are harmless, since each visit applies the list's current state rather than
    // a recorded change.
    for (const std::uint32_t list : dirty_lists_) {
      if (std::shared_ptr<const Snapshot> snapshot = SnapshotList(list)) {
        table_.InsertOrAssign(list, std::move(snapshot));
      } else {
        table_.Erase(list);
      }
    }
  }
  dirty_lists_.clear();
  auto publication = std::make_shared<Publication>();
  publication->revision = revision_;
  publication->lists = table_;
  last_ = std::move(publication);
  return last_;
}

}  // namespace qel::native

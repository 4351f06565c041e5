#pragma once

// The host's mirror of the guest's intrusive scene lists that the static
// world walk reads: for every tracked list the ordered member words (node
// in the low half, the node's object as read at insertion in the high
// half), for every tracked node its list. Lists enter only through
// registration; the link and unlink overrides keep them current. Once per
// step the frame hooks take an immutable, revision-stamped publication.
//
// Every operation expects the bridge mutex held.
//
// A list whose mirror may have fallen out of step with the guest (a
// failure after the guest's own link ran) is stale: it has no snapshot and
// no publication entry, so readers use guest memory, until
// PrepareSnapshots rebuilds it from the guest list.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "native_graphics/native_shared_vector.h"

namespace qel::native {

class AddressPrefilter;

class NativeSceneMembership final {
 public:
  struct Snapshot {
    std::uint64_t serial = 0;
    std::uint64_t tag = 0;
    std::vector<std::uint64_t> members;
  };
  using SnapshotTable = NativeSharedVector<std::pair<std::uint32_t, std::shared_ptr<const Snapshot>>>;
  struct Publication {
    std::uint64_t revision = 0;
    SnapshotTable lists;
  };
  // The guest's member words of a list in guest order; throws when the
  // guest list cannot be walked.
  using GuestListWalk = std::function<std::vector<std::uint64_t>(std::uint32_t list)>;

  static constexpr std::uint64_t MemberWord(std::uint32_t node, std::uint32_t object) {
    return (std::uint64_t{object} << 32) | node;
  }

  // Nodes a stale list's rebuild adds are marked in `prefilter` (may be
  // null).
  explicit NativeSceneMembership(AddressPrefilter* prefilter = nullptr) : prefilter_(prefilter) {}

  // "invalid native membership lifetime" for list 0 or exhausted serials.
  void RegisterListLifetime(std::uint32_t list, std::uint32_t tag);
  // "invalid native membership insertion" for node 0 or node == after,
  // with nothing changed.
  bool InsertAfter(std::uint32_t after, std::uint32_t node, std::uint32_t object);
  bool RemoveNode(std::uint32_t address);
  bool RemoveList(std::uint32_t list);
  // Empty for an untracked or stale list.
  std::shared_ptr<const Snapshot> SnapshotList(std::uint32_t list);
  // Rebuilds the stale lists through `walk` (a failing walk leaves the list
  // stale), then builds the snapshots of the lists changed since the last
  // call.
  void PrepareSnapshots(const GuestListWalk& walk);
  // The same object while nothing changed.
  std::shared_ptr<const Publication> Publish();

  // The list holding `address` (the list itself for a tracked head), or 0.
  std::uint32_t ListOf(std::uint32_t address) const;
  bool TracksList(std::uint32_t list) const { return lists_.contains(list); }
  bool TracksNode(std::uint32_t node) const { return nodes_.contains(node); }
  bool Tracks(std::uint32_t address) const { return TracksList(address) || TracksNode(address); }
  // Marks the tracked list holding `address` stale; false when untracked.
  bool MarkStale(std::uint32_t address);
  bool IsStale(std::uint32_t list) const;

  std::uint64_t revision() const { return revision_; }
  std::size_t list_count() const { return lists_.size(); }
  std::size_t node_count() const { return nodes_.size(); }
  std::size_t stale_count() const;
  // Stale lists rebuilt from guest memory so far.
  std::uint64_t rebuilds() const { return rebuilds_; }
  // Whether the next publication rebuilds its table in address order.
  bool full_rebuild_pending() const { return full_rebuild_; }

 private:
  struct ListRecord {
    std::uint64_t serial = 0;
    std::uint32_t tag = 0;
    std::list<std::uint64_t> members;
    std::shared_ptr<const Snapshot> snapshot;
    bool queued = false;
    bool stale = false;
  };
  struct NodeRecord {
    std::uint32_t list = 0;
    std::list<std::uint64_t>::iterator position;
  };

  void MarkListDirty(std::uint32_t list, ListRecord& record);
  void QueueForPublication(std::uint32_t list);
  void RebuildFromGuest(std::uint32_t list, const GuestListWalk& walk);

  AddressPrefilter* prefilter_ = nullptr;
  std::map<std::uint32_t, ListRecord> lists_;
  std::map<std::uint32_t, NodeRecord> nodes_;
  std::vector<std::uint32_t> pending_snapshots_;
  std::vector<std::uint32_t> dirty_lists_;
  SnapshotTable table_;
  bool full_rebuild_ = false;
  std::uint64_t next_serial_ = 1;
  std::uint64_t revision_ = 0;
  std::shared_ptr<const Publication> last_;
  std::uint64_t rebuilds_ = 0;
};

}  // namespace qel::native

#pragma once

// Per-owner static walk plans: for each object list the guest's static
// visibility walk visits (the leaf cells' lists of the owner's scene tree,
// then the owner's own list), its member nodes in walk order with the
// object words that stay stable and the object's scene source. A plan is
// walked again only when its list may have changed: a touch by the list
// overrides, a different first node or end marker, or a newer collection
// after the static walk revision moved; a change of the scene sources only
// refreshes the members' source data.
//
// The plans are also kept as the published static-walk table, whose
// versions share what did not change.
//
// Bridge mutex held for everything but `revision`, which readers compare
// without it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "native_graphics/scene/native_scene_sources.h"
#include "native_graphics/scene/native_static_walk_table.h"

namespace qel::native {

class AddressPrefilter;
class GuestPageCache;

inline constexpr std::uint32_t kStaticSlot4Routine = 0x820B2670;
inline constexpr std::uint64_t kStaticWalkNodeLimit = 1048576;
inline constexpr std::uint32_t kStaticWalkDepthLimit = 128;

class NativeStaticWalkPlans final {
 public:
  struct ListEntry {
    std::shared_ptr<const NativeStaticWalkList> plan;
    std::vector<std::uint32_t> recorded_nodes;
  };
  struct OwnerEntry {
    std::uint64_t collected_revision = 0;
    bool collected = false;
    std::vector<std::uint32_t> lists;
  };
  struct Counters {
    std::uint64_t publications = 0;
    std::uint64_t builds = 0;
    std::uint64_t reuses = 0;
    std::uint64_t refreshes = 0;
    std::uint64_t touches = 0;
    std::uint64_t collections = 0;
    std::uint64_t forgotten_owners = 0;
  };

  bool TouchList(std::uint32_t address);
  void ForgetOwner(std::uint32_t owner);
  void ForgetList(std::uint32_t owner, std::uint32_t list);
  // Brings one owner's plans up to date against guest memory. Throws "invalid
  // native scene tree levels", "invalid native scene tree roots", "invalid
  // native scene tree for a static walk plan", "invalid native static walk
  // list", "guest shader reference overflow" and the reader's errors; plans
  // completed before a failure stay stored.
  void Publish(GuestPageCache& cache, std::uint32_t owner, std::uint64_t walk_revision,
               const NativeSceneSources& sources, AddressPrefilter* prefilter);

  std::shared_ptr<const NativeStaticWalkList> Plan(std::uint32_t list) const;
  // The table of the plans as they stand, shared until the next change.
  std::shared_ptr<const NativeStaticWalkTable> PublishedTable();
  const OwnerEntry* FindOwner(std::uint32_t owner) const;
  const Counters& counters() const { return counters_; }
  std::size_t list_count() const { return lists_.size(); }
  std::size_t node_count() const { return nodes_.size(); }
  std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }

 private:
  std::vector<std::uint32_t> CollectLists(GuestPageCache& cache, std::uint32_t owner) const;
  void BringUpToDate(GuestPageCache& cache, std::uint32_t owner, std::uint32_t list, const NativeSceneSources& sources,
                     std::uint64_t stamp, AddressPrefilter* prefilter);

  void TableErase(std::uint32_t list, const std::vector<std::uint32_t>& nodes);
  void TableInsert(const std::shared_ptr<const NativeStaticWalkList>& plan);

  std::map<std::uint32_t, ListEntry> lists_;
  NativeStaticWalkTable table_;
  std::shared_ptr<const NativeStaticWalkTable> published_table_;
  std::map<std::uint32_t, std::uint32_t> nodes_;
  std::map<std::uint32_t, OwnerEntry> owners_;
  std::atomic<std::uint64_t> revision_{0};
  std::uint64_t next_serial_ = 0;
  AddressPrefilter* prefilter_ = nullptr;
  Counters counters_;
};

}  // namespace qel::native

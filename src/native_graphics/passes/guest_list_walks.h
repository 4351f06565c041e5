#pragma once

// Bounded walks of the guest's circular object lists for the full frame:
// the distinct members of a gather list, in guest order, and the census of
// a view's world list. Read through a page cache on the recording thread,
// without the bridge locks: the node bounds keep a list the guest rewrites
// (or a corrupt one) from looping.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace qel::native {

class GuestPageCache;

// A member list at H: first node at H + 0, end marker at H + 12; a node's
// next at + 0, its object at + 8. A world W: first node at W + 44, end
// marker at W + 56. An object's vtable at + 0, a vtable's third entry at + 8.
inline constexpr std::uint32_t kGatherListFirst = 0;
inline constexpr std::uint32_t kGatherListEnd = 12;
inline constexpr std::uint32_t kWorldListFirst = 44;
inline constexpr std::uint32_t kWorldListEnd = 56;
inline constexpr std::uint32_t kListNodeNext = 0;
inline constexpr std::uint32_t kListNodeObject = 8;
inline constexpr std::uint32_t kVtableThirdEntry = 8;
// The models pass's node limit.
inline constexpr std::uint32_t kModelsGatherLimit = 0x20000;
inline constexpr std::uint32_t kWorldListLimit = 4096;
// The bound on the owner's world list of the static world gather and of
// the models pass's gather order.
inline constexpr std::uint32_t kStaticWorldListLimit = 256;
// Slot 2 of a world object's vtable: a container with its member list at
// + 48, or the guest's static-group traversal (members at + 372).
inline constexpr std::uint32_t kStaticGroupContainerSlot = 0x820D4850;
inline constexpr std::uint32_t kStaticWorldTraversalSlot = 0x820B4310;
inline constexpr std::uint32_t kEffectObjectManagerClass = 0x820072D4;  // clEffectObjectManager
inline constexpr std::uint32_t kEffectObjectManagerList = 48;

struct NativeGatherOutput {
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::uint32_t> order;
};

// Appends the objects not gathered yet (object 0 skipped, still counted).
// Throws "native full-frame gather list does not reach its end" for a null
// link or more nodes than `limit`, and the page cache's read failures.
void GatherNativeFullFrameMembers(GuestPageCache& cache, std::uint32_t header, NativeGatherOutput& output,
                                  std::uint32_t limit);

// Hands each world object (0 too) of the world list whose first node is
// the word at `head` and whose end marker the word at head + 12 (an owner's
// + 44 and + 56) to `collect`. Throws "native full-frame gather list does
// not reach its end" for a null node or more nodes than `limit`.
void WalkNativeWorldList(GuestPageCache& cache, std::uint32_t head, const std::function<void(std::uint32_t)>& collect,
                         std::uint32_t limit);

// The static world gather's groups: each once, in gather order, and where
// the first static-world object's groups end.
struct NativeStaticGroupCollector {
  GuestPageCache& cache;
  NativeGatherOutput groups;
  std::optional<std::size_t> world_end;
};
// One world object's step of the gather: a container's groups (+ 48), a
// static world's (+ 372); any other object (and 0) is passed over.
void CollectNativeStaticGroupsOfObject(NativeStaticGroupCollector& collector, std::uint32_t object);

// The first object of the owner's world list whose first word is `klass`,
// or 0. Throws "native world list does not terminate" past 4096 nodes and
// "guest shader reference overflow" for an owner at or above 0xFFFFFFC8 or
// a node at or above 0xFFFFFFF8.
std::uint32_t FindNativeWorldObjectByClass(GuestPageCache& cache, std::uint32_t owner, std::uint32_t klass);

// The effects collected from a clEffectObjectManager's list (manager + 48)
// by `collect`; throws "not a clEffectObjectManager" for another object.
template <typename Result, typename Collect>
Result ReadNativeEffectObjectManager(GuestPageCache& cache, std::uint32_t manager, Collect&& collect);
std::uint32_t ReadNativeWorldListWord(GuestPageCache& cache, std::uint32_t address, std::uint32_t offset);

template <typename Result, typename Collect>
Result ReadNativeEffectObjectManager(GuestPageCache& cache, std::uint32_t manager, Collect&& collect) {
  if (ReadNativeWorldListWord(cache, manager, 0) != kEffectObjectManagerClass) {
    throw std::runtime_error("not a clEffectObjectManager");
  }
  if (manager > 0xFFFFFFFFu - kEffectObjectManagerList) throw std::runtime_error("guest shader reference overflow");
  return collect(manager + kEffectObjectManagerList);
}

// Notes each object of W's world list to the coverage census as one batch
// (a failed walk: one "world_list_unreadable" note and what was walked).
// Never throws.
void CensusNativeWorldList(GuestPageCache& cache, std::uint32_t world) noexcept;

}  // namespace qel::native

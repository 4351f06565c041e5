#pragma once

// Bounded walks of the guest's circular object lists for the full frame:
// the distinct members of a gather list, in guest order, and the census of
// a view's world list. Read through a page cache on the recording thread,
// without the bridge locks: the node bounds keep a list the guest rewrites
// (or a corrupt one) from looping.

#include <cstdint>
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

struct NativeGatherOutput {
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::uint32_t> order;
};

// Appends the objects not gathered yet (object 0 skipped, still counted).
// Throws "native full-frame gather list does not reach its end" for a null
// link or more nodes than `limit`, and the page cache's read failures.
void GatherNativeFullFrameMembers(GuestPageCache& cache, std::uint32_t header, NativeGatherOutput& output,
                                  std::uint32_t limit);

// Notes each object of W's world list to the coverage census as one batch
// (a failed walk: one "world_list_unreadable" note and what was walked).
// Never throws.
void CensusNativeWorldList(GuestPageCache& cache, std::uint32_t world) noexcept;

}  // namespace qel::native

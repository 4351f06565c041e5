/*
 * Walks linked lists in guest memory through a page cache, with each word read checked against the
 * end of the 32-bit address space and each walk bounded by a node count. A walk reads the end
 * marker once from the list's header, then follows next links until a node equals it. The gather
 * functions add objects to a deduplicated, ordered output that can build up over several lists;
 * the class search stops at its first match; the census turns nodes into coverage notes.
 */
#include "native_graphics/passes/guest_list_walks.h"

#include <exception>
#include <stdexcept>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/diagnostics/native_coverage_census.h"

namespace qel::native {
namespace {

[[noreturn]] void Overflow() { throw std::runtime_error("guest shader reference overflow"); }

// Adds in 64 bits so that a sum past the top of guest memory shows instead of wrapping to a low
// address. Address 0xFFFFFFFC with offset 0 ends exactly at 0x100000000 and passes; offset 1
// throws. The word is stored big-endian.
std::uint32_t Word(GuestPageCache& cache, std::uint32_t address, std::uint32_t offset) {
  const std::uint64_t at = std::uint64_t{address} + offset;
  if (at + 4 > 0x100000000ull) Overflow();
  return kuv::LoadBE32(cache.Resolve(static_cast<std::uint32_t>(at), 4, false));
}

constexpr std::uint32_t kStaticContainerGroups = 48;
constexpr std::uint32_t kStaticWorldGroups = 372;

// Checks only that the sum is an address, not that a word fits there: 0xFFFFFFCF + 48 gives
// 0xFFFFFFFF and passes, 0xFFFFFFD0 + 48 throws. Word checks the extent when the result is read.
std::uint32_t At(std::uint32_t address, std::uint32_t offset) {
  if (std::uint64_t{address} + offset > 0xFFFFFFFFu) Overflow();
  return address + offset;
}

[[noreturn]] void Unterminated() { throw std::runtime_error("native full-frame gather list does not reach its end"); }

}  // namespace

void GatherNativeFullFrameMembers(GuestPageCache& cache, std::uint32_t header, NativeGatherOutput& output,
                                  std::uint32_t limit) {
  const std::uint32_t end = Word(cache, header, kGatherListEnd);
  std::uint32_t node = Word(cache, header, kGatherListFirst);
  for (std::uint64_t visited = 0; node != end; ++visited) {
    // Tested before the node is read, so exactly `limit` nodes are accepted: with a limit of 2 the
    // third node throws. Objects appended before the throw stay in the output.
    if (node == 0 || visited >= limit) Unterminated();
    const std::uint32_t object = Word(cache, node, kListNodeObject);
    // The set decides and the vector keeps the order of first appearance. As both belong to the
    // caller's output, an object already gathered from an earlier list is skipped too.
    if (object != 0 && output.seen.insert(object).second) output.order.push_back(object);
    node = Word(cache, node, kListNodeNext);
  }
}

std::uint32_t ReadNativeWorldListWord(GuestPageCache& cache, std::uint32_t address, std::uint32_t offset) {
  return Word(cache, address, offset);
}

void WalkNativeWorldList(GuestPageCache& cache, std::uint32_t head, const std::function<void(std::uint32_t)>& collect,
                         std::uint32_t limit) {
  const std::uint32_t end = Word(cache, head, kGatherListEnd);
  std::uint32_t node = Word(cache, head, kGatherListFirst);
  for (std::uint64_t count = 0; node != end;) {
    if (++count > limit || node == 0) Unterminated();
    collect(Word(cache, node, kListNodeObject));
    // The next link is read only after `collect` returns, so an exception from it ends the walk
    // there.
    node = Word(cache, node, kListNodeNext);
  }
}

void CollectNativeStaticGroupsOfObject(NativeStaticGroupCollector& collector, std::uint32_t object) {
  if (object == 0) return;
  const std::uint32_t vtable = Word(collector.cache, object, 0);
  const std::uint32_t slot = Word(collector.cache, vtable, kVtableThirdEntry);
  if (slot == kStaticGroupContainerSlot) {
    GatherNativeFullFrameMembers(collector.cache, At(object, kStaticContainerGroups), collector.groups,
                                 kModelsGatherLimit);
  } else if (slot == kStaticWorldTraversalSlot) {
    GatherNativeFullFrameMembers(collector.cache, At(object, kStaticWorldGroups), collector.groups,
                                 kModelsGatherLimit);
    // Set once, by the first static world. If a container gave 3 groups and that world adds 2 new
    // ones, this becomes 5; groups gathered later go behind it and do not move it.
    if (!collector.world_end) collector.world_end = collector.groups.order.size();
  }
}

std::uint32_t FindNativeWorldObjectByClass(GuestPageCache& cache, std::uint32_t owner, std::uint32_t klass) {
  // 0xFFFFFFC8 + 56 is 0x100000000, so this is the first owner whose end marker offset would wrap.
  // The node test below does the same for the object word at + 8.
  if (owner >= 0xFFFFFFC8u) Overflow();
  const std::uint32_t end = Word(cache, owner, kWorldListEnd);
  std::uint32_t node = Word(cache, owner, kWorldListFirst);
  for (std::uint32_t count = 0; node != end; node = Word(cache, node, kListNodeNext)) {
    if (++count > kWorldListLimit) throw std::runtime_error("native world list does not terminate");
    if (node >= 0xFFFFFFF8u) Overflow();
    const std::uint32_t object = Word(cache, node, kListNodeObject);
    // The null test comes first so that no class word is read for an empty node. It also keeps 0
    // free to mean that nothing was found.
    if (object != 0 && Word(cache, object, 0) == klass) return object;
  }
  return 0;
}

void CensusNativeWorldList(GuestPageCache& cache, std::uint32_t world) noexcept {
  std::vector<NativeCoverageObservation> batch;
  NativeCoverageTracker& tracker = NativeCoverageTrackerInstance();
  try {
    // The inner try turns a failed walk into one note and lets control go on to the batch, so the
    // objects seen before the failure are still reported.
    try {
      if (world >= 0xFFFFFFC8u) Overflow();
      const std::uint32_t end = Word(cache, world, kWorldListEnd);
      std::uint32_t node = Word(cache, world, kWorldListFirst);
      for (std::uint32_t walked = 0; node != end;) {
        if (++walked > kWorldListLimit) throw std::runtime_error("native world list does not terminate");
        if (node >= 0xFFFFFFF8u) Overflow();
        const std::uint32_t object = Word(cache, node, kListNodeObject);
        const std::uint32_t vtable = object != 0 ? Word(cache, object, 0) : 0;
        if (NativeCoveragePassName(vtable) != nullptr) {
          batch.push_back({NativeCoverageState::Covered, vtable, nullptr, "world_list", 0});
        } else {
          if (vtable >= 0xFFFFFFF8u) Overflow();
          // An object of 0 gives a vtable of 0, and that gives a slot of 0 without a read, so an
          // empty node does not end the walk by itself.
          const std::uint32_t slot = vtable != 0 ? Word(cache, vtable, kVtableThirdEntry) : 0;
          batch.push_back({NativeCoverageState::Uncovered, vtable, nullptr, "world_list_unhandled", slot});
        }
        node = Word(cache, node, kListNodeNext);
      }
    } catch (const std::exception& error) {
      NoteNativeCoverage(tracker, NativeCoverageState::Uncovered, 0, "world_list", "world_list_unreadable", 1,
                         error.what());
    }
    NoteNativeCoverageBatch(tracker, batch);
  } catch (...) {
    // The census is diagnostic: a failed note (out of memory) is dropped.
  }
}

}  // namespace qel::native

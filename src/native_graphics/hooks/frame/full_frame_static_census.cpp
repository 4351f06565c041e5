/*
 * Turns the outcome of a static scene tree walk into a coverage report. Drawn objects count as
 * covered, declined ones are sorted by their class pair and the reason for the decline, and leaves
 * with unlisted map lists get a note and, where the list address fits the world, a walk over the
 * list's members. Guest memory is read through the page cache, and class pairs are kept for the
 * length of one report.
 */
#include "native_graphics/hooks/frame/full_frame_static_census.h"

#include <exception>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/hooks/frame/full_frame_static_routes.h"

namespace qel::native {
namespace {

constexpr NativeCoverageKind kNotReported = 1;
constexpr NativeCoverageKind kEmptySlot4 = 5;

std::uint32_t Word(GuestPageCache& cache, std::uint32_t address, std::uint32_t offset) {
  // Summed in 64 bits because a 32-bit sum would wrap to low memory. Address 0xFFFFFFF8 with
  // offset 4 ends exactly at 0x100000000 and passes; with offset 8 it ends at 0x100000004 and
  // throws.
  if (std::uint64_t{address} + offset + 4 > 0x100000000ull) throw std::runtime_error("guest shader reference overflow");
  return kuv::LoadBE32(cache.Resolve(address + offset, 4, false));
}

// Remembers the class pair of each object, so one met several times is read from guest memory
// once. It must not outlive the report, as the guest may reuse the address for another class.
class ClassCache {
 public:
  explicit ClassCache(GuestPageCache& cache) : cache_(cache) {}
  std::pair<std::uint32_t, std::uint32_t> Of(std::uint32_t object) {
    if (const auto found = pairs_.find(object); found != pairs_.end()) return found->second;
    // If the read throws, nothing is stored, and a later request reads again.
    return pairs_.emplace(object, ReadGuestClassPair(cache_, object)).first->second;
  }

 private:
  GuestPageCache& cache_;
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>, NativeGuestAddressFnv> pairs_;
};

}  // namespace

void WalkNativeStaticMapList(GuestPageCache& cache, std::uint32_t list,
                             const std::function<void(std::uint32_t object)>& visit) {
  // The list holds its first node at offset 0 and its end marker at 12; a node holds the next link
  // at 0 and its object at 8. An empty list has its first node equal to the end and visits
  // nothing.
  const std::uint32_t end = Word(cache, list, 12);
  std::uint32_t node = Word(cache, list, 0);
  std::uint32_t walked = 0;
  while (node != end) {
    // Stops null links and cycles: exactly kNativeStaticMapListLimit nodes are allowed, and one
    // more throws. Objects visited by then have already been passed on.
    if (node == 0 || ++walked > kNativeStaticMapListLimit) {
      throw std::runtime_error("native map object list does not reach its end");
    }
    visit(Word(cache, node, 8));
    node = Word(cache, node, 0);
  }
}

const char* NativeStaticSkipReason(std::uint8_t decline) {
  // The stored byte may hold a value without a case here; the default takes those too.
  switch (static_cast<NativeSceneTreeDecline>(decline)) {
    case NativeSceneTreeDecline::kNoRoute: return "static_unrouted";
    case NativeSceneTreeDecline::kNotStatic: return "static_other_slot4";
    case NativeSceneTreeDecline::kSortedMode: return "static_bucket_route";
    case NativeSceneTreeDecline::kOtherMode: return "static_unknown_mode";
    case NativeSceneTreeDecline::kKindDiffers: return "static_route_mismatch";
    case NativeSceneTreeDecline::kNotFound: return "static_missing_lod";
    case NativeSceneTreeDecline::kUngroupedPart: return "static_undrawable";
    default: return "static_unpublished";
  }
}

NativeStaticCensusReport BuildNativeStaticCensusReport(GuestPageCache& cache, const NativeSceneTree& tree) {
  NativeStaticCensusReport report;
  ClassCache classes(cache);
  const auto classified = [&](std::uint32_t object, const char* reason) {
    const auto [vtable, slot4] = classes.Of(object);
    const NativeCoverageKind kind = ClassifyNativeCoverage(vtable, slot4);
    if (kind == kNotReported) return;
    // An empty slot 4 counts as parity whatever reason was passed in, so the reason shows only for
    // uncovered objects.
    if (kind == kEmptySlot4) {
      report.batch.push_back({NativeCoverageState::Parity, vtable, "", "empty_slot4", slot4});
    } else {
      report.batch.push_back({NativeCoverageState::Uncovered, vtable, "", reason, slot4});
    }
  };
  for (const NativeSceneTree::Selected& drawn : tree.selection) {
    const auto [vtable, slot4] = classes.Of(drawn.source);
    // Drawn objects skip the classification, so they are reported even when their class would
    // otherwise be left out.
    report.batch.push_back({NativeCoverageState::Covered, vtable, "", "static_world", slot4});
  }
  for (const NativeSceneTree::Decline& skipped : tree.declines) {
    classified(skipped.source, NativeStaticSkipReason(skipped.reason));
  }
  for (const NativeSceneTree::UnlistedLeaf& leaf : tree.unlisted_leaves) {
    const std::string detail = fmt::format("world=0x{:08X} list=0x{:08X}", leaf.world, leaf.list);
    // Compared in 64 bits, so a world near the top of memory cannot match by wrapping. A list at
    // another address is noted as missing and is not walked.
    if (std::uint64_t{leaf.world} + kNativeStaticMapListOffset != leaf.list) {
      report.notes.push_back({NativeCoverageState::Uncovered, "static_list", "static_missing_list", 1, detail});
      continue;
    }
    report.notes.push_back(
        {NativeCoverageState::Parity, "static_map_list", "untracked_non_octree_list", 1, detail});
    // Members found before a failure stay in the batch.
    try {
      // Failed class reads of a member end up in the same handler as broken links, so one bad list
      // costs only its remaining members. The parity note above stays, and the list then has two
      // notes.
      WalkNativeStaticMapList(cache, leaf.list, [&](std::uint32_t object) { classified(object, "static_map_list_member"); });
    } catch (const std::exception& error) {
      report.notes.push_back(
          {NativeCoverageState::Uncovered, "static_map_list", "static_map_list_unreadable", 1, error.what()});
    }
  }
  return report;
}

}  // namespace qel::native

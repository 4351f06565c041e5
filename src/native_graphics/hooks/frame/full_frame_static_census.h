#pragma once

// The static world pass's coverage census of one view, from the guest: the
// class pair of each drawn and each skipped object (read once per object
// per report), and the members of the world's map object list (+0x174)
// when the tree build met it untracked. Engine thread, no bridge lock.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "native_graphics/bridge/scene/native_scene_tree_build.h"
#include "native_graphics/diagnostics/native_coverage_census.h"

namespace qel::native {

class GuestPageCache;

inline constexpr std::uint32_t kNativeStaticMapListOffset = 0x174;
inline constexpr std::uint32_t kNativeStaticMapListLimit = 131072;

// Calls `visit(object)` for each node of the guest list at `list` (first
// node at +0, end marker at +12, a node's object at +8 and next node at
// +0). Throws "native map object list does not reach its end" for a null
// node or more than 131072 nodes, "guest shader reference overflow" and
// the reader's errors.
void WalkNativeStaticMapList(GuestPageCache& cache, std::uint32_t list,
                             const std::function<void(std::uint32_t object)>& visit);

// One census text entry; the strings live in the report.
struct NativeStaticCensusEntry {
  NativeCoverageState state = NativeCoverageState::Covered;
  std::uint32_t vtable = 0;
  std::string class_name;
  std::string reason;
  std::uint32_t slot4 = 0;
  bool operator==(const NativeStaticCensusEntry&) const = default;
};

// A single note beside the batch (lists), with its detail text.
struct NativeStaticCensusNote {
  NativeCoverageState state = NativeCoverageState::Covered;
  std::string class_name;
  std::string reason;
  std::uint64_t count = 0;
  std::string detail;
};

struct NativeStaticCensusReport {
  std::vector<NativeStaticCensusEntry> batch;
  std::vector<NativeStaticCensusNote> notes;
};

// The reason of a skipped object by its tree decline.
const char* NativeStaticSkipReason(std::uint8_t decline);

// Steps 1 to 3 of the report: drawn objects, skipped objects, untracked
// lists. Never throws for guest memory: a broken map list becomes its note.
NativeStaticCensusReport BuildNativeStaticCensusReport(GuestPageCache& cache, const NativeSceneTree& tree);

}  // namespace qel::native

#pragma once

// The guest's gather 0x820B4038 (r3 world owner, r4 object list, r5 view)
// walked natively: each object not yet stamped for the view is stamped, its
// bounds centre transformed into view space (left in the view record as the
// guest leaves it), culled by distance, sphere and box, and either queued
// for its static group or handed to the bucket dispatch. The node sequence
// comes from the scene membership or a static walk plan and the bounds from
// the scene sources where they are current; guest memory otherwise.

#include <atomic>
#include <cstdint>

#include "kuv/ppc/ppc_context.h"
#include "native_graphics/hooks/scene/native_visibility_math.h"

namespace qel::native {

class BridgeLockScope;
class GuestPageCache;

inline constexpr std::uint32_t kGuestVisibilityGatherAddress = 0x820B4038;
inline constexpr std::uint32_t kOwnerObjectListOffset = 372;
inline constexpr std::uint32_t kVisibilityStackFrame = 160;

// One view record read once for a whole tree traversal and its leaf
// gathers; re-read when guest code ran in between (the epoch moved).
struct NativeVisibilityViewCache {
  BridgeLockScope* scope = nullptr;
  std::uint32_t view = 0;
  std::uint64_t view_reads = 0;
  NativeVisibilityView record;
  bool valid = false;
  std::uint64_t epoch = 0;
  GuestPageCache* page_cache = nullptr;
};

class GuestReader;
// Reads the view record when the cache holds none or guest code ran since.
void RefreshNativeVisibilityView(NativeVisibilityViewCache& cache, const GuestReader& reader);

struct NativeVisibilityTotals {
  std::atomic<std::uint64_t> candidates{0};
  std::atomic<std::uint64_t> retained{0};
  std::atomic<std::uint64_t> selected{0};
  std::atomic<std::uint64_t> checks{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> membership_lists{0};
  std::atomic<std::uint64_t> membership_nodes{0};
  std::atomic<std::uint64_t> membership_checks{0};
  std::atomic<std::uint64_t> membership_mismatches{0};
  std::atomic<std::uint64_t> source_mismatches{0};
  std::atomic<std::uint64_t> transform_mismatches{0};
  std::atomic<std::uint64_t> classification_mismatches{0};
  std::atomic<std::uint64_t> nan_parity{0};
  std::atomic<std::uint64_t> walk_lists{0};
  std::atomic<std::uint64_t> walk_misses{0};
  std::atomic<std::uint64_t> walk_stale{0};
  std::atomic<std::uint64_t> walk_members{0};
  std::atomic<std::uint64_t> walk_direct_reuses{0};
  std::atomic<std::uint64_t> walk_source_reuses{0};
  std::atomic<std::uint64_t> walk_abandoned{0};
  std::atomic<std::uint64_t> walk_bucket_native{0};
  std::atomic<std::uint64_t> walk_audit_lists{0};
  std::atomic<std::uint64_t> walk_audit_members{0};
  std::atomic<std::uint64_t> walk_audit_classified{0};
  std::atomic<std::uint64_t> walk_audit_membership{0};
  std::atomic<std::uint64_t> walk_audit_routes{0};
  std::atomic<std::uint64_t> walk_audit_sources{0};
  std::atomic<std::uint64_t> walk_drift{0};
  std::atomic<std::uint64_t> walk_audit_mismatch_walks{0};
  std::atomic<std::uint64_t> walks{0};
  std::atomic<std::uint64_t> native_gathers{0};
  std::atomic<std::uint64_t> gather_failures{0};
  // Gathers that read the frame's publication, and the lists and sources
  // they took from it.
  std::atomic<std::uint64_t> published_gathers{0};
  std::atomic<std::uint64_t> published_lists{0};
  std::atomic<std::uint64_t> published_sources{0};
};
NativeVisibilityTotals& VisibilityTotals();
void ResetVisibilityTotalsForTest();

// The native walk on r3, r4 and r5 of `ctx`; throws std::runtime_error
// ("invalid native visibility stack", "native visibility list cycle", ...).
void RunNativeVisibilityGather(PPCContext& ctx, std::uint8_t* base);

// The override; also called directly by the world dispatch and the tree
// traversal. A native walk that fails hands the list to the guest's own
// routine, which skips the objects already stamped for the view.
void VisibilityGatherOverride(PPCContext& ctx, std::uint8_t* base);
bool InstallVisibilityGatherOverride();

// The native walk is chosen: the thread's scene queues collect and the
// visibility path is on.
bool NativeVisibilityGatherOn();

}  // namespace qel::native

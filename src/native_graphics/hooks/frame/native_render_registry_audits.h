#pragma once

// Development diagnostics of the render registry tick: the idle audit
// (what a light tick left unread), the coverage report of the classes the
// registry cannot draw, and the audit of the scene's two lists against the
// records. They publish nothing and leave the registry's counters as they
// were; their own counters are process-wide.

#include <cstdint>
#include <utility>
#include <vector>

#include "native_graphics/bridge/native_render_registry.h"

namespace qel::native {

class GuestPageCache;
class GuestReader;
struct NativeModelBufferSource;

struct NativeRenderAuditCounters {
  std::uint64_t idle_audits = 0;
  std::uint64_t idle_mismatched_audits = 0;
  std::uint64_t idle_total_changed = 0;
  std::uint64_t audit_ticks = 0;
  std::uint64_t audit_mismatched_ticks = 0;
  bool coverage_reported = false;
};
// Touched only by the thread running the tick.
NativeRenderAuditCounters& RenderAuditCounters();

struct NativeRenderListAudit {
  std::uint64_t guest = 0;
  std::uint64_t guest_updates = 0;
  std::uint64_t registry = 0;
  std::uint64_t missing = 0;
  std::uint64_t extra = 0;
  std::uint64_t subscription = 0;
};

// Compare-only reads of every update member and animated object; returns
// the differences found (and logs them).
std::uint64_t RunNativeRenderIdleAudit(NativeRenderRegistry& registry, GuestPageCache& cache,
                                       const GuestReader& reader, const NativeModelBufferSource& buffers,
                                       std::uint32_t scene, std::uint64_t tick);

// (vtable, records) of the classes not in the class table, by vtable.
std::vector<std::pair<std::uint32_t, std::uint32_t>> NativeRenderUnknownClassList(
    const NativeRenderRegistry& registry);

// Hands the unknown classes to the coverage census while `census` is on,
// and one empty list once it was switched off.
void ReportNativeRenderCoverage(const NativeRenderRegistry& registry, GuestPageCache& cache, bool census);

// Walks the list at `anchor` (+0 first node, +12 end node) into `objects`;
// returns the nodes visited.
std::uint64_t WalkNativeRenderList(GuestPageCache& cache, std::uint32_t anchor, NativeRenderRegistrySet& objects,
                                   std::uint64_t limit);

// The scene's render list (+84) and update list (+100) against the
// records; logs when `log_due` or when it mismatched (the first 8 times).
NativeRenderListAudit AuditNativeRenderLists(const NativeRenderRegistry& registry, GuestPageCache& cache,
                                             std::uint32_t scene, bool log_due);

}  // namespace qel::native

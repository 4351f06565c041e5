/*
 * Checks what the registry tick left behind against guest memory and counts the differences
 * without changing any record or entry. The idle audit reads objects again into the registry's
 * scratch entry and compares that with the published one, so it has to run on the tick's thread
 * once the tick's own reads are done. The list audit walks two guest linked lists into sets and
 * compares them with the records in both directions. The coverage report turns the registry's
 * tally of unknown classes into census items. Failed reads of single objects are absorbed, while a
 * broken list throws to the caller.
 */
#include "native_graphics/hooks/frame/native_render_registry_audits.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/diagnostics/native_coverage_census.h"
#include "native_graphics/hooks/frame/guest_render_reads.h"
#include "native_graphics/hooks/frame/native_render_entry_reader.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kRenderListAnchor = 84;
constexpr std::uint32_t kUpdateListAnchor = 100;
// Upper bound on nodes per walk, so a list that loops back on itself ends in an exception instead
// of hanging the tick.
constexpr std::uint64_t kListLimit = 131072;

spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

// What the idle audit finds for one object: 1 when a full tick would
// change its entry.
std::uint64_t AuditObject(NativeRenderRegistry& registry, GuestPageCache& cache, const GuestReader& reader,
                          const NativeModelBufferSource& buffers, std::uint32_t scene, std::uint64_t tick,
                          std::uint32_t object, NativeRenderRecord& record) {
  const NativeRenderEntry* published = registry.FindEntry(object);
  std::uint32_t word = 0;
  try {
    word = CachedU32(cache, object);
  } catch (const std::exception&) {
    // ReadObject withdraws the entry of an object it cannot read, so this is a change only if an
    // entry is published.
    return published != nullptr ? 1 : 0;
  }
  // A record not yet classified, or one whose class word has moved on, would be classified again
  // by a full tick; it counts without reading further.
  if (record.class_vtable == 0 || word != record.class_vtable) return 1;
  // ReadObject builds no entry for objects of another scene, of an unknown class or of a skipped
  // class, so there is nothing to compare.
  if (record.owner != scene || record.class_info == nullptr || NativeGuestClassSkipped(*record.class_info)) return 0;
  try {
    bool ok = true;
    // The result lands in registry.scratch_entry, overwriting what the last read left there; `ok`
    // is not looked at because the audit schedules no retries.
    ReadNativeRenderEntry(registry, cache, tick, object, record, reader, buffers, ok);
  } catch (const std::exception&) {
    return published != nullptr ? 1 : 0;
  }
  if (published == nullptr) return 1;
  // Compares by value, so an entry rebuilt with equal contents counts as unchanged.
  return *published == registry.scratch_entry ? 0 : 1;
}

}  // namespace

NativeRenderAuditCounters& RenderAuditCounters() {
  static NativeRenderAuditCounters counters;
  return counters;
}

std::uint64_t RunNativeRenderIdleAudit(NativeRenderRegistry& registry, GuestPageCache& cache,
                                       const GuestReader& reader, const NativeModelBufferSource& buffers,
                                       std::uint32_t scene, std::uint64_t tick) {
  // The entry reader is the one the tick uses and may count into these statistics, so they are
  // copied here and put back after the loop.
  const NativeRenderRegistryStats saved = registry.stats;
  std::vector<std::uint32_t> objects(registry.update_members.begin(), registry.update_members.end());
  objects.insert(objects.end(), registry.animated.begin(), registry.animated.end());
  // An object can be both subscribed and animated; sorting and removing duplicates makes it count
  // once.
  std::sort(objects.begin(), objects.end());
  objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
  std::uint64_t changed = 0;
  for (const std::uint32_t object : objects) {
    const auto found = registry.records.find(object);
    if (found == registry.records.end()) continue;
    changed += AuditObject(registry, cache, reader, buffers, scene, tick, object, found->second);
  }
  registry.stats = saved;

  NativeRenderAuditCounters& counters = RenderAuditCounters();
  ++counters.idle_audits;
  if (changed > 0) ++counters.idle_mismatched_audits;
  counters.idle_total_changed += changed;
  spdlog::logger* core = CoreLogger();
  if (core == nullptr) return changed;
  if (changed > 0) {
    const std::uint64_t mismatched = counters.idle_mismatched_audits;
    // Warns for mismatches 1 to 16, then at powers of two: 32, 64, 128 and so on.
    if (mismatched < 17 || std::has_single_bit(mismatched)) {
      core->warn(
          "Native render registry idle audit mismatch: tick={} changed_entries={} audited={} mismatched={} "
          "total_changed={}",
          tick, changed, counters.idle_audits, mismatched, counters.idle_total_changed);
    }
  } else if (counters.idle_audits < 5 || counters.idle_audits % 1000 == 0) {
    // Audits without a difference are reported for counts 1 to 4 and then at each multiple of
    // 1000.
    core->info("Native render registry idle audit: audited={} mismatched={} total_changed={}", counters.idle_audits,
               counters.idle_mismatched_audits, counters.idle_total_changed);
  }
  return changed;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> NativeRenderUnknownClassList(
    const NativeRenderRegistry& registry) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> list(registry.unknown_classes.begin(),
                                                            registry.unknown_classes.end());
  // Orders the pairs by vtable, so the report does not depend on the map's iteration order.
  std::sort(list.begin(), list.end());
  return list;
}

void ReportNativeRenderCoverage(const NativeRenderRegistry& registry, GuestPageCache& cache, bool census) {
  NativeRenderAuditCounters& counters = RenderAuditCounters();
  if (!census) {
    // The flag remembers that a list was handed over; the empty list replaces it once, and later
    // calls with the census off do nothing.
    if (counters.coverage_reported) {
      NoteNativeCoverageItems(NativeCoverageTrackerInstance(), "registry", {});
      counters.coverage_reported = false;
    }
    return;
  }
  std::vector<NativeCoverageItem> items;
  for (const auto& [vtable, count] : NativeRenderUnknownClassList(registry)) {
    // The slot word sits 16 bytes in, and 0xFFFFFFF0 + 16 would wrap to address 0, so such a
    // vtable is refused before the addition.
    if (vtable >= 0xFFFFFFF0u) throw std::runtime_error("guest shader reference overflow");
    std::uint32_t slot = 0;
    try {
      slot = CachedU32(cache, vtable + 16);
    } catch (const std::exception&) {
      // An unreadable slot is classified as 0 rather than ending the report for the other classes.
      slot = 0;
    }
    const NativeCoverageKind kind = ClassifyNativeCoverage(vtable, slot);
    // Kinds other than 0 and 5 yield no item; 5 is reported as parity and 0 as uncovered.
    if (kind != 0 && kind != 5) continue;
    NativeCoverageItem& item = items.emplace_back();
    item.state = kind == 5 ? NativeCoverageState::Parity : NativeCoverageState::Uncovered;
    item.vtable = vtable;
    item.reason = kind == 5 ? "empty_slot4" : "registry_unknown_class";
    item.detail = fmt::format("slot=0x{:08X}", slot);
    item.count = count;
  }
  NoteNativeCoverageItems(NativeCoverageTrackerInstance(), "registry", std::move(items));
  counters.coverage_reported = true;
}

std::uint64_t WalkNativeRenderList(GuestPageCache& cache, std::uint32_t anchor, NativeRenderRegistrySet& objects,
                                   std::uint64_t limit) {
  // The end node is read once, before the walk; an empty list has its first node equal to it and
  // returns 0.
  const std::uint32_t end = CachedU32(cache, GuestAddressAt(anchor, 12));
  std::uint32_t node = CachedU32(cache, anchor);
  std::uint64_t visited = 0;
  while (node != end) {
    // A null link or the visit over `limit` means the chain is broken. Objects inserted up to then
    // stay in the set.
    if (node == 0 || ++visited > limit) throw std::runtime_error("native render list does not reach its end");
    objects.insert(CachedU32(cache, GuestAddressAt(node, 8)));
    // The link to the next node is the node's first word; the object pointer is at +8.
    node = CachedU32(cache, node);
  }
  return visited;
}

NativeRenderListAudit AuditNativeRenderLists(const NativeRenderRegistry& registry, GuestPageCache& cache,
                                             std::uint32_t scene, bool log_due) {
  NativeRenderListAudit audit;
  NativeRenderRegistrySet on_list;
  NativeRenderRegistrySet on_updates;
  // The count is of nodes, so it exceeds the set's size when an object is listed twice.
  audit.guest = WalkNativeRenderList(cache, GuestAddressAt(scene, kRenderListAnchor), on_list, kListLimit);
  audit.guest_updates = WalkNativeRenderList(cache, GuestAddressAt(scene, kUpdateListAnchor), on_updates, kListLimit);
  for (const std::uint32_t object : on_list) {
    if (!registry.records.contains(object)) ++audit.missing;
  }
  for (const auto& [object, record] : registry.records) {
    // An unclassified record has no owner read yet, so it is kept here and checked for presence,
    // but left out of the subscription check below.
    if (record.class_vtable != 0 && record.owner != scene) continue;
    ++audit.registry;
    if (!on_list.contains(object)) ++audit.extra;
    if (record.class_vtable != 0 && record.subscribed != on_updates.contains(object)) ++audit.subscription;
  }
  NativeRenderAuditCounters& counters = RenderAuditCounters();
  ++counters.audit_ticks;
  const bool mismatched = audit.missing != 0 || audit.extra != 0 || audit.subscription != 0;
  if (mismatched) ++counters.audit_mismatched_ticks;
  // Logs when the statistics line is due, or for mismatched ticks 1 to 8.
  if (log_due || (mismatched && counters.audit_mismatched_ticks < 9)) {
    if (spdlog::logger* core = CoreLogger()) {
      core->info(
          "Native render registry audit: ticks={} mismatched_ticks={} guest={} guest_updates={} registry={} "
          "missing={} extra={} subscription={}",
          counters.audit_ticks, counters.audit_mismatched_ticks, audit.guest, audit.guest_updates, audit.registry,
          audit.missing, audit.extra, audit.subscription);
    }
  }
  return audit;
}

}  // namespace qel::native

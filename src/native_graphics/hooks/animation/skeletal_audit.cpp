/*
 * Captures and compares guest memory so that two runs of one call can be checked against each
 * other, and keeps the totals. Gathering, restoring and comparing all walk the same region list,
 * and the byte vectors carry no layout of their own, so the list must not change between those
 * steps. Results go into one process-wide statistics object, whose counts are atomic and whose two
 * sets are guarded by a mutex. Reporting claims a time window atomically before it logs.
 */
#include "native_graphics/hooks/animation/skeletal_audit.h"

#include <array>
#include <memory>

#include <spdlog/spdlog.h>

#include "kuv/byte_order.h"
#include "kuv/logging.h"
#include "kuv/ppc/ppc_context.h"
#include "kuv/thread/thread_slot.h"
#include "native_graphics/hooks/animation/skeletal_thread_state.h"

namespace qel::native {
namespace {

// Exponent bits all set with a non-zero fraction: 0x7FC00000 qualifies, while infinity,
// 0x7F800000, does not.
bool IsNaNWord(std::uint32_t w) { return (w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu) != 0; }

}  // namespace

std::int64_t AuditNowNs() { return SkeletalNowNs(); }

SkeletalAuditStats& AuditStats() {
  static SkeletalAuditStats stats;
  return stats;
}

AuditScratch& ThisThreadAuditScratch(AuditKind kind) {
  // A thread slot: MinGW frees a thread_local's storage before its destructor.
  static kuv::thread::ThreadSlot<std::array<std::unique_ptr<AuditScratch>, 3>> slot;
  std::array<std::unique_ptr<AuditScratch>, 3>& sets = slot.Get();
  // The kind's value is the array index, so a new AuditKind needs a larger array in the slot.
  std::unique_ptr<AuditScratch>& set = sets[static_cast<std::size_t>(kind)];
  if (!set) set = std::make_unique<AuditScratch>();
  return *set;
}

void GatherAuditBytes(const std::uint8_t* base, const std::vector<AuditRegion>& regions,
                      std::vector<std::uint8_t>& bytes) {
  // Clearing keeps the capacity, so a reused scratch vector need not allocate again for the same
  // amount of data.
  bytes.clear();
  for (const AuditRegion& region : regions) {
    for (std::uint32_t i = 0; i < region.size; ++i) {
      bytes.push_back(*PPCHostAddress(const_cast<std::uint8_t*>(base), region.address + i));
    }
  }
}

void RestoreAuditBytes(std::uint8_t* base, const std::vector<AuditRegion>& regions,
                       const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  for (const AuditRegion& region : regions) {
    for (std::uint32_t i = 0; i < region.size && at < bytes.size(); ++i) {
      *PPCHostAddress(base, region.address + i) = bytes[at++];
    }
  }
}

std::uint64_t CompareAuditWords(const std::vector<AuditRegion>& regions, const std::vector<std::uint8_t>& native,
                                const std::vector<std::uint8_t>& guest, const AuditMismatch& mismatch) {
  std::uint64_t mismatches = 0;
  std::size_t at = 0;
  for (const AuditRegion& region : regions) {
    // Stops at the first region not wholly present in both captures; that region and those after
    // it are neither compared nor counted.
    if (at + region.size > native.size() || at + region.size > guest.size()) break;
    if (region.size % 4 != 0) {
      for (std::uint32_t i = 0; i < region.size; ++i) {
        if (native[at + i] == guest[at + i]) continue;
        ++mismatches;
        mismatch(region, i, native[at + i], guest[at + i]);
      }
    } else {
      for (std::uint32_t i = 0; i < region.size; i += 4) {
        const std::uint32_t n = kuv::LoadBE32(native.data() + at + i);
        const std::uint32_t g = kuv::LoadBE32(guest.data() + at + i);
        // Words compare by bits, so +0 and -0 differ, while NaNs with different payloads do not.
        if (n == g || (IsNaNWord(n) && IsNaNWord(g))) continue;
        ++mismatches;
        mismatch(region, i, n, g);
      }
    }
    at += region.size;
  }
  return mismatches;
}

bool TakeAuditMismatchLine(SkeletalAuditStats& stats) {
  // fetch_add returns the old value, so the callers that see 0 to 199 may log. The counter keeps
  // rising afterwards.
  return stats.mismatch_lines.fetch_add(1, std::memory_order_relaxed) < 200;
}

void NoteAuditDistinct(AuditDistinctSet set, std::uint32_t value) {
  SkeletalAuditStats& stats = AuditStats();
  std::lock_guard lock(stats.sets_mutex);
  (set == AuditDistinctSet::kObjects ? stats.distinct_objects : stats.distinct_roots).insert(value);
}

void MaybeReportAudit() { MaybeReportAudit(AuditStats(), SkeletalNowNs()); }

void MaybeReportAudit(SkeletalAuditStats& s, std::int64_t now_ns) {
  const std::int64_t now_s = now_ns / 1000000000;
  std::int64_t last = s.last_report_s.load(std::memory_order_acquire);
  // Zero means no window has been started. The first call only stores the time, so the first line
  // comes about ten seconds later at the earliest.
  if (last == 0) {
    s.last_report_s.compare_exchange_strong(last, now_s, std::memory_order_acq_rel);
    return;
  }
  if (now_s - last < 10) return;
  // Of several threads that read the same last value, one wins the exchange and the others leave.
  // The window is used up even if the logger is absent or its level is off.
  if (!s.last_report_s.compare_exchange_strong(last, now_s, std::memory_order_acq_rel)) return;
  std::size_t objects = 0;
  std::size_t roots = 0;
  {
    // The lock covers only the two size reads, so formatting and logging do not hold up
    // NoteAuditDistinct.
    std::lock_guard lock(s.sets_mutex);
    objects = s.distinct_objects.size();
    roots = s.distinct_roots.size();
  }
  spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"));
  if (core == nullptr || !core->should_log(spdlog::level::info)) return;
  core->info(
      "Native skeletal audit: eval calls={} records={} bytes={} mismatched_calls={} mismatched_words={} skipped={} "
      "propagate calls={} nodes={} bytes={} mismatched_calls={} mismatched_words={} skipped={} distinct_objects={} "
      "distinct_roots={} matrix calls={} mismatched_calls={} (cumulative)",
      s.eval_calls.load(), s.eval_records.load(), s.eval_bytes.load(), s.eval_mismatched_calls.load(),
      s.eval_mismatched_words.load(), s.eval_skipped.load(), s.propagate_calls.load(), s.propagate_nodes.load(),
      s.propagate_bytes.load(), s.propagate_mismatched_calls.load(), s.propagate_mismatched_words.load(),
      s.propagate_skipped.load(), objects, roots, s.matrix_calls.load(), s.matrix_mismatched_calls.load());
}

}  // namespace qel::native

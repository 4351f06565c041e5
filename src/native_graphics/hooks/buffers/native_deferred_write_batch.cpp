/*
 * Takes the pending batch of guest writes and invalidates the tracked buffers whose bytes it may
 * have changed. The batch is drained, audited, then applied through an abstract set of
 * registrations, and the outcome feeds the counters and logs in the services. Applying uses the
 * widest description the batch carries: everything, else a page set, else a list of ranges. Once
 * drained, the batch is no longer pending, so a failure while applying it falls back to
 * invalidating everything.
 */
#include "native_graphics/hooks/buffers/native_deferred_write_batch.h"

#include <algorithm>
#include <exception>
#include <optional>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/hooks/buffers/native_buffer_update.h"
#include "native_graphics/hooks/buffers/native_model_buffers.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kLoggedRepairs = 10;

bool PowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Whether the page set shows any page of the extent written; an extent
// reaching past the set cannot be shown unwritten.
bool PagesWritten(const PhysicalPageBits& pages, const NativeBatchRegistrations::Extent& extent, bool& beyond) {
  // Pages are 4 KiB: 0x20 bytes at 0x1FF0 end at 0x200F and so cover pages 1 and 2. The sums are
  // 64-bit, so an extent near the top of the address range cannot wrap. The size must not be 0;
  // the caller skips such extents.
  const std::uint64_t first = std::uint64_t{extent.address} >> 12;
  const std::uint64_t last = (std::uint64_t{extent.address} + extent.size - 1) >> 12;
  // Testing the last page first also keeps each index in the loop below inside the set.
  if (last >= pages.size()) {
    beyond = true;
    return true;
  }
  for (std::uint64_t page = first; page <= last; ++page) {
    if (pages[static_cast<std::size_t>(page)]) return true;
  }
  return false;
}

void InvalidateCounted(NativeBatchRegistrations& registrations, std::uint32_t key, NativeBatchApplication& result) {
  if (registrations.Invalidate(key)) {
    ++result.affected;
  } else {
    ++result.missing;
  }
}

void ApplyCases(const PhysicalWriteBatch& batch, NativeBatchRegistrations& registrations,
                NativeBatchApplication& result) {
  if (batch.all_dirty) {
    // All() returns a list of its own, so invalidating does not disturb the walk. Registrations
    // without a physical address are included here, unlike in the page case.
    for (const auto& extent : registrations.All()) InvalidateCounted(registrations, extent.key, result);
    return;
  }
  if (batch.page_bits) {
    for (const auto& extent : registrations.All()) {
      if (!extent.physical || extent.size == 0) continue;
      bool beyond = false;
      if (!PagesWritten(*batch.page_bits, extent, beyond)) continue;
      if (beyond) ++result.beyond_pages;
      InvalidateCounted(registrations, extent.key, result);
    }
    return;
  }
  // Keys from all ranges are merged before anything is invalidated. A buffer touched by two ranges
  // thus moves its revision once and counts once in affected.
  std::vector<std::uint32_t> keys;
  for (const PhysicalRange& range : batch.dirty_ranges) {
    if (range.length != 0) registrations.Touching(range, keys);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const std::uint32_t key : keys) InvalidateCounted(registrations, key, result);
}

}  // namespace

NativeBatchApplication ApplyTakenWriteBatch(const PhysicalWriteBatch& batch, NativeBatchRegistrations& registrations) {
  NativeBatchApplication result;
  try {
    ApplyCases(batch, registrations, result);
    return result;
  } catch (const std::exception&) {
    // Part of the batch may be unapplied, and it is taken already: whatever
    // it may have written is treated as written.
  }
  // Counting starts afresh, since the second pass visits every registration again: if 3 of 5 were
  // done before the failure, affected ends as 5, not 8. Only beyond_pages is carried over, so that
  // the log still shows it.
  NativeBatchApplication everything;
  everything.everything = true;
  everything.beyond_pages = result.beyond_pages;
  for (const auto& extent : registrations.All()) InvalidateCounted(registrations, extent.key, everything);
  return everything;
}

std::vector<NativeBatchRegistrations::Extent> NativeTrackedBatchRegistrations::All() {
  std::vector<Extent> all;
  all.reserve(buffers_.buffers().size());
  for (const auto& [key, buffer] : buffers_.buffers()) {
    // Address 0 can be a real physical address, so the flag, not the address, tells whether there
    // is one.
    all.push_back(Extent{key, buffer.physical.has_value(), buffer.physical.value_or(0), buffer.size});
  }
  return all;
}

void NativeTrackedBatchRegistrations::Touching(const PhysicalRange& range, std::vector<std::uint32_t>& keys) {
  buffers_.VisitOverlapping(range.start, range.length,
                            [&](std::uint32_t key, const NativeTrackedModelBuffer&) { keys.push_back(key); });
}

bool NativeTrackedBatchRegistrations::Invalidate(std::uint32_t key) {
  if (!buffers_.Invalidate(key)) return false;
  PruneNativeBufferMeshes(key);
  return true;
}

bool ApplyDeferredWriteBatchLocked(NativeModelBufferServices& services, const char* when) {
  std::optional<PhysicalWriteBatch> batch = DrainNativeWriteBatch(*services.writes);
  if (!batch) return false;
  // The audit sees the buffers as they were before this batch invalidates any.
  AuditGeneratedWrites(services.audit, *batch, services.buffers);
  NativeTrackedBatchRegistrations registrations(*services.buffers);
  const NativeBatchApplication applied = ApplyTakenWriteBatch(*batch, registrations);
  const std::uint64_t number = ++services.batches;
  if (batch->all_dirty) ++services.all_batches;
  const auto log = kuv::GetLogger("core");
  // Plain range batches are logged only among the first eight, page batches each time, and later
  // all-dirty ones when their own count is 16, 32 and so on.
  if (number <= 8 || batch->page_bits || (batch->all_dirty && PowerOfTwo(services.all_batches))) {
    log->info("Native buffer write batch: ranges={}, all={}, affected={}, all_batches={}, pages={} ({})",
              batch->dirty_ranges.size(), batch->all_dirty, applied.affected, services.all_batches,
              batch->page_bits ? batch->page_bits->count() : 0, when);
  }
  if (applied.missing != 0 || applied.beyond_pages != 0 || applied.everything) {
    const std::uint64_t repairs = ++services.repaired_batches;
    if (repairs <= kLoggedRepairs || PowerOfTwo(repairs)) {
      log->warn("Native buffer write batch repaired: missing={}, beyond_pages={}, everything={}, repaired={}",
                applied.missing, applied.beyond_pages, applied.everything, repairs);
    }
  }
  return true;
}

}  // namespace qel::native

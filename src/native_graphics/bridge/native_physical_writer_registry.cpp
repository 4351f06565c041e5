/*
 * Turns a guest address range into a range of the physical window, notifies the write
 * subscriptions it may touch, and folds it into the batch collected since the last drain. A
 * rejected report leaves no trace; an accepted one without a contiguous range makes the whole
 * batch dirty. Record, Drain and Written share the batch and the hub under the hub's mutex, while
 * Notify and MarkDirty rely on Record holding it. A drained batch is separate from the registry,
 * so AuditGeneratedWrites reads it without that lock and keeps its running totals in the caller's
 * state.
 */
#include "native_graphics/bridge/native_physical_writer_registry.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "kuv/memory/memory.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/global_critical_region.h"
#include "native_graphics/bridge/native_tracked_model_buffers.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Lies far above the window's end, so it cannot collide with the start of a real range.
constexpr std::uint32_t kOutsideWindow = 0xFFFFFFFF;
constexpr std::uint32_t kPhysicalHeapBases[] = {0xA0000000, 0xC0000000, 0xE0000000};

// The sum is 64-bit so that it cannot wrap: start 0x1FFFF000 with length 0x1000 ends exactly at
// 0x20000000 and is inside, one byte more is not. A zero length passes, so callers that need bytes
// test for it themselves.
bool Inside(std::uint32_t start, std::uint32_t length) {
  return start != kOutsideWindow && std::uint64_t{start} + length <= kPhysicalWindowBytes;
}

// Equal file names may sit at different addresses in different translation units, so the text is
// compared once the pointers differ. A null file matches only another null file.
bool SameSite(const PhysicalWriterSite& a, const PhysicalWriterSite& b) {
  if (a.line != b.line || a.provider != b.provider || a.caller != b.caller) return false;
  if (!a.file || !b.file) return a.file == b.file;
  return a.file == b.file || std::strcmp(a.file, b.file) == 0;
}

// Clearing the lowest set bit leaves zero only for a single bit: 8 & 7 is 0, but 12 & 11 is 8.
// Zero needs its own test.
bool PowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Null until a kernel state exists; ResolvePhysicalWrite then rejects the report.
const kuv::memory::Memory* RuntimeMemory() {
  const kuv::system::KernelState* kernel = kuv::system::kernel_state();
  return kernel ? kernel->memory() : nullptr;
}

}  // namespace

PhysicalWriterRegistry::PhysicalWriterRegistry() { batch_.dirty_ranges.reserve(kMaxDirtyRanges); }

void PhysicalWriterRegistry::Subscribe(std::uint32_t key, std::uint32_t start, std::uint32_t length) {
  hub_.Subscribe(key, GuestPhysicalRange{start, length, true});
}

// An unknown key also gives 0, so the result does not tell a missing subscription from one not yet
// written.
std::uint64_t PhysicalWriterRegistry::NotificationCount(std::uint32_t key) {
  std::lock_guard lock(hub_.mutex);
  const auto found = hub_.registry.subscriptions.find(key);
  return found == hub_.registry.subscriptions.end() ? 0 : found->second.write_count;
}

void PhysicalWriterRegistry::Notify(std::uint32_t start, std::uint32_t length, bool inside, bool generated,
                                    const PhysicalWriterSite& site) {
  const auto notify = [&](std::uint32_t key, NativeWriteSubscription& subscription) {
    // A failed count degrades the hub, and from then on Record notifies for each write, whatever
    // the page counts say.
    if (!CountSubscriptionWrite(subscription)) hub_.degraded = true;
    ++(generated ? batch_.generated_owner_hits : batch_.provider_owner_hits);
    // The owner hit above is counted in any case; the inventory takes only writes inside the
    // window whose site names a file and line or a provider.
    if (!inside || !((site.file && site.line) || site.provider)) return;
    for (PhysicalWriterSiteEntry& entry : batch_.sites) {
      // The generation is part of the key, so a subscription made anew under the same owner key
      // gets its own entry instead of adding to the old one's calls.
      if (entry.owner_key == key && entry.lifetime == subscription.generation && SameSite(entry.site, site)) {
        ++entry.calls;
        return;
      }
    }
    // A full inventory still counts calls for the entries it has; only new combinations are
    // omitted. The start and length stored here stay those of the entry's first write.
    if (batch_.sites.size() < kMaxWriterSites) {
      batch_.sites.push_back({site, key, subscription.generation, 1, start, length});
    } else {
      ++batch_.omitted_hits;
    }
  };
  NotifyWriteSubscriptions(hub_.registry, start, length, notify);
}

// Needs a range inside the window and a length of at least 1, because the last page comes from the
// last byte: 0x20 bytes at 0x1FF0 end at 0x200F and touch pages 1 and 2.
void PhysicalWriterRegistry::MarkDirty(std::uint32_t start, std::uint32_t length) {
  if (batch_.all_dirty) return;
  const std::uint32_t first_page = start / 4096;
  const std::uint32_t last_page = (start + length - 1) / 4096;
  // Once the batch keeps pages, its range list no longer grows, so the page bits are the complete
  // record and the ranges only a part of it.
  if (live_bits_) {
    for (std::uint32_t page = first_page; page <= last_page; ++page) live_bits_->set(page);
    return;
  }
  std::uint64_t new_start = start;
  std::uint64_t new_end = std::uint64_t{start} + length;
  auto& ranges = batch_.dirty_ranges;
  // Writers mostly repeat or continue the newest range: extend the last one.
  if (!ranges.empty() && new_start >= ranges.back().start &&
      new_start <= std::uint64_t{ranges.back().start} + ranges.back().length) {
    // The ranges are sorted, so the last one can grow without meeting another. After {0x1000,
    // 0x40}, 0x40 bytes at 0x1040 give {0x1000, 0x80}; a repeated write inside the range leaves
    // its length alone because of the max.
    PhysicalRange& last = ranges.back();
    last.length = static_cast<std::uint32_t>(std::max<std::uint64_t>(new_end, std::uint64_t{last.start} + last.length) -
                                             last.start);
    return;
  }
  // The ranges are sorted and separated by gaps, so everything before this one ends below the new
  // start. Equality counts, which makes ranges that merely touch merge too.
  auto first = std::find_if(ranges.begin(), ranges.end(),
                            [&](const PhysicalRange& range) { return std::uint64_t{range.start} + range.length >= new_start; });
  auto last = first;
  // Absorbs each range the growing one reaches. With ranges of 0x10 bytes at 0x100, 0x200 and
  // 0x300, a write of 0xF0 bytes at 0x110 joins the first two into {0x100, 0x110} and stops before
  // the third.
  while (last != ranges.end() && last->start <= new_end) {
    new_start = std::min<std::uint64_t>(new_start, last->start);
    new_end = std::max<std::uint64_t>(new_end, std::uint64_t{last->start} + last->length);
    ++last;
  }
  const PhysicalRange merged{static_cast<std::uint32_t>(new_start), static_cast<std::uint32_t>(new_end - new_start)};
  if (last != first) {
    *first = merged;
    ranges.erase(first + 1, last);
    return;
  }
  if (ranges.size() < kMaxDirtyRanges) {
    // Inserting before the first range that reaches the new start keeps the order that the search
    // and the merge depend on.
    ranges.insert(first, merged);
    return;
  }
  // Past 256 ranges the batch keeps pages instead.
  try {
    // One bit for each of the 131072 pages takes 16 KiB. The members are assigned only after the
    // bits are filled, so a failed allocation leaves no half-built set and falls back to marking
    // everything dirty.
    auto bits = std::make_shared<PhysicalPageBits>();
    for (const PhysicalRange& range : ranges) {
      for (std::uint32_t page = range.start / 4096; page <= (range.start + range.length - 1) / 4096; ++page) {
        bits->set(page);
      }
    }
    for (std::uint32_t page = first_page; page <= last_page; ++page) bits->set(page);
    // Both pointers share one bitset, so later writes through the live pointer show up in the
    // batch without a copy.
    live_bits_ = bits;
    batch_.page_bits = bits;
  } catch (const std::bad_alloc&) {
    batch_.all_dirty = true;
  }
}

void PhysicalWriterRegistry::Record(std::uint32_t physical_start, std::uint32_t length, bool generated,
                                    const PhysicalWriterSite& site) {
  std::lock_guard lock(hub_.mutex);
  const bool inside = Inside(physical_start, length);
  // A range outside the window must skip the page loop below, since its start would index past the
  // page counts. Inside it, without page counts and without degradation, nobody is notified.
  bool notify = !inside || hub_.degraded;
  if (!notify && hub_.page_counts) {
    for (std::uint32_t page = physical_start / 4096; page <= (physical_start + length - 1) / 4096; ++page) {
      if (hub_.page_counts[page] != 0) {
        notify = true;
        break;
      }
    }
  }
  // A write that went through the notification is a page hit, whatever
  // number of subscriptions it reached.
  const bool hit = notify;
  // Runs before the batch's unknown flag is updated, so a count that fails on this very write
  // already marks the batch.
  if (notify) Notify(physical_start, length, inside, generated, site);
  if (generated) {
    ++batch_.generated_calls;
    // Keeps the first 32 writes of the batch, not the latest; the audit takes the rest as omitted.
    if (batch_.write_samples.size() < kMaxWriteSamples) batch_.write_samples.push_back({physical_start, length});
    batch_.unknown = batch_.unknown || hub_.degraded;
    if (hit) {
      ++batch_.generated_page_hits;
      if (batch_.hit_samples.size() < kMaxWriteSamples) batch_.hit_samples.push_back({physical_start, length});
    }
  } else {
    ++batch_.provider_calls;
  }
  if (!inside) {
    batch_.all_dirty = true;
  } else {
    MarkDirty(physical_start, length);
  }
  written_ = true;
}

PhysicalWriteBatch PhysicalWriterRegistry::Drain() {
  std::lock_guard lock(hub_.mutex);
  // Everything is taken and reset under one lock, so a concurrent write lands in either this batch
  // or the next, not in both or neither.
  PhysicalWriteBatch drained = std::move(batch_);
  drained.all_dirty = drained.all_dirty || hub_.batch_all;
  drained.exceptional_closes = hub_.exceptional_closes;
  hub_.batch_all = false;
  hub_.batch_pending = false;
  hub_.exceptional_closes = 0;
  // Moving leaves the plain counters and flags at their old values, so a fresh batch is assigned.
  // That also replaces the reserved range storage, which is reserved again below.
  batch_ = PhysicalWriteBatch{};
  batch_.dirty_ranges.reserve(kMaxDirtyRanges);
  // Without this, later writes would go on setting bits in the batch already handed over.
  live_bits_.reset();
  written_ = false;
  return drained;
}

bool PhysicalWriterRegistry::Written() {
  std::lock_guard lock(hub_.mutex);
  return written_ || hub_.batch_pending;
}

// The two calls lock separately. A write between them joins the drained batch; one that comes
// after a negative answer waits for the next call.
std::optional<PhysicalWriteBatch> DrainNativeWriteBatch(PhysicalWriterRegistry& registry) {
  if (!registry.Written()) return std::nullopt;
  return registry.Drain();
}

PhysicalWriterRegistry& NativePhysicalWriterRegistry() {
  static PhysicalWriterRegistry registry;
  return registry;
}

ResolvedPhysicalWrite ResolvePhysicalWrite(const kuv::memory::Memory* memory, const std::uint8_t* memory_base,
                                           std::uint32_t address, std::uint32_t length) {
  ResolvedPhysicalWrite resolved;
  // The option itself first: the start-up sets it by name, so the gate
  // table is rarely asked.
  const bool gate = NativeGateEnabled(NativeGate::kShaderBridge);
  // The base pointer must belong to this memory, and addresses below 0xA0000000, the lowest of the
  // physical heap bases, are refused.
  if (!gate || !memory || memory->virtual_membase() != memory_base || address <= 0x9FFFFFFF || length == 0) {
    return resolved;
  }
  const kuv::memory::BaseHeap* heap = memory->LookupHeap(address);
  if (!heap || heap->kind() != kuv::memory::HeapKind::kPhysical) return resolved;
  // Set before the range checks: a write that fails one of them is still reported, only without a
  // usable range.
  resolved.accepted = true;
  const std::uint64_t end = std::uint64_t{address} + length;
  // An end of exactly 4 GiB is allowed, as the last byte is then 0xFFFFFFFF and still fits 32
  // bits.
  if (end > 0x100000000ull) return resolved;
  const auto last = static_cast<std::uint32_t>(end - 1);
  if (!heap->Contains(last)) return resolved;
  // One physical heap maps linearly, so with the last byte in the same heap
  // the physical bytes are consecutive.
  const std::uint64_t physical = std::uint64_t{heap->physical_base()} + (address - heap->heap_base());
  if (physical + length > kPhysicalWindowBytes) return resolved;
  resolved.contiguous = true;
  resolved.range = {static_cast<std::uint32_t>(physical), length};
  return resolved;
}

PhysicalWriterRegistry* ResolvePhysicalWriteRange(const std::uint8_t* memory_base, std::uint32_t address,
                                                  std::uint32_t length, GuestPhysicalRange* range) {
  // Cleared first, so a caller finds no stale range when the registry comes back without a
  // contiguous one.
  if (range) range->present = false;
  const ResolvedPhysicalWrite resolved = ResolvePhysicalWrite(RuntimeMemory(), memory_base, address, length);
  if (!resolved.accepted) return nullptr;
  if (range && resolved.contiguous) *range = {resolved.range.start, resolved.range.length, true};
  return &NativePhysicalWriterRegistry();
}

void NotePhysicalGuestWriteOn(kuv::memory::Memory* memory, PhysicalWriterRegistry& registry,
                              const std::uint8_t* memory_base, std::uint32_t address, std::uint32_t length,
                              bool completed_provider, bool generated, const PhysicalWriterSite& site) {
  const ResolvedPhysicalWrite resolved = ResolvePhysicalWrite(memory, memory_base, address, length);
  if (!resolved.accepted) return;
  const PhysicalRange range = resolved.contiguous ? resolved.range : PhysicalRange{kOutsideWindow, 1};
  static constexpr PhysicalWriterSite kNoSite{};
  // Without the audit option, a site with a provider address is blanked. The write and its owner
  // hits still count; only the site inventory is skipped.
  const bool drop_site = site.provider && !FLAGS_qel_native_retirement_audit_storage_();
  registry.Record(range.start, range.length, generated, drop_site ? kNoSite : site);
  // Record has released the hub's mutex by now, so the memory callbacks do not run under it.
  if (resolved.contiguous && completed_provider && FLAGS_qel_native_mesh_watch_audit_storage_()) {
    TriggerCompletedProviderExtent(*memory, range.start, range.length);
  }
}

void NotePhysicalGuestWrite(const std::uint8_t* memory_base, std::uint32_t address, std::uint32_t length,
                            bool completed_provider, bool generated, const PhysicalWriterSite& site) {
  NotePhysicalGuestWriteOn(const_cast<kuv::memory::Memory*>(RuntimeMemory()), NativePhysicalWriterRegistry(),
                           memory_base, address, length, completed_provider, generated, site);
}

void TriggerCompletedProviderExtent(kuv::memory::Memory& memory, std::uint32_t physical_start, std::uint32_t length) {
  if (length == 0) return;
  if (!Inside(physical_start, length)) throw std::runtime_error("invalid completed physical provider extent");
  auto global = kuv::thread::global_critical_region::Acquire();
  const std::uint64_t end = std::uint64_t{physical_start} + length;
  // The same physical bytes can be visible through several heaps at different guest addresses, so
  // each heap is handled by itself.
  for (const std::uint32_t base : kPhysicalHeapBases) {
    const kuv::memory::BaseHeap* heap = memory.LookupHeap(base);
    if (!heap) continue;
    const std::uint64_t heap_start = heap->physical_base();
    const std::uint64_t heap_end = heap_start + heap->heap_size();
    // Clips the write to the heap. If a heap at 0xE0000000 starts at physical 0x1000, a write of
    // 0x2000 bytes at 0 triggers 0x1000 bytes at 0xE0000000.
    const std::uint64_t from = std::max<std::uint64_t>(physical_start, heap_start);
    const std::uint64_t to = std::min(end, heap_end);
    if (from >= to) continue;
    // The outer hold spans the whole loop, while this nested one is handed to the call; the region
    // must therefore allow the same thread to enter twice.
    auto hold = kuv::thread::global_critical_region::Acquire();
    memory.TriggerPhysicalMemoryCallbacks(hold, static_cast<std::uint32_t>(base + (from - heap_start)),
                                          static_cast<std::uint32_t>(to - from), true, true, true);
  }
}

namespace {

constexpr std::uint64_t kLoggedOverlaps = 16;

// Tracked buffers overlapped by the batch's hit samples inside the window,
// the first 16 of the run logged.
std::uint64_t SampleOwnerOverlaps(PhysicalWriteAuditState& state, const PhysicalWriteBatch& batch,
                                  NativeWriteSubscriptions& tracked) {
  std::uint64_t overlaps = 0;
  for (const PhysicalRange& sample : batch.hit_samples) {
    // Hit samples may hold writes outside the window, whose placeholder start matches no buffer.
    if (!Inside(sample.start, sample.length) || sample.length == 0) continue;
    const auto count = [&](std::uint32_t key, const NativeTrackedModelBuffer& buffer) {
      // Counted before the log limit is tested, so the total stays right once logging stops. A
      // sample over two buffers counts twice.
      ++overlaps;
      if (state.logged_overlaps >= kLoggedOverlaps) return;
      ++state.logged_overlaps;
      kuv::GetLogger("core")->info(
          "Native generated write overlap: physical={:#x}, bytes={}, owner={:#x}, generation={}, kind={} (sampled; "
          "owner at drain, not writer PC)",
          sample.start, sample.length, key, buffer.generation, buffer.index() ? "index" : "vertex");
    };
    tracked.VisitOverlapping(sample.start, sample.length, count);
  }
  return overlaps;
}

}  // namespace

void AuditGeneratedWrites(PhysicalWriteAuditState& state, const PhysicalWriteBatch& batch,
                          NativeWriteSubscriptions* tracked) {
  const auto log = kuv::GetLogger("core");
  for (const PhysicalWriterSiteEntry& entry : batch.sites) {
    log->info(
        "Native geometry writer site: file={}, line={}, provider={:#x}, caller={:#x}, owner={:#x}, lifetime={}, "
        "calls={}, first_physical={:#x}, first_bytes={} (owner at notification; caller is pre-call LR; observed "
        "workload only)",
        entry.site.file ? entry.site.file : "", entry.site.line, entry.site.provider, entry.site.caller,
        entry.owner_key, entry.lifetime, entry.calls, entry.first_physical, entry.first_bytes);
  }
  if (batch.omitted_hits) {
    log->warn("Native geometry writer inventory incomplete: omitted_hits={} (64 site/owner/lifetime keys per batch)",
              batch.omitted_hits);
  }
  // Comes after the site lines, which are logged regardless. A batch with only provider calls that
  // hit no owner gets no number.
  if (batch.generated_calls == 0 && batch.provider_owner_hits == 0) return;
  state.total_generated_hits += batch.generated_owner_hits;
  state.total_provider_hits += batch.provider_owner_hits;
  const bool hits = batch.generated_owner_hits || batch.provider_owner_hits;
  if (hits) ++state.batches_with_hits;
  const std::uint64_t number = ++state.batches;
  const std::uint64_t overlaps = tracked ? SampleOwnerOverlaps(state, batch, *tracked) : 0;
  // Logs batches 1 to 8, then 16, 32 and so on, so a long run adds few lines.
  if (number < 9 || PowerOfTwo(number)) {
    const std::uint64_t samples = batch.write_samples.size();
    log->info(
        "Native generated write audit: batch={}, generated_calls={}, provider_calls={}, samples={}, omitted={}, "
        "sample_owner_overlaps={}, all={}, pages={} (bounded samples; no completeness claim)",
        number, batch.generated_calls, batch.provider_calls, samples, batch.generated_calls - samples, overlaps,
        batch.all_dirty, batch.page_bits ? batch.page_bits->count() : 0);
    log->info(
        "Native subscribed write audit: batch={}, generated_page_hits={}, retained={}, omitted={}, unknown={} (page "
        "subscriptions at notification; exact owners queried at drain)",
        number, batch.generated_page_hits, batch.hit_samples.size(),
        batch.generated_page_hits - batch.hit_samples.size(), batch.unknown);
  }
  // Batches with hits are logged more often: the first 16 of them, then when either counter is a
  // power of two. The 17th such batch is skipped if it is batch 100; the 32nd is logged. The
  // totals include skipped batches.
  const bool versions = hits ? (state.batches_with_hits <= 16 || number < 9 || PowerOfTwo(state.batches_with_hits) ||
                                PowerOfTwo(number))
                             : (number < 9 || PowerOfTwo(number));
  if (versions) {
    log->info(
        "Native exact write versions: batch={}, generated_owner_hits={}, provider_owner_hits={}, "
        "total_generated_hits={}, total_provider_hits={} (unsampled overlap counts at notification, not writer PCs)",
        number, batch.generated_owner_hits, batch.provider_owner_hits, state.total_generated_hits,
        state.total_provider_hits);
  }
}

}  // namespace qel::native

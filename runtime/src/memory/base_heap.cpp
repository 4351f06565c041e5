/*
 * Manages the pages of one guest heap through a page table that keeps two words per page: a qword
 * of state and protection bits, and a region word that names the allocation the page belongs to.
 * Calls that change pages turn an address and size into a page span, take the lock, and let span
 * helpers update the host mapping and the table together. Reserving touches only the table and the
 * physical page map; committing also opens the host memory. Pages must be reserved before they are
 * committed, and are decommitted before they are unreserved. QueryRangeAccess reads without the
 * lock, so store order matters.
 */
#include "kuv/memory/base_heap.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "host_space.h"
#include "physical_pages.h"

namespace kuv::memory {
namespace {

// An entry keeps four bits for a protection, so NormalizeProtect must refuse larger values before
// they can spill into neighbouring bits.
constexpr std::uint32_t kProtectMask = 0xF;
constexpr std::uint64_t kEntryProtectBits = std::uint64_t{kProtectMask} << kPageEntryProtectShift;
constexpr std::uint32_t kAllocationTypeMask = kMemoryAllocationReserve | kMemoryAllocationCommit;

// Write access implies read, since HostAccess has no write-only mode and QueryRangeAccess treats a
// page without the read bit as inaccessible.
std::optional<std::uint32_t> NormalizeProtect(std::uint32_t protect) {
  if (protect & ~kProtectMask) return std::nullopt;
  if (protect & kMemoryProtectWrite) protect |= kMemoryProtectRead;
  return protect;
}

// Write is tested first because a normalized writable protection carries the read bit too. With
// neither bit set the host pages stay inaccessible, even when committed.
detail::HostAccess AccessOf(std::uint32_t protect) {
  if (protect & kMemoryProtectWrite) return detail::HostAccess::kReadWrite;
  if (protect & kMemoryProtectRead) return detail::HostAccess::kRead;
  return detail::HostAccess::kNone;
}

// Accepts reserve, commit or both; zero and foreign bits are refused.
bool ValidAllocationType(std::uint32_t allocation_type) {
  return allocation_type != 0 && (allocation_type & ~kAllocationTypeMask) == 0;
}

// Both helpers need a power of two as alignment. With 0x1000, AlignUp turns 0x12345 into 0x13000
// and AlignDown gives 0x12000.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
std::uint64_t AlignDown(std::uint64_t value, std::uint64_t alignment) { return value & ~(alignment - 1); }

std::uint32_t EntryProtect(std::uint64_t qword) {
  return static_cast<std::uint32_t>(qword >> kPageEntryProtectShift) & kProtectMask;
}

// A heap's epochs: its generation in the high bits, its changes below.
constexpr unsigned kEpochGenerationShift = 40;

// The first heap starts at 1 << 40 and the next at 2 << 40, so the epochs of two heaps stay apart
// until one of them has made 2^40 changes.
std::uint64_t NextHeapGeneration() {
  static std::atomic<std::uint64_t> generation{0};
  return (generation.fetch_add(1, std::memory_order_relaxed) + 1) << kEpochGenerationShift;
}

}  // namespace

// The shift stands for the page size only if that size is a power of two: 0x1000 gives 12. Heaps
// over the same physical pages share the mutex of those pages, because each of them reads and
// writes the same in_use map; a heap without physical pages locks its own.
BaseHeap::BaseHeap(const HeapLayout& layout, detail::HostSpace& host, detail::PhysicalPages* physical_pages)
    : layout_(layout),
      page_size_shift_(static_cast<std::uint32_t>(std::countr_zero(layout.page_size))),
      host_(host),
      physical_pages_(physical_pages),
      mutex_(physical_pages ? &physical_pages->mutex : &own_mutex_),
      page_table_(layout.size >> page_size_shift_),
      mapping_epoch_(NextHeapGeneration()) {}

// Returns the pages touched by the byte range, or nothing if it is empty or leaves the heap. With
// 0x1000 pages, offset 0x1800 and size 0x1000 end at 0x2800, which gives first page 1 and a count
// of 2.
std::optional<BaseHeap::PageSpan> BaseHeap::PagesCovering(std::uint32_t address, std::uint64_t size) const {
  if (size == 0 || !Contains(address)) return std::nullopt;
  const std::uint64_t offset = address - layout_.base;
  // The sum is made in 64 bits, so a large size cannot wrap around and pass the check against the
  // heap's end.
  const std::uint64_t end = offset + size;
  if (end > layout_.size) return std::nullopt;
  const std::uint64_t first = offset >> page_size_shift_;
  const std::uint64_t last_end = (end + layout_.page_size - 1) >> page_size_shift_;
  return PageSpan{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last_end - first)};
}

// Widened before the shift, so that the offset can go beyond 32 bits.
std::uint64_t BaseHeap::HostOffsetOfPage(std::uint32_t page) const {
  return std::uint64_t{layout_.base} + layout_.host_address_offset + (std::uint64_t{page} << page_size_shift_);
}

// Readers outside the heap lock see whole words, never a half-written entry.
std::uint64_t BaseHeap::LoadQword(std::uint32_t page) const {
  // atomic_ref is built on a non-const word here, hence the cast; nothing is written through it.
  return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(page_table_[page].qword))
      .load(std::memory_order_acquire);
}

std::uint64_t BaseHeap::LoadRegion(std::uint32_t page) const {
  return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(page_table_[page].region))
      .load(std::memory_order_acquire);
}

// The single place where entries change, which lets the epoch count each page written: committing
// three pages raises it by three. Callers hold the lock.
void BaseHeap::StoreEntry(std::uint32_t page, std::uint64_t qword, std::uint64_t region) {
  // The region goes first and the qword is released after it, so a reader that acquires the new
  // qword also sees the region stored with it.
  std::atomic_ref<std::uint64_t>(page_table_[page].region).store(region, std::memory_order_relaxed);
  std::atomic_ref<std::uint64_t>(page_table_[page].qword).store(qword, std::memory_order_release);
  // Under the heap's lock: no other writer.
  mapping_epoch_.store(mapping_epoch_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// A page is free when this table has not reserved it and, for a physical heap, when no physical
// page under it is marked in use. The second test catches memory taken through another heap that
// shares the map.
bool BaseHeap::PagesFree(PageSpan span) const {
  for (std::uint32_t page = span.first; page < span.first + span.count; ++page) {
    if (LoadQword(page) & kPageEntryReserved) return false;
  }
  if (!physical_pages_) return true;
  const std::uint64_t start = (layout_.physical_base + (std::uint64_t{span.first} << page_size_shift_)) >>
                              detail::kPhysicalPageShift;
  const std::uint64_t count = (std::uint64_t{span.count} << page_size_shift_) >> detail::kPhysicalPageShift;
  const auto begin = physical_pages_->in_use.begin() + static_cast<std::ptrdiff_t>(start);
  return std::none_of(begin, begin + static_cast<std::ptrdiff_t>(count), [](std::uint8_t used) { return used; });
}

// The region word is not compared, so a span may cross from one allocation into its neighbour and
// still pass.
bool BaseHeap::PagesReserved(PageSpan span) const {
  for (std::uint32_t page = span.first; page < span.first + span.count; ++page) {
    if (!(LoadQword(page) & kPageEntryReserved)) return false;
  }
  return true;
}

// The map is counted in physical pages, not heap pages, so start and count are converted through
// bytes. Heaps without physical memory have nothing to mark.
void BaseHeap::SetPhysicalInUse(PageSpan span, bool in_use) {
  if (!physical_pages_) return;
  const std::uint64_t start = (layout_.physical_base + (std::uint64_t{span.first} << page_size_shift_)) >>
                              detail::kPhysicalPageShift;
  const std::uint64_t count = (std::uint64_t{span.count} << page_size_shift_) >> detail::kPhysicalPageShift;
  const auto begin = physical_pages_->in_use.begin() + static_cast<std::ptrdiff_t>(start);
  std::fill(begin, begin + static_cast<std::ptrdiff_t>(count), in_use ? 1 : 0);
}

// Expects a free span and a normalized protection; checking both is the caller's part. The host is
// not called, as the pages stay inaccessible until Commit.
void BaseHeap::Reserve(PageSpan span, std::uint32_t protect) {
  // Each page carries the whole allocation: first page in the low half, count in the high half.
  // Pages 5 to 7 store 0x300000005, from which Release and QueryRegionInfo recover the span.
  const std::uint64_t region = span.first | (std::uint64_t{span.count} << 32);
  const std::uint64_t qword = kPageEntryReserved | (std::uint64_t{protect} << kPageEntryAllocationProtectShift);
  for (std::uint32_t page = span.first; page < span.first + span.count; ++page) StoreEntry(page, qword, region);
  SetPhysicalInUse(span, true);
}

// Clears only the bookkeeping, so committed pages have to go through DecommitCommitted first.
void BaseHeap::Unreserve(PageSpan span) {
  for (std::uint32_t page = span.first; page < span.first + span.count; ++page) StoreEntry(page, 0, 0);
  SetPhysicalInUse(span, false);
}

bool BaseHeap::Commit(PageSpan span, std::uint32_t protect) {
  // The host first: the table never claims access the host does not give.
  if (!host_.Commit(HostOffsetOfPage(span.first), std::uint64_t{span.count} << page_size_shift_,
                    AccessOf(protect))) {
    return false;
  }
  for (std::uint32_t page = span.first; page < span.first + span.count; ++page) {
    // Only the current protection is replaced. The reserved bit, the allocation protection and the
    // region survive, and pages that were already committed simply take the new protection.
    const std::uint64_t qword = (LoadQword(page) & ~kEntryProtectBits) | kPageEntryCommitted |
                                (std::uint64_t{protect} << kPageEntryProtectShift);
    StoreEntry(page, qword, LoadRegion(page));
  }
  return true;
}

// Handles a span with gaps by decommitting each run of committed pages in one host call. If the
// host refuses a run, the earlier runs stay decommitted and the later ones are left untouched.
bool BaseHeap::DecommitCommitted(PageSpan span) {
  std::uint32_t page = span.first;
  const std::uint32_t end = span.first + span.count;
  while (page < end) {
    if (!(LoadQword(page) & kPageEntryCommitted)) {
      ++page;
      continue;
    }
    std::uint32_t run_end = page + 1;
    while (run_end < end && (LoadQword(run_end) & kPageEntryCommitted)) ++run_end;
    // The table first, so that lock-free readers stop trusting the pages
    // before the host takes them away.
    for (std::uint32_t p = page; p < run_end; ++p) {
      StoreEntry(p, LoadQword(p) & ~(kPageEntryCommitted | kEntryProtectBits), LoadRegion(p));
    }
    if (!host_.Decommit(HostOffsetOfPage(page), std::uint64_t{run_end - page} << page_size_shift_)) return false;
    page = run_end;
  }
  return true;
}

std::optional<std::uint32_t> BaseHeap::Alloc(std::uint32_t size, std::uint32_t alignment,
                                             std::uint32_t allocation_type, std::uint32_t protect, bool top_down) {
  // The upper bound is inclusive, so size - 1 is added; a heap that ends at the top of the 32-bit
  // space would otherwise wrap to 0.
  return AllocRange(layout_.base, layout_.base + (layout_.size - 1), size, alignment, allocation_type, protect,
                    top_down);
}

// Finds a free span between the two inclusive addresses, reserves it and commits it if asked.
// Returns its address, or nothing when the arguments are bad, no gap fits or the host refuses the
// commit.
std::optional<std::uint32_t> BaseHeap::AllocRange(std::uint32_t low_address, std::uint32_t high_address,
                                                  std::uint32_t size, std::uint32_t alignment,
                                                  std::uint32_t allocation_type, std::uint32_t protect,
                                                  bool top_down) {
  const auto normalized = NormalizeProtect(protect);
  if (!normalized || size == 0 || !ValidAllocationType(allocation_type)) return std::nullopt;
  if (alignment != 0 && !std::has_single_bit(alignment)) return std::nullopt;
  // An alignment of 0, or one below the page size, becomes the page size, so candidates start on a
  // page boundary.
  const std::uint64_t align = std::max<std::uint64_t>(alignment, layout_.page_size);
  const std::uint64_t heap_begin = layout_.base;
  const std::uint64_t low = std::max<std::uint64_t>(low_address, heap_begin);
  // Widened before adding 1, so that 0xFFFFFFFF as high address gives an exclusive end of
  // 0x100000000 instead of 0.
  const std::uint64_t high_end = std::min<std::uint64_t>(std::uint64_t{high_address} + 1, heap_begin + layout_.size);
  const std::uint64_t bytes = AlignUp(size, layout_.page_size);
  // This check also keeps high_end - bytes from going below low in the top-down search.
  if (low >= high_end || high_end - low < bytes) return std::nullopt;
  const auto span_at = [&](std::uint64_t address) {
    return PageSpan{static_cast<std::uint32_t>((address - heap_begin) >> page_size_shift_),
                    static_cast<std::uint32_t>(bytes >> page_size_shift_)};
  };

  const std::lock_guard lock(*mutex_);
  std::optional<std::uint64_t> found;
  // A candidate that holds a used page is skipped past that page, so each
  // search step moves by at least one page.
  if (top_down) {
    std::uint64_t candidate = AlignDown(high_end - bytes, align);
    while (!found && candidate >= low) {
      const PageSpan span = span_at(candidate);
      // Scans upward for the lowest used page, since the next candidate must end at or below it.
      // For two 0x1000 pages below 0x50000 with 0x4F000 used, the search tries 0x4E000 and then
      // 0x4D000.
      std::uint32_t used = span.first;
      while (used < span.first + span.count && PagesFree({used, 1})) ++used;
      if (used == span.first + span.count) {
        found = candidate;
        break;
      }
      const std::uint64_t used_address = heap_begin + (std::uint64_t{used} << page_size_shift_);
      // Ends the search when too little room is left above low, and keeps the subtraction below
      // from wrapping.
      if (used_address - low < bytes) break;
      candidate = AlignDown(used_address - bytes, align);
    }
  } else {
    std::uint64_t candidate = AlignUp(low, align);
    while (!found && candidate + bytes <= high_end) {
      const PageSpan span = span_at(candidate);
      // Scans downward for the highest used page, leaving used one past it. For three 0x1000 pages
      // from 0x40000 with 0x41000 used, the next candidate is 0x42000, or 0x50000 under 0x10000
      // alignment.
      std::uint32_t used = span.first + span.count;
      while (used > span.first && PagesFree({used - 1, 1})) --used;
      if (used == span.first) {
        found = candidate;
        break;
      }
      candidate = AlignUp(heap_begin + (std::uint64_t{used} << page_size_shift_), align);
    }
  }
  if (!found) return std::nullopt;

  const PageSpan span = span_at(*found);
  Reserve(span, *normalized);
  // A failed commit gives the reservation back, so the caller is not left with pages it has no
  // address for.
  if ((allocation_type & kMemoryAllocationCommit) && !Commit(span, *normalized)) {
    Unreserve(span);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*found);
}

// Works on the exact pages given: with the reserve bit they must be free, without it they must be
// reserved already.
bool BaseHeap::AllocFixed(std::uint32_t base_address, std::uint32_t size, std::uint32_t allocation_type,
                          std::uint32_t protect) {
  const auto normalized = NormalizeProtect(protect);
  if (!normalized || !ValidAllocationType(allocation_type) || size == 0) return false;
  const std::uint32_t page_start = base_address & ~(layout_.page_size - 1);
  // The bytes between the page start and the address are added to the size, so the last page is
  // not lost. Address 0x10FFF with size 2 covers two 0x1000 pages.
  const auto span = PagesCovering(page_start, std::uint64_t{size} + (base_address - page_start));
  if (!span) return false;

  const std::lock_guard lock(*mutex_);
  const bool reserve = allocation_type & kMemoryAllocationReserve;
  if (reserve) {
    if (!PagesFree(*span)) return false;
    Reserve(*span, *normalized);
  } else if (!PagesReserved(*span)) {
    return false;
  }
  if ((allocation_type & kMemoryAllocationCommit) && !Commit(*span, *normalized)) {
    // Only a reservation made by this call is undone; an older one stays with its owner.
    if (reserve) Unreserve(*span);
    return false;
  }
  return true;
}

bool BaseHeap::Decommit(std::uint32_t address, std::uint32_t size) {
  const std::uint32_t page_start = address & ~(layout_.page_size - 1);
  const auto span = PagesCovering(page_start, std::uint64_t{size} + (address - page_start));
  if (!span) return false;
  const std::lock_guard lock(*mutex_);
  // Pages that are reserved but not committed are skipped, so decommitting twice succeeds.
  return PagesReserved(*span) && DecommitCommitted(*span);
}

// Frees a whole allocation and returns its size in bytes.
std::optional<std::uint32_t> BaseHeap::Release(std::uint32_t base_address) {
  if (!Contains(base_address)) return std::nullopt;
  const auto page = static_cast<std::uint32_t>((base_address - layout_.base) >> page_size_shift_);
  const std::lock_guard lock(*mutex_);
  const std::uint64_t region = LoadRegion(page);
  // The region's low half must name this very page, so an address in a later page of the
  // allocation is refused. An offset inside the first page is accepted.
  if (!(LoadQword(page) & kPageEntryReserved) || static_cast<std::uint32_t>(region) != page) return std::nullopt;
  const PageSpan span{page, static_cast<std::uint32_t>(region >> 32)};
  if (!DecommitCommitted(span)) return std::nullopt;
  Unreserve(span);
  return static_cast<std::uint32_t>(std::uint64_t{span.count} << page_size_shift_);
}

bool BaseHeap::Protect(std::uint32_t address, std::uint32_t size, std::uint32_t protect,
                       std::uint32_t* old_protect) {
  const auto normalized = NormalizeProtect(protect);
  const std::uint32_t page_start = address & ~(layout_.page_size - 1);
  const auto span = PagesCovering(page_start, std::uint64_t{size} + (address - page_start));
  if (!normalized || !span) return false;

  const std::lock_guard lock(*mutex_);
  // The whole span is checked before the host is called, so a gap in it leaves both host and table
  // unchanged.
  for (std::uint32_t page = span->first; page < span->first + span->count; ++page) {
    if (!(LoadQword(page) & kPageEntryCommitted)) return false;
  }
  // Only the first page's old protection is reported, even if the pages differed.
  const std::uint32_t previous = EntryProtect(LoadQword(span->first));
  if (!host_.Protect(HostOffsetOfPage(span->first), std::uint64_t{span->count} << page_size_shift_,
                     AccessOf(*normalized))) {
    return false;
  }
  for (std::uint32_t page = span->first; page < span->first + span->count; ++page) {
    const std::uint64_t qword =
        (LoadQword(page) & ~kEntryProtectBits) | (std::uint64_t{*normalized} << kPageEntryProtectShift);
    StoreEntry(page, qword, LoadRegion(page));
  }
  if (old_protect) *old_protect = previous;
  return true;
}

// Describes the run of like pages that starts at the page holding the address, not at the start of
// the allocation.
bool BaseHeap::QueryRegionInfo(std::uint32_t address, HeapAllocationInfo& info) const {
  if (!Contains(address)) return false;
  const auto page = static_cast<std::uint32_t>((address - layout_.base) >> page_size_shift_);
  const std::lock_guard lock(*mutex_);
  const std::uint64_t qword = LoadQword(page);
  info = HeapAllocationInfo{};
  info.base_address = layout_.base + (page << page_size_shift_);

  std::uint32_t run_end = page + 1;
  if (qword & kPageEntryReserved) {
    const std::uint64_t region = LoadRegion(page);
    const auto first = static_cast<std::uint32_t>(region);
    const auto count = static_cast<std::uint32_t>(region >> 32);
    const bool committed = qword & kPageEntryCommitted;
    info.allocation_base = layout_.base + (first << page_size_shift_);
    info.allocation_size = count << page_size_shift_;
    info.allocation_protect = static_cast<std::uint32_t>(qword >> kPageEntryAllocationProtectShift) & kProtectMask;
    info.state = committed ? kMemoryAllocationCommit : kMemoryAllocationReserve;
    info.protect = committed ? EntryProtect(qword) : 0;
    // The run ends where commit state or protection changes, and at the allocation's end, so
    // neighbouring allocations are not merged. A free page instead runs up to the next reserved
    // page or the heap's end.
    const std::uint64_t same = kPageEntryCommitted | kEntryProtectBits;
    while (run_end < first + count && (LoadQword(run_end) & same) == (qword & same)) ++run_end;
  } else {
    while (run_end < page_count() && !(LoadQword(run_end) & kPageEntryReserved)) ++run_end;
  }
  info.region_size = (run_end - page) << page_size_shift_;
  return true;
}

// Both addresses are inclusive. It takes no lock, so the answer is put together page by page and
// may mix states while another thread changes the range.
std::uint32_t BaseHeap::QueryRangeAccess(std::uint32_t low_address, std::uint32_t high_address) const {
  if (high_address < low_address || !Contains(low_address) || !Contains(high_address)) return kRangeAccessNone;
  const std::uint32_t first = (low_address - layout_.base) >> page_size_shift_;
  const std::uint32_t last = (high_address - layout_.base) >> page_size_shift_;
  bool writable = true;
  for (std::uint32_t page = first; page <= last; ++page) {
    const std::uint64_t qword = LoadQword(page);
    // One page that is uncommitted or unreadable decides the whole range, while one read-only page
    // merely lowers the result to read-only.
    if (!(qword & kPageEntryCommitted) || !(EntryProtect(qword) & kMemoryProtectRead)) return kRangeAccessNone;
    writable = writable && (EntryProtect(qword) & kMemoryProtectWrite);
  }
  return writable ? kRangeAccessReadWrite : kRangeAccessReadOnly;
}

}  // namespace kuv::memory

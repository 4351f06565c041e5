/*
 * Stamps each physical page with the sequence number of its last reported write and tests with
 * real draw data whether those reports catch every change. Reports reach NoteWrite from the
 * runtime's invalidation callback and from the alias watch. Begin arms a draw's range and returns
 * a ticket with its largest stamp; RecordNativeMeshAuditObservation later scans the pages again,
 * then compares stamp and bytes with the snapshot kept for that range. Both belong to the one
 * thread that claimed the audit, while reports may come from other threads, so the page arrays are
 * accessed through atomic refs.
 */
#include "native_graphics/bridge/guest_page_watch_audit.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "kuv/memory/base_heap.h"
#include "kuv/memory/memory.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kPhysicalEnd = 0x20000000;

void NoteAuditWrite(void* context, std::uint32_t physical_address, std::uint32_t length) {
  static_cast<GuestMeshWatchAudit*>(context)->NoteWrite(physical_address, length);
}

std::pair<std::uint32_t, std::uint32_t> OnPhysicalInvalidation(void* context, std::uint32_t physical_address,
                                                               std::uint32_t length, bool) {
  static_cast<GuestMeshWatchAudit*>(context)->NoteWrite(physical_address, length);
  return {physical_address, length};
}

}  // namespace

std::string FormatNativeMeshAuditLine(const NativeMeshAuditCounters& c) {
  return fmt::format(
      "Native mesh watch audit: checked={}, unsupported={}, stable={}, invalidated={}, missed={}, resets={}, "
      "excluded={}, foreign={} (shadow only; checked counts begun observations, rejected snapshots not compared)",
      c.checked, c.unsupported, c.stable, c.invalidated, c.missed, c.resets, c.excluded, c.foreign);
}

std::uint32_t CheckPhysicalInvalidationRange(std::uint32_t physical_address, std::uint32_t length) {
  // The sum is taken in 64 bits, so a large length cannot wrap round and pass.
  if (physical_address > 0x1FFFFFFF || length == 0 || std::uint64_t{physical_address} + length > kPhysicalEnd) {
    throw std::runtime_error("invalid physical invalidation range");
  }
  // Depends on the address alone: 0x1FFFF000 gives 0x1000 whatever the length.
  return static_cast<std::uint32_t>(kPhysicalEnd - physical_address);
}

std::uint64_t CurrentGuestWatchThreadNumber() {
  static std::atomic<std::uint64_t> next{1};
  // Numbers start at 1 and are not handed out again, which leaves 0 free to mean "no owner" in
  // ClaimForThisThread.
  thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

// The page arrays get their full size here and are not resized later, so reporting threads can
// index them without a lock. Both registrations come last because a report may arrive as soon as
// they are made.
GuestMeshWatchAudit::GuestMeshWatchAudit(kuv::memory::Memory* memory)
    : memory_(memory),
      write_sequence_(kGuestPhysicalPageCount, 0),
      foreign_write_(kGuestPhysicalPageCount, 0),
      untracked_pages_(kGuestPhysicalPageCount, false) {
  watch_ = std::make_unique<NativeAliasWatch>(memory, &NoteAuditWrite, this);
  invalidation_handle_ = memory->RegisterPhysicalMemoryInvalidationCallback(&OnPhysicalInvalidation, this);
}

GuestMeshWatchAudit::~GuestMeshWatchAudit() {
  // The watch goes first: releasing its pages triggers the runtime's physical memory callbacks,
  // which may still call into this object.
  watch_.reset();
  memory_->UnregisterPhysicalMemoryInvalidationCallback(invalidation_handle_);
}

void GuestMeshWatchAudit::NoteWrite(std::uint32_t physical_address, std::uint32_t length) {
  // Cuts the range at the end of physical memory: 0x1FFFF800 with length 0x1000 marks only page
  // 0x1FFFF. An empty range, or one that starts past the end, marks nothing.
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{physical_address} + length, kPhysicalEnd);
  if (physical_address >= end) return;
  const std::uint64_t thread = CurrentGuestWatchThreadNumber();
  // One number serves all pages of a report. The first is 1, so a stored 0 means no write was
  // reported.
  const std::uint64_t sequence = sequence_.fetch_add(1) + 1;
  // While no thread has claimed the audit the owner is 0, so every write counts as foreign. The
  // page flag set below is not cleared again.
  const bool foreign = thread != owner();
  for (std::uint64_t page = physical_address >> 12; page <= (end - 1) >> 12; ++page) {
    if (foreign) std::atomic_ref<std::uint8_t>(foreign_write_[page]).store(1, std::memory_order_relaxed);
    std::atomic_ref<std::uint64_t>(write_sequence_[page]).store(sequence, std::memory_order_relaxed);
  }
}

std::uint64_t GuestMeshWatchAudit::WriteSequence(std::uint32_t page) const {
  // at() throws for a page number past the array. The const_cast is there because the atomic ref
  // is formed over a non-const element.
  return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(write_sequence_.at(page))).load(std::memory_order_relaxed);
}

bool GuestMeshWatchAudit::ForeignWrite(std::uint32_t page) const {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(foreign_write_.at(page))).load(std::memory_order_relaxed) != 0;
}

void GuestMeshWatchAudit::MarkUntrackedWriterRange(std::uint32_t physical_address, std::uint32_t size) {
  if (physical_address > 0x1FFFFFFF || size == 0 || size > kPhysicalEnd - physical_address) {
    throw std::runtime_error("invalid untracked physical writer range");
  }
  // Uses the last byte, not the end: 0x1000 with size 0x1001 ends at byte 0x2000 and marks pages 1
  // and 2.
  const std::uint64_t last = std::uint64_t{physical_address} + size - 1;
  for (std::uint64_t page = physical_address >> 12; page <= last >> 12; ++page) untracked_pages_[page] = true;
}

bool GuestMeshWatchAudit::UntrackedPage(std::uint32_t page) const { return untracked_pages_.at(page); }

void GuestMeshWatchAudit::Disable() {
  disabled_.store(true, std::memory_order_relaxed);
  watched_entries_.clear();
}

bool GuestMeshWatchAudit::ClaimForThisThread() {
  const std::uint64_t thread = CurrentGuestWatchThreadNumber();
  std::uint64_t expected = 0;
  // A failed exchange writes the current owner into `expected`, so the second test accepts a
  // thread that claimed earlier.
  return owner_.compare_exchange_strong(expected, thread, std::memory_order_relaxed) || expected == thread;
}

// Needs a nonempty range inside physical memory. Numbers only grow, so a new report on one page
// raises the maximum: stamps 4, 9 and 2 give 9, and a write numbered 10 to the last page gives 10.
GuestMeshWatchAudit::PageState GuestMeshWatchAudit::ScanPages(std::uint32_t physical_address,
                                                              std::uint32_t size) const {
  PageState state;
  const std::uint64_t last = (std::uint64_t{physical_address} + size - 1) >> 12;
  for (std::uint64_t page = physical_address >> 12; page <= last; ++page) {
    state.stamp = std::max(state.stamp, WriteSequence(static_cast<std::uint32_t>(page)));
    state.foreign = state.foreign || ForeignWrite(static_cast<std::uint32_t>(page));
    state.excluded = state.excluded || untracked_pages_[page];
  }
  return state;
}

void GuestMeshWatchAudit::EraseSnapshot(const SnapshotKey& key) {
  if (const auto found = snapshots_.find(key); found != snapshots_.end()) {
    // The size must be subtracted while the entry still exists; the byte limit relies on this
    // total.
    snapshot_total_ -= found->second.bytes.size();
    snapshots_.erase(found);
  }
}

NativeMeshAuditTicket GuestMeshWatchAudit::Begin(std::uint32_t guest_address, std::uint64_t size) {
  NativeMeshAuditTicket ticket;
  ticket.audit = this;
  ++counters_.checked;
  if (disabled() || !ClaimForThisThread()) {
    ++counters_.unsupported;
    return ticket;
  }
  const kuv::memory::BaseHeap* heap = memory_->LookupHeap(guest_address);
  const std::uint64_t end = std::uint64_t{guest_address} + size;
  // Later steps rely on this test: it keeps `end - 1` within 32 bits and the size small enough to
  // narrow.
  const bool shaped = size != 0 && size <= kMeshAuditByteLimit && end <= (std::uint64_t{1} << 32);
  const std::uint32_t physical =
      shaped && heap != nullptr ? memory_->GetPhysicalAddress(guest_address) : kuv::memory::kInvalidPhysicalAddress;
  if (!shaped || heap == nullptr || heap->kind() != kuv::memory::HeapKind::kPhysical ||
      heap->QueryRangeAccess(guest_address, static_cast<std::uint32_t>(end - 1)) != kuv::memory::kRangeAccessReadWrite ||
      physical >= kPhysicalEnd || physical + size > kPhysicalEnd) {
    ++counters_.unsupported;
    return ticket;
  }
  const auto length = static_cast<std::uint32_t>(size);
  // The stamp is taken before arming, so a write reported in between, or by the arming itself,
  // gives a later stamp and the observation counts as invalidated.
  const PageState pages = ScanPages(physical, length);
  if (pages.excluded) {
    ++counters_.excluded;
    return ticket;
  }
  if (pages.foreign) {
    EraseSnapshot({physical, length});
    ++counters_.foreign;
    return ticket;
  }
  try {
    // Called only for its exception; the returned distance is not needed.
    CheckPhysicalInvalidationRange(physical, length);
    memory_->EnablePhysicalMemoryAccessCallbacks(physical, length, true, false);
    ArmNativeAliasWatch(*watch_, physical, length);
  } catch (const std::runtime_error&) {
    ++counters_.unsupported;
    return ticket;
  }
  // Filled in only on success. A refused ticket keeps size 0, so recording nonempty bytes with it
  // throws; check `ok` first.
  ticket.physical_address = physical;
  ticket.size = length;
  ticket.stamp = pages.stamp;
  ticket.ok = true;
  return ticket;
}

void RecordNativeMeshAuditObservation(GuestMeshWatchAudit& audit, const NativeMeshAuditTicket& ticket,
                                      std::span<const std::uint8_t> bytes) {
  if (ticket.audit != &audit || ticket.size != bytes.size()) throw std::runtime_error("invalid mesh audit observation");
  NativeMeshAuditCounters& counters = audit.counters_;
  if (audit.disabled() || !audit.ClaimForThisThread() || ticket.size == 0) {
    ++counters.unsupported;
    return;
  }
  // Scanned again because pages may have been excluded or written since Begin.
  const GuestMeshWatchAudit::PageState pages = audit.ScanPages(ticket.physical_address, ticket.size);
  if (pages.excluded) {
    ++counters.excluded;
    return;
  }
  const GuestMeshWatchAudit::SnapshotKey key{ticket.physical_address, ticket.size};
  if (pages.foreign) {
    audit.EraseSnapshot(key);
    ++counters.foreign;
    return;
  }
  // A write reported while the draw used the range.
  if (pages.stamp != ticket.stamp) {
    audit.EraseSnapshot(key);
    ++counters.invalidated;
    return;
  }
  if (const auto found = audit.snapshots_.find(key); found != audit.snapshots_.end()) {
    const GuestMeshWatchAudit::Snapshot& snapshot = found->second;
    // Equal stamps mean no write was reported since the snapshot. With a snapshot at stamp 5, a
    // ticket at 5 with other bytes counts as missed, while a ticket at 7 counts as invalidated.
    // Either way the new bytes replace the old ones below.
    if (snapshot.valid && snapshot.stamp == ticket.stamp) {
      if (std::memcmp(snapshot.bytes.data(), bytes.data(), bytes.size()) == 0) {
        ++counters.stable;
        return;
      }
      ++counters.missed;
    } else {
      ++counters.invalidated;
    }
    audit.EraseSnapshot(key);
  }
  // With 60 MiB held, a new 8 MiB range exceeds the limit, so everything is dropped and only the
  // new 8 MiB remains.
  if (audit.snapshots_.size() >= kMeshAuditSnapshotLimit ||
      audit.snapshot_total_ + bytes.size() > kMeshAuditByteLimit) {
    audit.snapshots_.clear();
    audit.snapshot_total_ = 0;
    ++counters.resets;
  }
  // emplace would keep an existing entry, but a snapshot under this key was erased above.
  audit.snapshots_.emplace(key, GuestMeshWatchAudit::Snapshot{{bytes.begin(), bytes.end()}, ticket.stamp, true});
  audit.snapshot_total_ += bytes.size();
}

}  // namespace qel::native

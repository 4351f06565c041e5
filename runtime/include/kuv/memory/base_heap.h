#pragma once

// One heap of the guest address space: a fixed range of guest addresses cut
// into pages of one size, with a page table that host readers may read
// without a lock (entries are written atomically, one 64-bit word at a time).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kuv::memory {

namespace detail {
class HostSpace;
struct PhysicalPages;
}  // namespace detail

// Readers of the page tables know these values: they trust the table for
// writes only in kind 0, because host pages of physical memory may carry a
// stricter host protection (page watches) than the table says.
enum class HeapKind : std::uint8_t {
  kVirtual = 0,
  kPhysical = 2,
};

// Allocation types; a call may combine them.
constexpr std::uint32_t kMemoryAllocationReserve = 1;
constexpr std::uint32_t kMemoryAllocationCommit = 2;

// Protection bits as stored in the page table. Write implies read (the host
// has no write-only pages); the cache attributes have no host effect and are
// only kept for the guest to query.
constexpr std::uint32_t kMemoryProtectNoAccess = 0;
constexpr std::uint32_t kMemoryProtectRead = 1;
constexpr std::uint32_t kMemoryProtectWrite = 2;
constexpr std::uint32_t kMemoryProtectNoCache = 4;
constexpr std::uint32_t kMemoryProtectWriteCombine = 8;

// Answers of BaseHeap::QueryRangeAccess.
constexpr std::uint32_t kRangeAccessNone = 0;
constexpr std::uint32_t kRangeAccessReadOnly = 1;
constexpr std::uint32_t kRangeAccessReadWrite = 3;

// The first word of a page-table entry; host readers test these bits directly
// (committed and readable: 0x2100000000000000; and writable: 0x2300000000000000).
constexpr unsigned kPageEntryProtectShift = 56;  // 4 bits, kMemoryProtect*
constexpr unsigned kPageEntryAllocationProtectShift = 48;  // 4 bits, as given at reservation
constexpr std::uint64_t kPageEntryReserved = std::uint64_t{1} << 60;
constexpr std::uint64_t kPageEntryCommitted = std::uint64_t{1} << 61;

struct PageEntry {
  std::uint64_t qword = 0;
  // Low half: first page (heap-relative) of the reservation holding this
  // page; high half: its page count. Meaningful while the page is reserved.
  std::uint64_t region = 0;
};
static_assert(sizeof(PageEntry) == 16);

// What QueryRegionInfo reports, in the manner of a virtual-memory query.
struct HeapAllocationInfo {
  std::uint32_t base_address = 0;  // the page holding the queried address
  std::uint32_t allocation_base = 0;
  std::uint32_t allocation_protect = 0;
  std::uint32_t allocation_size = 0;
  // Bytes from base_address on that share its reservation, state and protection.
  std::uint32_t region_size = 0;
  std::uint32_t state = 0;  // 0 free, kMemoryAllocationReserve, or kMemoryAllocationCommit
  std::uint32_t protect = 0;  // of a committed page; 0 otherwise
};

struct HeapLayout {
  HeapKind kind = HeapKind::kVirtual;
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint32_t page_size = 0;  // a power of two, at least 4 KiB
  // Host address = memory base + guest address + this.
  std::uint32_t host_address_offset = 0;
  // Physical address of the heap's first byte (physical heaps only).
  std::uint32_t physical_base = 0;
};

class BaseHeap final {
 public:
  // Built by Memory over its host address space; `physical_pages` is the
  // ownership table shared by the physical heaps (null for virtual ones).
  BaseHeap(const HeapLayout& layout, detail::HostSpace& host, detail::PhysicalPages* physical_pages);
  BaseHeap(const BaseHeap&) = delete;
  BaseHeap& operator=(const BaseHeap&) = delete;

  HeapKind kind() const { return layout_.kind; }
  std::uint32_t heap_base() const { return layout_.base; }
  std::uint32_t heap_size() const { return layout_.size; }
  std::uint32_t page_size() const { return layout_.page_size; }
  std::uint32_t page_size_shift() const { return page_size_shift_; }
  std::uint32_t host_address_offset() const { return layout_.host_address_offset; }
  std::uint32_t physical_base() const { return layout_.physical_base; }
  std::uint32_t page_count() const { return static_cast<std::uint32_t>(page_table_.size()); }
  const PageEntry* page_table() const { return page_table_.data(); }
  // Changes with every change of a page-table entry, and never takes a
  // value this or any other heap had: a checked range remembered with it
  // stays checked while it is unchanged.
  std::uint64_t mapping_epoch() const { return mapping_epoch_.load(std::memory_order_acquire); }

  bool Contains(std::uint32_t address) const { return address - layout_.base < layout_.size; }

  // Reserves whole pages for `size` bytes anywhere in the heap, aligned to
  // `alignment` (0: the page size), committing them too when
  // `allocation_type` has kMemoryAllocationCommit. Returns the guest address.
  std::optional<std::uint32_t> Alloc(std::uint32_t size, std::uint32_t alignment, std::uint32_t allocation_type,
                                     std::uint32_t protect, bool top_down);
  // The same within [low_address, high_address] (both inclusive).
  std::optional<std::uint32_t> AllocRange(std::uint32_t low_address, std::uint32_t high_address, std::uint32_t size,
                                          std::uint32_t alignment, std::uint32_t allocation_type,
                                          std::uint32_t protect, bool top_down);
  // The pages covering [base_address, base_address + size): with
  // kMemoryAllocationReserve they must all be free and become one
  // reservation; without it they must all be reserved already (commit only).
  bool AllocFixed(std::uint32_t base_address, std::uint32_t size, std::uint32_t allocation_type,
                  std::uint32_t protect);
  // Committed pages of the range go back to reserved; their contents are
  // lost. Every page must be reserved.
  bool Decommit(std::uint32_t address, std::uint32_t size);
  // Frees the whole reservation that starts at `base_address`; returns its size.
  std::optional<std::uint32_t> Release(std::uint32_t base_address);
  // Every page of the range must be committed; `old_protect` gets the
  // protection of the first one.
  bool Protect(std::uint32_t address, std::uint32_t size, std::uint32_t protect,
               std::uint32_t* old_protect = nullptr);

  bool QueryRegionInfo(std::uint32_t address, HeapAllocationInfo& info) const;
  // Access to every page of [low_address, high_address] (inclusive):
  // kRangeAccessNone when one of them is outside the heap, not committed or
  // not readable. Lock-free, so a fault handler may ask.
  std::uint32_t QueryRangeAccess(std::uint32_t low_address, std::uint32_t high_address) const;

 private:
  struct PageSpan {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };

  std::optional<PageSpan> PagesCovering(std::uint32_t address, std::uint64_t size) const;
  std::uint64_t HostOffsetOfPage(std::uint32_t page) const;
  std::uint64_t LoadQword(std::uint32_t page) const;
  std::uint64_t LoadRegion(std::uint32_t page) const;
  void StoreEntry(std::uint32_t page, std::uint64_t qword, std::uint64_t region);
  bool PagesFree(PageSpan span) const;
  bool PagesReserved(PageSpan span) const;
  void SetPhysicalInUse(PageSpan span, bool in_use);
  void Reserve(PageSpan span, std::uint32_t protect);
  void Unreserve(PageSpan span);
  bool Commit(PageSpan span, std::uint32_t protect);
  bool DecommitCommitted(PageSpan span);

  HeapLayout layout_;
  std::uint32_t page_size_shift_ = 0;
  detail::HostSpace& host_;
  detail::PhysicalPages* physical_pages_ = nullptr;
  std::mutex own_mutex_;
  // Physical heaps share one lock, so that two views never claim one page.
  std::mutex* mutex_ = nullptr;
  std::vector<PageEntry> page_table_;
  std::atomic<std::uint64_t> mapping_epoch_;
};

}  // namespace kuv::memory

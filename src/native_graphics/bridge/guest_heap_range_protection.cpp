/*
 * Checks a guest range against a heap's page table: it rejects ranges outside the heap, turns the
 * rest into page numbers and tests each entry.
 */
#include "native_graphics/bridge/guest_heap_range_protection.h"

#include <atomic>

#include "kuv/memory/base_heap.h"

namespace qel::native {

bool GuestHeapRangeHasProtection(std::uint32_t heap_base, std::uint64_t heap_size, std::uint32_t page_size_log2,
                                 std::uint64_t page_count, std::uint32_t address, std::uint64_t length,
                                 std::uint32_t protect, const kuv::memory::PageEntry* page_table) {
  constexpr std::uint64_t kGuestSpaceEnd = std::uint64_t{1} << 32;
  // Subtracting from 2^32 avoids a sum that could overflow for a huge length.
  if (length == 0 || address == 0 || length > kGuestSpaceEnd - address || page_size_log2 >= 32) return false;
  if (address < heap_base || std::uint64_t{address - heap_base} + length > heap_size) return false;
  const std::uint64_t offset = address - heap_base;
  const std::uint64_t first_page = offset >> page_size_log2;
  // The last byte decides: with 4 KiB pages, offset 0x1000 and length 0x1000 give page 1 only.
  const std::uint64_t last_page = (offset + length - 1) >> page_size_log2;
  if (last_page >= page_count) return false;
  // With protect 0 only the committed bit is required.
  const std::uint64_t wanted = kuv::memory::kPageEntryCommitted |
                               (std::uint64_t{protect & 0xF} << kuv::memory::kPageEntryProtectShift);
  for (std::uint64_t page = first_page; page <= last_page; ++page) {
    // The cast serves atomic_ref; the entry is only loaded. Entries are loaded one by one, so the
    // result is no snapshot of the range.
    const std::uint64_t qword = std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(page_table[page].qword))
                                    .load(std::memory_order_acquire);
    if ((qword & wanted) != wanted) return false;
  }
  return true;
}

}  // namespace qel::native

#pragma once

// Page-table test of the shader bridge, shared with the write path.

#include <cstdint>

namespace kuv::memory {
struct PageEntry;
}

namespace qel::native {

// True when [address, address + length) lies inside the heap and every
// page-table entry of it is committed and carries all `protect` bits
// (1 read, 2 write). Pure; takes no lock.
bool GuestHeapRangeHasProtection(std::uint32_t heap_base, std::uint64_t heap_size, std::uint32_t page_size_log2,
                                 std::uint64_t page_count, std::uint32_t address, std::uint64_t length,
                                 std::uint32_t protect, const kuv::memory::PageEntry* page_table);

}  // namespace qel::native

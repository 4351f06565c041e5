/*
 * Checks the guest address space: which heap serves an address, how guest addresses map to host
 * and physical memory, and how pages are reserved, committed, protected and released. Most tests
 * use a fixture that owns a new Memory, and compare the heap's own page records with what the
 * operating system reports through ProbeHostAccess. Several tables are run in order against one
 * Memory, so a row can depend on allocations made by the rows before it. Later tests watch
 * physical pages and trigger accesses by hand, which requires the global critical region to be
 * held. The last ones check that region's mutex and the big-endian load and store helpers on their
 * own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/thread/global_critical_region.h"
#include "memory_host_probe.h"

namespace kuv::memory {
namespace {

using qel::test::ProbeHostAccess;

constexpr std::uint32_t kReserveCommit = kMemoryAllocationReserve | kMemoryAllocationCommit;
constexpr std::uint32_t kReadWrite = kMemoryProtectRead | kMemoryProtectWrite;
// The two patterns differ in one bit, and the writable one contains the readable one. Masking an
// entry with kCommittedWritable therefore tells the states apart: the full pattern, the readable
// pattern, or 0 for a page that is not committed.
constexpr std::uint64_t kCommittedReadable = 0x2100000000000000;
constexpr std::uint64_t kCommittedWritable = 0x2300000000000000;

// GoogleTest builds a new fixture object for each test, so allocations, watches and callbacks
// never carry over from one test to the next.
class MemoryTest : public ::testing::Test {
 protected:
  // The address must lie in a heap. The expectation only records a null and does not stop the test
  // before the return dereferences it.
  BaseHeap& Heap(std::uint32_t address) {
    BaseHeap* heap = memory.LookupHeap(address);
    EXPECT_NE(heap, nullptr) << std::hex << address;
    return *heap;
  }
  std::uint64_t HostOffset(std::uint32_t guest_address) {
    return static_cast<std::uint64_t>(memory.TranslateVirtual(guest_address) - memory.virtual_membase());
  }
  // Reads the raw page entry. The index counts pages from the heap's base: 0x101000 in the heap at
  // 0 with 4 KiB pages is entry 0x101.
  std::uint64_t EntryOf(std::uint32_t address) {
    BaseHeap& heap = Heap(address);
    return heap.page_table()[(address - heap.heap_base()) >> heap.page_size_shift()].qword;
  }

  Memory memory;
};

TEST_F(MemoryTest, HeapsCoverTheConsoleMapAndLeaveItsGapsEmpty) {
  struct Case {
    std::uint32_t address;
    bool found;
    std::uint32_t base;
    HeapKind kind;
    std::uint32_t page_size;
    std::uint32_t host_offset;
  };
  // Each heap is probed at its first and last byte, so a wrong base or size shows at the edge.
  // Rows with false leave the other fields zero, and the loop skips them before those are read.
  const Case cases[] = {
      {0x00000000, true, 0x00000000, HeapKind::kVirtual, 0x1000, 0},
      {0x3FFFFFFF, true, 0x00000000, HeapKind::kVirtual, 0x1000, 0},
      {0x40000000, true, 0x40000000, HeapKind::kVirtual, 0x10000, 0},
      {0x7EFFFFFF, true, 0x40000000, HeapKind::kVirtual, 0x10000, 0},
      {0x7F000000, false},
      {0x7FFFFFFF, false},
      {0x80000000, true, 0x80000000, HeapKind::kVirtual, 0x1000, 0},
      {0x8FFFFFFF, true, 0x80000000, HeapKind::kVirtual, 0x1000, 0},
      {0x90000000, true, 0x90000000, HeapKind::kVirtual, 0x1000, 0},
      {0x9FFFFFFF, true, 0x90000000, HeapKind::kVirtual, 0x1000, 0},
      {0xA0000000, true, 0xA0000000, HeapKind::kPhysical, 0x10000, 0},
      {0xBFFFFFFF, true, 0xA0000000, HeapKind::kPhysical, 0x10000, 0},
      {0xC0000000, true, 0xC0000000, HeapKind::kPhysical, 0x1000000, 0},
      {0xDFFFFFFF, true, 0xC0000000, HeapKind::kPhysical, 0x1000000, 0},
      {0xE0000000, true, 0xE0000000, HeapKind::kPhysical, 0x1000, 0x1000},
      {0xFFFFEFFF, true, 0xE0000000, HeapKind::kPhysical, 0x1000, 0x1000},
      {0xFFFFF000, false},
      {0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    const BaseHeap* heap = memory.LookupHeap(c.address);
    ASSERT_EQ(heap != nullptr, c.found) << std::hex << c.address;
    if (!heap) continue;
    EXPECT_EQ(heap->heap_base(), c.base) << std::hex << c.address;
    EXPECT_EQ(heap->kind(), c.kind) << std::hex << c.address;
    EXPECT_EQ(heap->page_size(), c.page_size) << std::hex << c.address;
    EXPECT_EQ(1u << heap->page_size_shift(), c.page_size) << std::hex << c.address;
    EXPECT_EQ(heap->host_address_offset(), c.host_offset) << std::hex << c.address;
    // Multiplied in 64 bits so that the product cannot wrap and match a wrong size by chance.
    EXPECT_EQ(std::uint64_t{heap->page_count()} * heap->page_size(), heap->heap_size()) << std::hex << c.address;
    // Several heaps share a kind and page size, for example those at 0x00000000, 0x80000000 and
    // 0x90000000. The lookup may return another heap than the one above, so only these two
    // properties are compared and not the base.
    const BaseHeap* by_type = memory.LookupHeapByType(c.kind == HeapKind::kPhysical, c.page_size);
    ASSERT_NE(by_type, nullptr) << std::hex << c.address;
    EXPECT_EQ(by_type->kind(), c.kind) << std::hex << c.address;
    EXPECT_EQ(by_type->page_size(), c.page_size) << std::hex << c.address;
  }
}

TEST_F(MemoryTest, TranslationAddsTheHeapOffsetAndMapsViewsToPhysicalMemory) {
  struct Case {
    std::uint32_t guest;
    std::uint64_t host_offset;
    std::uint32_t physical;
  };
  // Addresses outside the physical views have no physical address, and an address with no heap
  // still translates with an offset of 0. The last byte of the 0xE0000000 view, 0xFFFFEFFF, lands
  // on host offset 0xFFFFFFFF because of the added 0x1000.
  const Case cases[] = {
      {0x00012345, 0x00012345, kInvalidPhysicalAddress},
      {0x7F000010, 0x7F000010, kInvalidPhysicalAddress},
      {0x82000000, 0x82000000, kInvalidPhysicalAddress},
      {0xA0000000, 0xA0000000, 0x00000000},
      {0xA0012345, 0xA0012345, 0x00012345},
      {0xBFFFFFFF, 0xBFFFFFFF, 0x1FFFFFFF},
      {0xC0012345, 0xC0012345, 0x00012345},
      // The 0xE0000000 view starts at physical 0 on the host: guest
      // 0xE0001000 is its byte 0x2000, physical 0x2000.
      {0xE0000000, 0xE0001000, 0x00001000},
      {0xE0001000, 0xE0002000, 0x00002000},
      {0xFFFFEFFF, 0xFFFFFFFF, 0x1FFFFFFF},
      // No heap: the translated-code rule adds 0x1000 here, the host rule nothing.
      {0xFFFFF000, 0xFFFFF000, kInvalidPhysicalAddress},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostOffset(c.guest), c.host_offset) << std::hex << c.guest;
    EXPECT_EQ(memory.GetPhysicalAddress(c.guest), c.physical) << std::hex << c.guest;
  }
  EXPECT_EQ(memory.physical_membase(), memory.virtual_membase() + 0xA0000000);
  EXPECT_EQ(memory.TranslatePhysical(0x12345), memory.physical_membase() + 0x12345);
  // A view address is accepted too: 0xA0012345 gives the same host pointer as the plain physical
  // address 0x12345.
  EXPECT_EQ(memory.TranslatePhysical(0xA0012345), memory.physical_membase() + 0x12345);
}

TEST_F(MemoryTest, PhysicalViewsAliasOneMemory) {
  // Only the 0xA0000000 heap allocates here. The other views must show the same bytes without an
  // allocation of their own.
  ASSERT_TRUE(Heap(0xA0000000).AllocFixed(0xA0010000, 0x10000, kReserveCommit, kReadWrite));
  StoreBE32(memory.TranslateVirtual(0xA0010010), 0x11223344);

  const std::uint8_t expected_bytes[] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(std::memcmp(memory.TranslatePhysical(0x10010), expected_bytes, 4), 0);
  // Both name physical 0x10010. In the 0xE0000000 view the guest address is 0x1000 lower, since
  // 0xF010 + 0x1000 = 0x10010.
  for (const std::uint32_t alias : {0xC0010010u, 0xE000F010u}) {
    EXPECT_EQ(LoadBE32(memory.TranslateVirtual(alias)), 0x11223344u) << std::hex << alias;
    // Untracked by its own heap, yet open on the host as a section view is.
    EXPECT_EQ(Heap(alias).QueryRangeAccess(alias, alias), kRangeAccessNone) << std::hex << alias;
    EXPECT_EQ(ProbeHostAccess(memory.TranslateVirtual(alias)), 3u) << std::hex << alias;
  }
  // The other direction: a write through the 0xE0000000 view at physical 0x10020 is read back
  // through the view that owns the page.
  StoreBEFloat(memory.TranslateVirtual(0xE000F020), 1.5f);
  EXPECT_EQ(LoadBEFloat(memory.TranslateVirtual(0xA0010020)), 1.5f);
}

TEST_F(MemoryTest, AViewOwnsItsPhysicalPagesUntilItReleasesThem) {
  ASSERT_TRUE(Heap(0xA0000000).AllocFixed(0xA0010000, 0x10000, kReserveCommit, kReadWrite));
  StoreBE32(memory.TranslateVirtual(0xA0010010), 0xDEADBEEF);

  // The 16 MiB page at 0xC0000000 and the 0xE0000000 page of physical 0x10000
  // hold pages of that allocation; physical 0xF000 does not.
  EXPECT_FALSE(Heap(0xC0000000).AllocFixed(0xC0000000, 0x1000, kMemoryAllocationReserve, kReadWrite));
  // Guest 0xE000F000 is physical 0x10000, the first page of the allocation above. One page lower
  // is physical 0xF000, which is free, so the next call succeeds.
  EXPECT_FALSE(Heap(0xE0000000).AllocFixed(0xE000F000, 0x1000, kMemoryAllocationReserve, kReadWrite));
  EXPECT_TRUE(Heap(0xE0000000).AllocFixed(0xE000E000, 0x1000, kMemoryAllocationReserve, kReadWrite));
  // The search starts at 0xE000E000, just reserved. The pages from 0xE000F000 to 0xE001E000 map to
  // physical 0x10000 to 0x1FFFF, held by the other view, so the first free one is 0xE001F000,
  // physical 0x20000.
  EXPECT_EQ(Heap(0xE0000000).AllocRange(0xE000E000, 0xE0030000, 0x1000, 0, kMemoryAllocationReserve, kReadWrite, false),
            0xE001F000u)
      << "the first page of the range whose physical page no view holds";

  ASSERT_EQ(Heap(0xA0000000).Release(0xA0010000), 0x10000u);
  EXPECT_EQ(ProbeHostAccess(memory.TranslateVirtual(0xA0010000)), 0u);
  // The same reservation was refused before the release, so success shows that the physical pages
  // lost their owner.
  ASSERT_TRUE(Heap(0xE0000000).AllocFixed(0xE000F000, 0x1000, kReserveCommit, kReadWrite));
  // This is physical 0x10010, the very bytes that held 0xDEADBEEF, so a zero can only come from
  // clearing the memory.
  EXPECT_EQ(LoadBE32(memory.TranslateVirtual(0xE000F010)), 0u) << "released physical memory must come back zeroed";
}

TEST_F(MemoryTest, PageTableAndHostAgreeOnEveryPageState) {
  BaseHeap& heap = Heap(0x100000);
  // Four pages that end in different states: the first and last stay writable, the second becomes
  // read-only and the third is decommitted but still reserved. The tables below rely on this
  // layout.
  ASSERT_TRUE(heap.AllocFixed(0x100000, 0x4000, kReserveCommit, kReadWrite));
  std::uint32_t old_protect = 0;
  ASSERT_TRUE(heap.Protect(0x101000, 0x1000, kMemoryProtectRead, &old_protect));
  EXPECT_EQ(old_protect, kReadWrite);
  ASSERT_TRUE(heap.Decommit(0x102000, 0x1000));

  struct PageCase {
    std::uint32_t address;
    std::uint32_t host_access;
    std::uint64_t entry_bits;
  };
  // The decommitted, the never allocated and the null guard page all give 0, because the mask
  // leaves out whether a page is reserved.
  const PageCase pages[] = {
      {0x100000, 3, kCommittedWritable},
      {0x101000, 1, kCommittedReadable},
      {0x102000, 0, 0},
      {0x103000, 3, kCommittedWritable},
      {0x104000, 0, 0},
      {0x000000, 0, 0},
  };
  for (const PageCase& c : pages) {
    EXPECT_EQ(ProbeHostAccess(memory.TranslateVirtual(c.address)), c.host_access) << std::hex << c.address;
    EXPECT_EQ(EntryOf(c.address) & kCommittedWritable, c.entry_bits) << std::hex << c.address;
  }
  EXPECT_EQ((EntryOf(0x101000) >> kPageEntryProtectShift) & 0xF, kMemoryProtectRead);

  struct RangeCase {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t access;
  };
  // Both ends are inclusive, and the weakest page decides: writable with read-only gives
  // read-only, and a single uncommitted page gives none. A reversed range and one that reaches
  // past the heap also give none.
  const RangeCase ranges[] = {
      {0x100000, 0x100FFF, kRangeAccessReadWrite}, {0x101000, 0x101FFF, kRangeAccessReadOnly},
      {0x100000, 0x101FFF, kRangeAccessReadOnly},  {0x102000, 0x102FFF, kRangeAccessNone},
      {0x100000, 0x103FFF, kRangeAccessNone},      {0x103000, 0x103FFF, kRangeAccessReadWrite},
      {0x103FFF, 0x103000, kRangeAccessNone},      {0x103000, 0x40000000, kRangeAccessNone},
  };
  for (const RangeCase& c : ranges) {
    EXPECT_EQ(heap.QueryRangeAccess(c.low, c.high), c.access) << std::hex << c.low << "-" << c.high;
  }

  struct RegionCase {
    std::uint32_t address;
    HeapAllocationInfo expected;
  };
  // A region runs over neighbouring pages in the same state, so each of the first three is one
  // page long, while the allocation fields keep the original base, size and protection. The free
  // region at 0x104000 runs to the end of the heap, 0x3FEFC000 bytes.
  const RegionCase regions[] = {
      {0x100800, {0x100000, 0x100000, kReadWrite, 0x4000, 0x1000, kMemoryAllocationCommit, kReadWrite}},
      {0x101FFF, {0x101000, 0x100000, kReadWrite, 0x4000, 0x1000, kMemoryAllocationCommit, kMemoryProtectRead}},
      {0x102000, {0x102000, 0x100000, kReadWrite, 0x4000, 0x1000, kMemoryAllocationReserve, 0}},
      {0x104000, {0x104000, 0, 0, 0, 0x40000000 - 0x104000, 0, 0}},
      // The null guard.
      {0x000010, {0x000000, 0x000000, 0, 0x10000, 0x10000, kMemoryAllocationReserve, 0}},
  };
  for (const RegionCase& c : regions) {
    HeapAllocationInfo info;
    ASSERT_TRUE(heap.QueryRegionInfo(c.address, info)) << std::hex << c.address;
    EXPECT_EQ(info.base_address, c.expected.base_address) << std::hex << c.address;
    EXPECT_EQ(info.allocation_base, c.expected.allocation_base) << std::hex << c.address;
    EXPECT_EQ(info.allocation_protect, c.expected.allocation_protect) << std::hex << c.address;
    EXPECT_EQ(info.allocation_size, c.expected.allocation_size) << std::hex << c.address;
    EXPECT_EQ(info.region_size, c.expected.region_size) << std::hex << c.address;
    EXPECT_EQ(info.state, c.expected.state) << std::hex << c.address;
    EXPECT_EQ(info.protect, c.expected.protect) << std::hex << c.address;
  }
  HeapAllocationInfo outside;
  // 0x40000000 is the first address after this heap. It belongs to the next one, so this heap must
  // refuse it.
  EXPECT_FALSE(heap.QueryRegionInfo(0x40000000, outside));
}

TEST_F(MemoryTest, DecommittedAndReleasedPagesComeBackZeroed) {
  struct Case {
    std::uint32_t address;
    std::uint32_t size;
  };
  // Covers virtual and physical heaps with 4 KiB and 64 KiB pages, including the view with the
  // extra host offset.
  const Case cases[] = {{0x00200000, 0x2000}, {0x40010000, 0x10000}, {0xA0200000, 0x10000}, {0xE0300000, 0x1000}};
  for (const Case& c : cases) {
    BaseHeap& heap = Heap(c.address);
    ASSERT_TRUE(heap.AllocFixed(c.address, c.size, kReserveCommit, kReadWrite)) << std::hex << c.address;
    StoreBE32(memory.TranslateVirtual(c.address), 0xCAFEF00D);
    ASSERT_TRUE(heap.Decommit(c.address, c.size)) << std::hex << c.address;
    EXPECT_EQ(heap.QueryRangeAccess(c.address, c.address), kRangeAccessNone) << std::hex << c.address;
    EXPECT_EQ(ProbeHostAccess(memory.TranslateVirtual(c.address)), 0u) << std::hex << c.address;
    // Committing without reserving works only because Decommit kept the reservation.
    ASSERT_TRUE(heap.AllocFixed(c.address, c.size, kMemoryAllocationCommit, kReadWrite)) << std::hex << c.address;
    EXPECT_EQ(LoadBE32(memory.TranslateVirtual(c.address)), 0u) << std::hex << c.address;

    // Written again so that the zero expected after the release is not left over from the
    // decommit.
    StoreBE32(memory.TranslateVirtual(c.address), 0xCAFEF00D);
    // In the first case this is the second page of the reservation. In the others the reservation
    // is a single page, so it is the page after it.
    EXPECT_FALSE(heap.Release(c.address + heap.page_size())) << "only a reservation's base releases it";
    ASSERT_EQ(heap.Release(c.address), c.size) << std::hex << c.address;
    HeapAllocationInfo info;
    ASSERT_TRUE(heap.QueryRegionInfo(c.address, info));
    // A state of 0 means free, neither reserved nor committed, so the next step has to reserve as
    // well as commit.
    EXPECT_EQ(info.state, 0u) << std::hex << c.address;
    ASSERT_TRUE(heap.AllocFixed(c.address, c.size, kReserveCommit, kReadWrite)) << std::hex << c.address;
    EXPECT_EQ(LoadBE32(memory.TranslateVirtual(c.address)), 0u) << std::hex << c.address;
  }
}

TEST_F(MemoryTest, RefusesRangesThatLeaveTheHeapOrWrap) {
  // Reserved but not committed. The table needs it for the refusal of a second reservation and for
  // the commit that follows, which is accepted.
  ASSERT_TRUE(Heap(0x300000).AllocFixed(0x300000, 0x1000, kMemoryAllocationReserve, kReadWrite));
  struct Case {
    std::uint32_t heap;
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t type;
    std::uint32_t protect;
    bool accepted;
  };
  // Accepted rows end exactly at the heap's last byte, and their neighbours go one byte further:
  // 0x3FFFE000 + 0x2001 has its last byte at 0x40000000. The size 0xFFFFFFFF makes the 32-bit end
  // wrap below the start, which must not pass as a short range.
  const Case cases[] = {
      {0x00000000, 0x3FFFF000, 0x1000, kReserveCommit, kReadWrite, true},
      {0x00000000, 0x3FFFE000, 0x2001, kReserveCommit, kReadWrite, false},
      {0x00000000, 0x00400000, 0xFFFFFFFF, kReserveCommit, kReadWrite, false},
      {0x00000000, 0x40000000, 0x1000, kReserveCommit, kReadWrite, false},
      {0x00000000, 0x00008000, 0x1000, kReserveCommit, kReadWrite, false},  // the null guard
      {0x00000000, 0x00500000, 0, kReserveCommit, kReadWrite, false},
      {0x00000000, 0x00500000, 0x1000, 0, kReadWrite, false},
      {0x00000000, 0x00500000, 0x1000, 4, kReadWrite, false},
      {0x00000000, 0x00500000, 0x1000, kReserveCommit, 0x10, false},
      {0x00000000, 0x00500000, 0x1000, kMemoryAllocationCommit, kReadWrite, false},  // not reserved
      {0x00000000, 0x00300000, 0x1000, kMemoryAllocationReserve, kReadWrite, false},  // reserved twice
      {0x00000000, 0x00300000, 0x1000, kMemoryAllocationCommit, kReadWrite, true},
      {0xE0000000, 0xFFFFE000, 0x1000, kReserveCommit, kReadWrite, true},
      {0xE0000000, 0xFFFFE000, 0x1001, kReserveCommit, kReadWrite, false},
      {0xE0000000, 0xFFFFFFFF, 0x1, kReserveCommit, kReadWrite, false},
  };
  for (const Case& c : cases) {
    // The heap is named by its own column and not looked up from the address, since some addresses
    // lie outside the heap under test.
    EXPECT_EQ(Heap(c.heap).AllocFixed(c.address, c.size, c.type, c.protect), c.accepted)
        << std::hex << c.address << " +" << c.size;
  }
  // The view ends at 0xFFFFEFFF. Asking up to 0xFFFFFFFF gives none although the committed page is
  // part of the range, and the exact range gives read-write.
  EXPECT_EQ(Heap(0xE0000000).QueryRangeAccess(0xFFFFE000, 0xFFFFFFFF), kRangeAccessNone);
  EXPECT_EQ(Heap(0xE0000000).QueryRangeAccess(0xFFFFE000, 0xFFFFEFFF), kRangeAccessReadWrite);
  EXPECT_FALSE(Heap(0).Protect(0x3FFFF000, 0x2000, kMemoryProtectRead));
  // 0x3FFFF000 + 0xFFFFFFFF wraps to 0x3FFFEFFF in 32 bits, below the start. The page itself is
  // committed by the first row of the table, so the refusal is due to the size.
  EXPECT_FALSE(Heap(0).Decommit(0x3FFFF000, 0xFFFFFFFF));
  // The alignment 0x3000 is not a power of two.
  EXPECT_FALSE(Heap(0).Alloc(0x1000, 0x3000, kReserveCommit, kReadWrite, false));
  // The low end lies above the high end, so the range is empty.
  EXPECT_FALSE(Heap(0).AllocRange(0x20000000, 0x1FFFFFFF, 0x1000, 0, kReserveCommit, kReadWrite, false));
  // The size equals the whole heap, which can never be free because the null guard takes its first
  // 64 KiB.
  EXPECT_FALSE(Heap(0).Alloc(0x40000000, 0, kMemoryAllocationReserve, kReadWrite, false)) << "larger than what is free";
}

TEST_F(MemoryTest, AllocFindsAlignedFreeRangesFromEitherEnd) {
  BaseHeap& heap = Heap(0);
  struct Case {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t size;
    std::uint32_t alignment;
    bool top_down;
    std::optional<std::uint32_t> expected;
  };
  // The rows build on each other. The first takes 0x10000 to 0x12FFF, so the second moves to the
  // next 64 KiB boundary, and the third, which asks for no special alignment, fits right behind
  // the first. The last finds nothing because the row before it filled its whole 64 KiB range.
  const Case cases[] = {
      {0, 0x3FFFFFFF, 0x3000, 0x10000, false, 0x10000},  // above the null guard
      {0, 0x3FFFFFFF, 0x3000, 0x10000, false, 0x20000},
      {0, 0x3FFFFFFF, 0x1000, 0, false, 0x13000},  // the gap after the first one
      {0, 0x3FFFFFFF, 0x3000, 0x10000, true, 0x3FFF0000},
      {0, 0x3FFFFFFF, 0x3000, 0x10000, true, 0x3FFE0000},
      {0x20000000, 0x2000FFFF, 0x10000, 0, false, 0x20000000},
      {0x20000000, 0x2000FFFF, 0x1000, 0, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heap.AllocRange(c.low, c.high, c.size, c.alignment, kReserveCommit, kReadWrite, c.top_down),
              c.expected)
        << std::hex << c.low << "-" << c.high << " " << c.size;
  }
}

TEST_F(MemoryTest, ConcurrentAllocationsNeverOverlap) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 64;
  // Sized before the threads start, and each thread appends only to its own list, so the results
  // need no lock and the outer vector never moves.
  std::vector<std::vector<std::uint32_t>> results(kThreads);
  {
    // The jthreads join when this block ends, so the results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // Odd rounds search from the top and even ones from the bottom, so the threads compete
          // at both ends of the heap.
          const auto address = Heap(0xA0000000).Alloc(0x10000, 0, kReserveCommit, kReadWrite, (i & 1) != 0);
          if (address) results[t].push_back(*address);
        }
      });
    }
  }
  std::set<std::uint32_t> distinct;
  for (const auto& list : results) distinct.insert(list.begin(), list.end());
  // All blocks have the size of one page, so two that overlap would share a base address. 8 x 64 =
  // 512 distinct bases shows that none overlapped and none failed.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// Passed to the callback as its context. It records the calls and also steers the callback through
// its last two fields, so a test can change the behaviour between triggers.
struct CallbackLog {
  struct Call {
    std::uint32_t start;
    std::uint32_t length;
    bool exact;
  };
  std::vector<Call> calls;
  // The physical start and length that the callback reports as covered. A length of 0 makes it
  // return the range it was given.
  std::pair<std::uint32_t, std::uint32_t> covered{0, 0};
  // When set, the callback adds a watch from inside the notification.
  Memory* rewatch = nullptr;
};

std::pair<std::uint32_t, std::uint32_t> RecordInvalidation(void* context, std::uint32_t start, std::uint32_t length,
                                                           bool exact) {
  // The context must be a live CallbackLog for as long as the callback is registered.
  auto& log = *static_cast<CallbackLog*>(context);
  log.calls.push_back({start, length, exact});
  // Taking the global critical region again from inside a callback must work.
  if (log.rewatch) log.rewatch->EnablePhysicalMemoryAccessCallbacks(0x70000, 0x1000, true, false);
  return log.covered.second ? log.covered : std::pair{start, length};
}

TEST_F(MemoryTest, WritesToWatchedPhysicalPagesReachTheCallbacksThroughEveryView) {
  CallbackLog log;
  void* handle = memory.RegisterPhysicalMemoryInvalidationCallback(RecordInvalidation, &log);
  ASSERT_NE(handle, nullptr);
  struct Case {
    std::uint32_t guest_address;  // physical 0x20100
  };
  // The views reach the same physical address by different guest addresses: in the last one,
  // 0x1F100 + 0x1000 = 0x20100.
  const Case cases[] = {{0xA0020100}, {0xC0020100}, {0xE001F100}};
  // Held across the loop because TriggerPhysicalMemoryCallbacks throws unless it is given a lock
  // that holds this region.
  auto lock = thread::global_critical_region::Acquire();
  for (const Case& c : cases) {
    log.calls.clear();
    // Watches two pages, physical 0x20000 and 0x21000, for writes. It is repeated for each case
    // because the triggers below use both watches up.
    ASSERT_TRUE(memory.EnablePhysicalMemoryAccessCallbacks(0x20000, 0x2000, true, false));
    // A read does not set off a write watch, so the page must still be watched for the next call.
    EXPECT_FALSE(memory.TriggerPhysicalMemoryCallbacks(lock, c.guest_address, 0x10, false, true));
    EXPECT_TRUE(memory.TriggerPhysicalMemoryCallbacks(lock, c.guest_address, 0x10, true, true));
    ASSERT_EQ(log.calls.size(), 1u) << std::hex << c.guest_address;
    // The callback gets the physical address, not the guest address, so the value is the same for
    // all three views.
    EXPECT_EQ(log.calls[0].start, 0x20100u);
    EXPECT_EQ(log.calls[0].length, 0x10u);
    EXPECT_TRUE(log.calls[0].exact);
    // The written page is no longer watched; its neighbour still is.
    EXPECT_FALSE(memory.TriggerPhysicalMemoryCallbacks(lock, c.guest_address, 0x10, true, true));
    EXPECT_TRUE(memory.TriggerPhysicalMemoryCallbacks(lock, c.guest_address + 0x1000, 4, true, true));
    // One call for each page. The write to the page that was no longer watched added none.
    EXPECT_EQ(log.calls.size(), 2u);
  }
  EXPECT_FALSE(memory.TriggerPhysicalMemoryCallbacks(lock, 0x00020000, 4, true, true)) << "not a physical view";
  // The view ends at 0xFFFFEFFF, and 0xFFFFE000 + 0x2000 also wraps to 0 in 32 bits.
  EXPECT_FALSE(memory.TriggerPhysicalMemoryCallbacks(lock, 0xFFFFE000, 0x2000, true, true)) << "past the view";
  lock.unlock();
  memory.UnregisterPhysicalMemoryInvalidationCallback(handle);
}

TEST_F(MemoryTest, TriggerFlagsDecideWhatStopsBeingWatched) {
  CallbackLog log;
  CallbackLog second;
  void* handle = memory.RegisterPhysicalMemoryInvalidationCallback(RecordInvalidation, &log);
  void* second_handle = memory.RegisterPhysicalMemoryInvalidationCallback(RecordInvalidation, &second);
  auto lock = thread::global_critical_region::Acquire();

  // Inexact: the range a subscriber covers stops being watched with it.
  log.covered = {0x40000, 0x2000};
  memory.EnablePhysicalMemoryAccessCallbacks(0x40000, 0x2000, true, false);
  EXPECT_TRUE(memory.TriggerPhysicalMemoryCallbacks(lock, 0xA0040000, 4, true, false));
  // The second page was never written, but the inexact trigger ended its watch together with the
  // range that the callback returned.
  EXPECT_FALSE(memory.TriggerPhysicalMemoryCallbacks(lock, 0xA0041000, 4, true, true));
  EXPECT_EQ(second.calls.size(), 1u) << "every callback hears of the write";
  // Back to returning the given range, so that the steps below are not affected by the two-page
  // answer.
  log.covered = {0, 0};

  // Without unwatching, the page keeps reporting.
  memory.EnablePhysicalMemoryAccessCallbacks(0x50000, 0x1000, true, false);
  // The last argument keeps the watch, so the same write reports twice and the log grows from 1
  // call to 3.
  EXPECT_TRUE(memory.TriggerPhysicalMemoryCallbacks(lock, 0xA0050000, 4, true, true, false));
  EXPECT_TRUE(memory.TriggerPhysicalMemoryCallbacks(lock, 0xA0050000, 4, true, true, false));
  EXPECT_EQ(log.calls.size(), 3u);

  // Data-provider watches answer any access, without invalidation callbacks.
  memory.EnablePhysicalMemoryAccessCallbacks(0x60000, 0x1000, false, true);
  // A read is enough here, and it ends the watch, so the same read right after finds nothing.
  EXPECT_TRUE(memory.TriggerPhysicalMemoryCallbacks(lock, 0xA0060000, 4, false, true));
  EXPECT_FALSE(memory.TriggerPhysicalMemoryCallbacks(lock, 0xA0060000, 4, false, true));
  EXPECT_EQ(log.calls.size(), 3u);

  // A callback may take the global critical region again.
  log.rewatch = &memory;
  memory.EnablePhysicalMemoryAccessCallbacks(0x30000, 0x1000, true, false);
  EXPECT_TRUE(memory.TriggerPhysicalMemoryCallbacks(lock, 0xA0030000, 4, true, true));
  log.rewatch = nullptr;

  memory.UnregisterPhysicalMemoryInvalidationCallback(handle);
  memory.UnregisterPhysicalMemoryInvalidationCallback(second_handle);
  // Taken after unregistering, so any later growth would come from a callback that should be gone.
  const std::size_t calls = log.calls.size();
  // The trigger reports that a watched page was hit even with no callback left to tell.
  EXPECT_TRUE(memory.TriggerPhysicalMemoryCallbacks(lock, 0xA0070000, 4, true, true)) << "watched by the callback";
  EXPECT_EQ(log.calls.size(), calls) << "unregistered callbacks are not called";

  struct RangeCase {
    std::uint32_t address;
    std::uint32_t length;
    bool accepted;
  };
  // Physical memory ends at 0x20000000: the first row fills it exactly and the second goes one
  // byte over. 0xFFFFF000 + 0x2000 wraps to 0x1000, and an empty range is refused as well.
  const RangeCase ranges[] = {{0x1FFFF000, 0x1000, true}, {0x1FFFF000, 0x1001, false},
                              {0xFFFFF000, 0x2000, false}, {0x1000, 0, false}};
  for (const RangeCase& c : ranges) {
    EXPECT_EQ(memory.EnablePhysicalMemoryAccessCallbacks(c.address, c.length, true, false), c.accepted)
        << std::hex << c.address << " +" << c.length;
  }
}

TEST_F(MemoryTest, TriggerNeedsTheGlobalCriticalRegionHeld) {
  // The right mutex but not locked, and below it a locked but different mutex. Each fails one half
  // of the requirement.
  std::unique_lock<std::recursive_mutex> not_held(thread::global_critical_region::mutex(), std::defer_lock);
  EXPECT_THROW(memory.TriggerPhysicalMemoryCallbacks(not_held, 0xA0000000, 4, true, true), std::logic_error);
  std::recursive_mutex other;
  std::unique_lock<std::recursive_mutex> wrong(other);
  EXPECT_THROW(memory.TriggerPhysicalMemoryCallbacks(wrong, 0xA0000000, 4, true, true), std::logic_error);
}

TEST(GlobalCriticalRegion, IsOneRecursiveMutexForTheProcess) {
  EXPECT_EQ(&thread::global_critical_region::mutex(), &thread::global_critical_region::mutex());
  auto outer = thread::global_critical_region::Acquire();
  // A second lock on the same thread would block or fail if the mutex were not recursive.
  auto inner = thread::global_critical_region::Acquire();
  bool other_thread_got_it = true;
  // Must run on another thread, because the owner of a recursive mutex can always lock it again.
  std::thread([&] { other_thread_got_it = thread::global_critical_region::mutex().try_lock(); }).join();
  EXPECT_FALSE(other_thread_got_it);
  // The mutex is locked twice, so it becomes free for others only after both unlocks.
  inner.unlock();
  outer.unlock();
  std::thread([&] {
    other_thread_got_it = thread::global_critical_region::mutex().try_lock();
    // Only the thread that took the mutex may release it, so this happens before the thread ends.
    if (other_thread_got_it) thread::global_critical_region::mutex().unlock();
  }).join();
  EXPECT_TRUE(other_thread_got_it);
}

TEST(ByteOrder, StoresGuestOrderAndReadsItBack) {
  std::uint8_t bytes[8] = {};
  StoreBE16(bytes, 0x1234);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 2), (std::vector<std::uint8_t>{0x12, 0x34}));
  EXPECT_EQ(LoadBE16(bytes), 0x1234);
  StoreBE32(bytes + 1, 0x11223344);  // unaligned on purpose
  EXPECT_EQ(std::vector<std::uint8_t>(bytes + 1, bytes + 5), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(LoadBE32(bytes + 1), 0x11223344u);
  StoreBE64(bytes, 0x0102030405060708);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(LoadBE64(bytes), 0x0102030405060708u);
  StoreBEFloat(bytes, 1.0f);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{0x3F, 0x80, 0x00, 0x00}));
  EXPECT_EQ(LoadBEFloat(bytes), 1.0f);
  StoreBEDouble(bytes, -2.5);
  // -2.5 is -1.25 x 2: the sign bit with the exponent 0x400 gives 0xC00, and the fraction 0.25
  // adds the digit 4. The remaining bytes are zero and are covered by reading the value back.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 2), (std::vector<std::uint8_t>{0xC0, 0x04}));
  EXPECT_EQ(LoadBEDouble(bytes), -2.5);
}

}  // namespace
}  // namespace kuv::memory

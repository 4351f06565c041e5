/*
 * Compares what GuestRangeCache returns, pointer or error text, with what the uncached checks give
 * for the same range. The mapping test looks a range up twice, changes the heap's page table and
 * looks again, so a stale entry would show as a missing error. The epoch test covers the heap
 * counter that changes with the mapping. ErrorOf turns a throw into its text, and an empty string
 * means the call returned.
 */
#include <set>

#include "guest_memory_fixture.h"
#include "native_graphics/bridge/guest_range_cache.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native::test {
namespace {

using GuestRangeCacheTest = GuestMemoryTest;

// A range checked once is checked again after any change of its heap's
// page table, never served from the cache past it.
TEST_F(GuestRangeCacheTest, AChangedMappingIsCheckedAgain) {
  struct Case {
    const char* name;
    bool write;
    std::function<bool(kuv::memory::BaseHeap&, std::uint32_t page)> change;
    const char* error;
  };
  const Case cases[] = {
      {"read, page made inaccessible", false,
       [](kuv::memory::BaseHeap& heap, std::uint32_t page) {
         return heap.Protect(page, 0x1000, kuv::memory::kMemoryProtectNoAccess);
       },
       "unreadable guest shader memory"},
      {"read, page decommitted", false,
       [](kuv::memory::BaseHeap& heap, std::uint32_t page) { return heap.Decommit(page, 0x1000); },
       "unreadable guest shader memory"},
      {"write, page made read-only", true,
       [](kuv::memory::BaseHeap& heap, std::uint32_t page) { return heap.Protect(page, 0x1000, kReadOnly); }, "any"},
      {"read, another page of the heap changed", false,
       [](kuv::memory::BaseHeap& heap, std::uint32_t page) { return heap.Protect(page + 0x1000, 0x1000, kReadOnly); },
       ""},
  };
  // Each case gets its own two pages, the one looked up and its neighbour, so protections left by
  // one case do not reach the next: the first case uses kWritable, the last kWritable + 0x6000.
  std::uint32_t page = kWritable;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestRangeCache cache;
    const std::uint32_t address = page + 0x10;
    const auto use = [&] { return c.write ? cache.Write(reader, address, 16, 8) : cache.Read(reader, address, 16); };
    EXPECT_EQ(use(), Host(address));
    // The repeat runs on an unchanged mapping, so the range has been looked up before the change
    // below.
    EXPECT_EQ(use(), Host(address));
    ASSERT_TRUE(c.change(Heap(page), page));
    const std::string error = ErrorOf([&] { EXPECT_EQ(use(), Host(address)); });
    if (std::string(c.error) == "any") {
      EXPECT_NE(error, "");
    } else {
      EXPECT_EQ(error, c.error);
    }
    // Checked again under the new epoch, the range is remembered again.
    if (error.empty()) {
      // Reached when the change hit just the neighbouring page. That page changes once more, and
      // the range, itself untouched, must still resolve to the same host pointer.
      ASSERT_TRUE(Heap(page).Protect(page + 0x1000, 0x1000, kReadWrite));
      EXPECT_EQ(use(), Host(address));
    }
    page += 0x2000;
  }
}

// What the uncached checks refuse, the cache refuses too, every time.
TEST_F(GuestRangeCacheTest, RefusesWhatTheChecksRefuse) {
  GuestRangeCache cache;
  // The second round shows that a refused range was not remembered as a good one.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ErrorOf([&] { cache.Read(reader, 0, 4); }), ErrorOf([&] { reader.Bytes(0, 4); }));
    EXPECT_EQ(ErrorOf([&] { cache.Read(reader, kReservedPage, 4); }), ErrorOf([&] { reader.Bytes(kReservedPage, 4); }));
    EXPECT_EQ(ErrorOf([&] { cache.Write(reader, kReadOnlyPage, 8, 8); }),
              ErrorOf([&] { ResolveGuestWriteBytes(reader, kReadOnlyPage, 8, 8); }));
    EXPECT_EQ(ErrorOf([&] { cache.Write(reader, kWritable + 4, 8, 8); }),
              ErrorOf([&] { ResolveGuestWriteBytes(reader, kWritable + 4, 8, 8); }));
    // Two empty strings would also compare equal above, so this proves that the misaligned write
    // is refused.
    EXPECT_NE(ErrorOf([&] { cache.Write(reader, kWritable + 4, 8, 8); }), "");
  }
}

// Two address spaces with the same guest ranges: each reader gets its own
// memory's bytes, whatever the cache met before.
TEST_F(GuestRangeCacheTest, ASlotOfAnotherMemoryNeverMatches) {
  kuv::memory::Memory other_memory;
  ASSERT_TRUE(other_memory.LookupHeap(kWritable)->AllocFixed(kWritable, 0x1000, kReserveCommit, kReadWrite));
  const GuestReader other(other_memory.virtual_membase(), &other_memory);
  GuestRangeCache cache;
  // Alternating the readers makes each later lookup follow one for the same address in the other
  // memory.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cache.Read(reader, kWritable, 4), reader.Bytes(kWritable, 4));
    EXPECT_EQ(cache.Read(other, kWritable, 4), other.Bytes(kWritable, 4));
  }
  EXPECT_NE(cache.Read(reader, kWritable, 4), cache.Read(other, kWritable, 4));
}

TEST(BaseHeapEpochTest, EveryMappingChangeMovesTheEpochToAValueNoHeapHad) {
  kuv::memory::Memory memory;
  kuv::memory::BaseHeap& heap = *memory.LookupHeap(kWritable);
  // Two heaps of one memory must already differ, so the epoch cannot be a per-heap count from a
  // common start.
  std::set<std::uint64_t> seen{heap.mapping_epoch(), memory.LookupHeap(0x40000000)->mapping_epoch()};
  EXPECT_EQ(seen.size(), 2u);
  // The order matters, since each step works on the state the one before it left: reserve, commit,
  // protect, decommit, release.
  const std::function<bool()> changes[] = {
      [&] { return heap.AllocFixed(kWritable, 0x2000, kuv::memory::kMemoryAllocationReserve, kReadWrite); },
      [&] { return heap.AllocFixed(kWritable, 0x2000, kuv::memory::kMemoryAllocationCommit, kReadWrite); },
      [&] { return heap.Protect(kWritable, 0x1000, kReadOnly); },
      [&] { return heap.Decommit(kWritable, 0x1000); },
      [&] { return heap.Release(kWritable).has_value(); },
  };
  for (const auto& change : changes) {
    ASSERT_TRUE(change());
    // insert reports false for a value already in the set, so a repeated epoch fails here.
    EXPECT_TRUE(seen.insert(heap.mapping_epoch()).second);
  }
  kuv::memory::Memory later;
  EXPECT_TRUE(seen.insert(later.LookupHeap(kWritable)->mapping_epoch()).second);
}

}  // namespace
}  // namespace qel::native::test

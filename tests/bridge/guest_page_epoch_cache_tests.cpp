#include "guest_memory_fixture.h"

#include <memory>

#include "native_graphics/bridge/guest_page_epoch_cache.h"
#include "native_graphics/bridge/guest_writes.h"

namespace qel::native::test {
namespace {

using GuestPageEpochCacheTest = GuestMemoryTest;

// A page served from the cache is checked again after any change of its
// heap's page table, and never served past a change that refuses it.
TEST_F(GuestPageEpochCacheTest, AChangedMappingIsCheckedAgain) {
  struct Case {
    const char* name;
    bool write;
    std::function<bool(kuv::memory::BaseHeap&, std::uint32_t page)> change;
    bool refused;
  };
  const Case cases[] = {
      {"read, page made inaccessible", false,
       [](kuv::memory::BaseHeap& heap, std::uint32_t page) {
         return heap.Protect(page, 0x1000, kuv::memory::kMemoryProtectNoAccess);
       },
       true},
      {"read, page decommitted", false,
       [](kuv::memory::BaseHeap& heap, std::uint32_t page) { return heap.Decommit(page, 0x1000); }, true},
      {"write, page made read-only", true,
       [](kuv::memory::BaseHeap& heap, std::uint32_t page) { return heap.Protect(page, 0x1000, kReadOnly); }, true},
      {"write, another page of the heap changed", true,
       [](kuv::memory::BaseHeap& heap, std::uint32_t page) { return heap.Protect(page + 0x1000, 0x1000, kReadOnly); },
       false},
  };
  std::uint32_t page = kWritable;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestPageEpochCache cache;
    // Two ranges of one page: the second is served by the first's check.
    const auto use = [&](std::uint32_t offset) {
      return c.write ? cache.Write(reader, page + offset, 8, 8) : cache.Read(reader, page + offset, 8);
    };
    EXPECT_EQ(use(0x10), Host(page + 0x10));
    EXPECT_EQ(use(0xFF8), Host(page + 0xFF8));
    ASSERT_TRUE(c.change(Heap(page), page));
    const std::string error = ErrorOf([&] { EXPECT_EQ(use(0x20), Host(page + 0x20)); });
    EXPECT_EQ(!error.empty(), c.refused) << error;
    if (c.write) {
      EXPECT_EQ(error, ErrorOf([&] { ResolveGuestWriteBytes(reader, page + 0x20, 8, 8); }));
    } else {
      EXPECT_EQ(error, ErrorOf([&] { reader.Bytes(page + 0x20, 8); }));
    }
    page += 0x2000;
  }
}

// What the uncached checks refuse, the cache refuses too, also right after
// it served the same page.
TEST_F(GuestPageEpochCacheTest, RefusesWhatTheChecksRefuse) {
  struct Case {
    const char* name;
    std::uint32_t warm;  // a good read of the page first, 0 for none
    std::uint32_t address;
    std::uint64_t length;
    std::uint64_t element_size;  // 0: a read
  };
  const Case cases[] = {
      {"address 0", 0, 0, 4, 0},
      {"reserved page", kReservedPage - 8, kReservedPage, 4, 0},
      {"read into the reserved page", kReservedPage - 8, kReservedPage - 8, 16, 0},
      {"write to a read-only page", kReadOnlyPage, kReadOnlyPage, 8, 8},
      {"misaligned write", kWritable, kWritable + 4, 8, 8},
      {"write of another element size", kWritable, kWritable, 8, 2},
      {"empty write", kWritable, kWritable, 0, 4},
      {"write past the page into the read-only page", kReadOnlyPage - 8, kReadOnlyPage - 8, 16, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestPageEpochCache cache;
    const auto cached = [&] {
      if (c.element_size == 0) {
        cache.Read(reader, c.address, c.length);
      } else {
        cache.Write(reader, c.address, c.length, c.element_size);
      }
    };
    const auto uncached = [&] {
      if (c.element_size == 0) {
        reader.Bytes(c.address, c.length);
      } else {
        ResolveGuestWriteBytes(reader, c.address, c.length, c.element_size);
      }
    };
    if (c.warm != 0) {
      ASSERT_EQ(cache.Read(reader, c.warm, 4), Host(c.warm));
      if (c.warm < kReadOnlyPage) {
        ASSERT_EQ(cache.Write(reader, c.warm & ~7u, 8, 8), Host(c.warm & ~7u));
      }
    }
    const std::string expected = ErrorOf(uncached);
    EXPECT_NE(expected, "");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ErrorOf(cached), expected);
  }
}

// Two address spaces with the same guest pages: each reader gets its own
// memory's bytes, whatever the cache met before.
TEST_F(GuestPageEpochCacheTest, ASlotOfAnotherMemoryNeverMatches) {
  kuv::memory::Memory other_memory;
  ASSERT_TRUE(other_memory.LookupHeap(kWritable)->AllocFixed(kWritable, 0x1000, kReserveCommit, kReadWrite));
  const GuestReader other(other_memory.virtual_membase(), &other_memory);
  GuestPageEpochCache cache;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cache.Read(reader, kWritable, 4), reader.Bytes(kWritable, 4));
    EXPECT_EQ(cache.Write(other, kWritable + 8, 4, 4), other.Bytes(kWritable + 8, 4));
  }
  EXPECT_NE(cache.Read(reader, kWritable, 4), cache.Read(other, kWritable, 4));
}

// A memory that is gone leaves its slots behind: a later memory, wherever
// it lands, never has them used, nor the heaps they name read.
TEST_F(GuestPageEpochCacheTest, TheSlotsOfAMemoryThatIsGoneAreNeverUsed) {
  GuestPageEpochCache cache;
  for (int round = 0; round < 2; ++round) {
    auto memory = std::make_unique<kuv::memory::Memory>();
    ASSERT_TRUE(memory->LookupHeap(kWritable)->AllocFixed(kWritable, 0x1000, kReserveCommit, kReadWrite));
    const GuestReader fresh(memory->virtual_membase(), memory.get());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(cache.Read(fresh, kWritable, 4), fresh.Bytes(kWritable, 4));
    EXPECT_EQ(cache.Write(fresh, kWritable + 8, 4, 4), fresh.Bytes(kWritable + 8, 4));
  }
}

}  // namespace
}  // namespace qel::native::test

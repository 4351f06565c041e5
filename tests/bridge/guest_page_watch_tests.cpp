/*
 * Checks that writes through alias views of physical memory are noticed by page protection. Arming
 * a watch protects the untracked aliases of a physical range; the first write through one reports
 * the page to a callback and opens that alias again. The audit builds on such a watch and numbers
 * the writes it sees per page. A watch keeps pointers to the memory and the report list, so it
 * must be destroyed before them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kuv/memory/base_heap.h"
#include "kuv/memory/memory.h"
#include "native_graphics/bridge/guest_page_watch.h"
#include "native_graphics/bridge/guest_page_watch_audit.h"

namespace qel::native {
namespace {

using namespace kuv::memory;

struct Report {
  std::uint32_t physical;
  std::uint32_t length;
};

// The context must be the report vector given to the watch, since the cast is unchecked.
void Record(void* context, std::uint32_t physical, std::uint32_t length) {
  static_cast<std::vector<Report>*>(context)->push_back({physical, length});
}

class GuestPageWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tracked by the 0xA0000000 view only; its 0xC0000000 and 0xE0000000
    // aliases are open on the host but untracked.
    ASSERT_TRUE(memory.LookupHeap(0xA0000000)
                    ->AllocFixed(0xA0010000, 0x10000, kMemoryAllocationReserve | kMemoryAllocationCommit,
                                 kMemoryProtectRead | kMemoryProtectWrite));
  }
  // Copies in host byte order straight to the translated address, so nothing but the page
  // protection can notice the write.
  void Write(std::uint32_t guest, std::uint32_t value) {
    std::memcpy(memory.TranslateVirtual(guest), &value, sizeof(value));
  }
  std::uint32_t Read(std::uint32_t guest) {
    std::uint32_t value = 0;
    std::memcpy(&value, memory.TranslateVirtual(guest), sizeof(value));
    return value;
  }

  Memory memory;
  std::vector<Report> reports;
};

TEST_F(GuestPageWatchTest, AWriteThroughAWatchedAliasReportsOnce) {
  NativeAliasWatch watch(&memory, &Record, &reports);
  ArmNativeAliasWatch(watch, 0x10000, 0x1000);
  EXPECT_EQ(ArmedNativeAliasPageCountForTest(), 2u);  // the 0xC0000000 and 0xE0000000 aliases

  Write(0xC0010010, 0x11223344);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].physical, 0x10000u);
  // Four bytes were written at offset 0x10, but the report names the whole page.
  EXPECT_EQ(reports[0].length, 0x1000u);
  EXPECT_EQ(Read(0xA0010010), 0x11223344u);
  // The 0xC0000000 alias was released by its write; the 0xE0000000 one is still armed.
  EXPECT_EQ(ArmedNativeAliasPageCountForTest(), 1u);

  // The page is unwatched now: a second write does not fault.
  Write(0xC0010020, 5);
  EXPECT_EQ(reports.size(), 1u);
  // The tracked view is the runtime's own: no report from here.
  Write(0xA0010030, 6);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(GuestPageWatchTest, ArmingRangesThatNeedNoProtectionProtectsNothing) {
  NativeAliasWatch watch(&memory, &Record, &reports);
  // Physical 0x40000 is committed in no view.
  ArmNativeAliasWatch(watch, 0x40000, 0x2000);
  EXPECT_EQ(ArmedNativeAliasPageCountForTest(), 0u);
  // The first address past physical memory, a range ending one byte too far (0x1FFFF000 + 0x1001 =
  // 0x20000001), and an empty range.
  const std::pair<std::uint32_t, std::uint32_t> bad[] = {{0x20000000, 1}, {0x1FFFF000, 0x1001}, {0x1000, 0}};
  for (const auto& [address, length] : bad) {
    try {
      ArmNativeAliasWatch(watch, address, length);
      ADD_FAILURE() << std::hex << address;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "invalid native alias watch range");
    }
  }
}

TEST_F(GuestPageWatchTest, DisarmingReleasesThePages) {
  {
    NativeAliasWatch watch(&memory, &Record, &reports);
    ArmNativeAliasWatch(watch, 0x10000, 0x1000);
  }
  EXPECT_EQ(ArmedNativeAliasPageCountForTest(), 0u);
  Write(0xC0010010, 1);
  // The 0xE0000000 view is shifted by 0x1000, so 0xE000F010 reaches physical 0x10010, on the page
  // that was armed.
  Write(0xE000F010, 2);
  EXPECT_TRUE(reports.empty());
  // A new watch installs the handler again.
  NativeAliasWatch again(&memory, &Record, &reports);
  ArmNativeAliasWatch(again, 0x10000, 0x1000);
  Write(0xE000F010, 3);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(GuestPageWatchTest, TheAuditRecordsWritesPerPage) {
  GuestMeshWatchAudit audit(&memory);
  // The range runs past the end of physical memory, yet its last valid page is still recorded.
  audit.NoteWrite(0x1FFFF000, 0x2000);
  EXPECT_EQ(audit.WriteSequence(0x1FFFF), 1u);
  EXPECT_TRUE(audit.ForeignWrite(0x1FFFF));  // no owner claimed

  audit.set_owner(CurrentGuestWatchThreadNumber());
  // 0x1001 bytes from 0x5000 reach one byte into page 6. Both pages get number 2, because the
  // sequence counts writes, not pages.
  audit.NoteWrite(0x5000, 0x1001);
  EXPECT_EQ(audit.WriteSequence(0x5), 2u);
  EXPECT_EQ(audit.WriteSequence(0x6), 2u);
  EXPECT_FALSE(audit.ForeignWrite(0x5));

  ArmNativeAliasWatch(audit.watch(), 0x10000, 0x1000);
  Write(0xE000F040, 7);
  // A write caught by the audit's own watch takes the next number in the same sequence.
  EXPECT_EQ(audit.WriteSequence(0x10), 3u);
}

TEST(PhysicalInvalidationRange, AcceptsRangesInsidePhysicalMemory) {
  EXPECT_EQ(CheckPhysicalInvalidationRange(0x1FFFF000, 0x1000), 0x1000u);
  // The result is the room left up to 0x20000000, not the length asked for.
  EXPECT_EQ(CheckPhysicalInvalidationRange(0, 1), 0x20000000u);
  EXPECT_THROW(CheckPhysicalInvalidationRange(0x1FFFF000, 0x1001), std::runtime_error);
  EXPECT_THROW(CheckPhysicalInvalidationRange(0x100, 0), std::runtime_error);
}

}  // namespace
}  // namespace qel::native

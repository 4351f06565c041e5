/*
 * Checks a small cache of resolved guest pages and the capture that records what was read through
 * it. Resolve fills one slot per page and reuses it until the owner's epoch counter moves, which
 * empties the slots; a write upgrades a slot after a separate check. CapturingGuestReader reads
 * through the cache and appends the raw bytes to a GuestReadCapture, which merges neighbouring
 * reads into spans and gives up past its size limit.
 */
#include "guest_memory_fixture.h"
#include "native_graphics/bridge/guest_page_cache.h"
#include "native_graphics/bridge/guest_read_capture.h"

namespace qel::native::test {
namespace {

class GuestPageCacheTest : public GuestMemoryTest {
 protected:
  const GuestPageCache::Slot& SlotOf(std::uint32_t address) { return cache.slots[GuestPageCache::SlotIndex(address)]; }

  // Must be declared before the cache, which takes its address and reads the first epoch from it
  // on construction.
  std::uint64_t epoch_counter = 7;
  GuestPageCache cache{reader, &epoch_counter};
};

TEST_F(GuestPageCacheTest, CachesWholePagesUntilTheEpochChanges) {
  EXPECT_EQ(cache.epoch, 7u);
  EXPECT_EQ(cache.Resolve(kWritable + 0x10, 4, false), Host(kWritable + 0x10));
  EXPECT_EQ(SlotOf(kWritable).page, kWritable);
  EXPECT_FALSE(SlotOf(kWritable).writable);

  // The slot is trusted: a page made inaccessible still reads until the
  // owner says that guest memory may have changed.
  ASSERT_TRUE(Heap(kWritable).Protect(kWritable, 0x1000, kuv::memory::kMemoryProtectNoAccess));
  EXPECT_EQ(cache.Resolve(kWritable + 0x20, 4, false), Host(kWritable + 0x20));
  ++epoch_counter;
  EXPECT_EQ(ErrorOf([&] { cache.Resolve(kWritable + 0x20, 4, false); }), "unreadable guest shader memory");
  // The new epoch is taken over even though the resolve that noticed it failed.
  EXPECT_EQ(cache.epoch, 8u);
  EXPECT_EQ(SlotOf(kWritable).host, nullptr);  // a failure leaves the emptied slot empty
  ++epoch_counter;
  EXPECT_EQ(ErrorOf([&] { cache.WriteU32(kWritable + 0x20, 1); }), "unreadable guest shader memory");
}

TEST_F(GuestPageCacheTest, SixtyFourSlotsMappedByPage) {
  // Page numbers 0x100 and 0x140 are 64 apart, so resolving one evicts the other.
  const std::uint32_t far_page = kWritable + 64 * 0x1000;  // same slot as kWritable
  Commit(far_page, 0x1000, kReadOnly);
  for (std::uint32_t page = 0; page < 16; ++page) cache.Resolve(kWritable + page * 0x1000, 4, false);
  // Checked in a second loop, after all 16 pages are resolved, so that two pages sharing a slot
  // would show up.
  for (std::uint32_t page = 0; page < 16; ++page) EXPECT_EQ(SlotOf(kWritable + page * 0x1000).page, kWritable + page * 0x1000);
  cache.Resolve(far_page + 8, 4, false);
  EXPECT_EQ(SlotOf(kWritable).page, far_page);
  EXPECT_EQ(SlotOf(kWritable + 0x1000).page, kWritable + 0x1000);

  struct Case {
    std::uint32_t address;
    std::uint64_t length;
  };
  // Not cached: across a page end, in page 0, and empty reads.
  for (const Case c : {Case{kWritable + 0x3FFA, 8}, Case{0x00000100, 4}, Case{kWritable + 0x5000, 0}}) {
    GuestPageCache fresh(reader, nullptr);
    // The read in page 0 throws while the other two return; ErrorOf absorbs either outcome, as the
    // slots are what matters here.
    ErrorOf([&] { fresh.Resolve(c.address, c.length, false); });
    for (const GuestPageCache::Slot& slot : fresh.slots) EXPECT_EQ(slot.host, nullptr) << std::hex << c.address;
  }
  // A read across a page end still works, it just goes around the slots.
  EXPECT_EQ(cache.Resolve(kWritable + 0x3FFA, 8, false), Host(kWritable + 0x3FFA));
  EXPECT_EQ(ErrorOf([&] { cache.Resolve(0x100, 4, false); }), "unreadable guest shader memory");
}

TEST_F(GuestPageCacheTest, WritesValidateThePageForWritingOnce) {
  cache.Resolve(kWritable + 0x10, 4, false);
  cache.WriteU32(kWritable + 0x10, 0xDEADBEEF);
  EXPECT_EQ(Word(kWritable + 0x10), 0xDEADBEEFu);
  EXPECT_TRUE(SlotOf(kWritable).writable);
  // A later read must not take the write permission away again, or the next write would repeat its
  // check.
  cache.Resolve(kWritable + 0x14, 4, false);
  EXPECT_TRUE(SlotOf(kWritable).writable);
  EXPECT_EQ(cache.Resolve(kWritable + 0x18, 4, true), Host(kWritable + 0x18));

  cache.Resolve(kReadOnlyPage, 4, false);
  EXPECT_EQ(ErrorOf([&] { cache.WriteU32(kReadOnlyPage, 1); }), "native guest write destination is not writable");
  EXPECT_FALSE(SlotOf(kReadOnlyPage).writable);
  EXPECT_NE(SlotOf(kReadOnlyPage).host, nullptr);  // the read slot survives the failure
  EXPECT_EQ(ErrorOf([&] { cache.WriteU32(kWritable + 2, 1); }), "native guest write destination is not aligned");
  // The range runs into the reserved page, and the failed read check is reported ahead of the
  // missing write permission.
  EXPECT_EQ(ErrorOf([&] { cache.Resolve(kReadOnlyPage + 0xFFC, 8, true); }), "unreadable guest shader memory");
}

TEST(GuestReadCaptureTest, MergesAdjacentReadsAndStopsPastOneMebibyte) {
  GuestReadCapture capture;
  const std::uint8_t word[4] = {1, 2, 3, 4};
  capture.Append(0x1000, word, 4);
  capture.Append(0x1004, word, 4);
  // An empty read adds no span, even at an address that does not continue the last one.
  capture.Append(0x2000, word, 0);
  ASSERT_EQ(capture.spans.size(), 1u);
  EXPECT_EQ(capture.spans[0].length, 8u);

  // A span never grows past 4096 bytes.
  std::vector<std::uint8_t> block(4088);
  capture.Append(0x1008, block.data(), block.size());
  // 8 + 4088 fills the first span to 4096 bytes. Address 0x2000 follows it directly, yet has to
  // open a second span.
  capture.Append(0x2000, word, 4);
  ASSERT_EQ(capture.spans.size(), 2u);
  EXPECT_EQ(capture.spans[0].length, 4096u);
  EXPECT_EQ(capture.spans[1].address, 0x2000u);

  GuestReadCapture full;
  // 262144 words of 4 bytes are exactly 0x100000 bytes, or 256 full spans; the limit itself is
  // still accepted.
  for (std::uint32_t i = 0; i < 262144; ++i) full.Append(0x10000000 + 4 * i, word, 4);
  EXPECT_FALSE(full.disabled);
  EXPECT_EQ(full.bytes.size(), 0x100000u);
  EXPECT_EQ(full.spans.size(), 256u);
  // One word too many drops everything captured so far, and the capture stays disabled for later
  // appends.
  full.Append(0x20000000, word, 4);
  EXPECT_TRUE(full.disabled);
  EXPECT_TRUE(full.spans.empty());
  EXPECT_TRUE(full.bytes.empty());
  full.Append(0x20000000, word, 4);
  EXPECT_TRUE(full.bytes.empty());
}

TEST_F(GuestPageCacheTest, CapturingReaderRecordsWhatItRead) {
  for (std::uint32_t i = 0; i < 8; ++i) SetWord(kWritable + 4 * i, 0xA0 + i);
  GuestReadCapture capture;
  const CapturingGuestReader capturing{&cache, &capture};
  EXPECT_EQ(capturing.ReadU32(kWritable), 0xA0u);
  // The word at the lower address ends up in the low half: 0xA1 from offset 4, 0xA2 from offset 8.
  EXPECT_EQ(capturing.ReadU32Pair(kWritable + 4), 0x000000A2000000A1ull);
  EXPECT_EQ(capturing.ReadWords4(kWritable + 12)[3], 0xA6u);
  // The reads of 4, 8 and 16 bytes follow each other without a gap, which makes one span of 28.
  ASSERT_EQ(capture.spans.size(), 1u);
  EXPECT_EQ(capture.spans[0].length, 28u);
  EXPECT_EQ(capture.bytes.size(), 28u);
  // The capture keeps guest byte order, so the low byte of the first word comes last.
  EXPECT_EQ(capture.bytes[3], 0xA0);
  EXPECT_EQ(ErrorOf([&] { capturing.ReadU32(kReservedPage); }), "unreadable guest shader memory");
  EXPECT_EQ(capture.bytes.size(), 28u);
}

}  // namespace
}  // namespace qel::native::test

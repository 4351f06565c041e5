/*
 * Checks the bookkeeping of the buffer pool without any device, since the ledger works on heap
 * ids, offsets and sizes alone. The tests cover size limits and rounding to 64 KiB runs, first-fit
 * placement, the merging of released ranges, and the dropping of emptied heaps along with the
 * statistics. The flag given to AddHeap decides what happens to an empty heap: a pinned one stays,
 * an on-demand one goes. Each test builds its own ledgers, so their order does not matter.
 */
#include "native_graphics/backend/d3d12/native_buffer_pool_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

namespace qel::native {
namespace {

constexpr std::uint64_t k64K = 65536;
using Ranges = std::map<std::uint64_t, std::uint64_t>;

TEST(NativeBufferPoolLedgerTest, SizesAreChecked) {
  struct Case {
    std::uint64_t heap;
    std::uint64_t largest;
    bool refused;
    std::uint64_t heap_size;
    std::uint64_t max_buffer;
  };
  // Zero on either side is refused, and so is a heap size that cannot be rounded up within 64
  // bits. 100000 lies between one run (65536) and two (131072), so the heap becomes two runs, and
  // the 1 MiB buffer limit is cut down to that heap size.
  const Case cases[] = {
      {0, 1, true, 0, 0},
      {1, 0, true, 0, 0},
      {std::numeric_limits<std::uint64_t>::max(), 1, true, 0, 0},
      {100000, 1u << 20, false, 2 * k64K, 2 * k64K},
      {64u << 20, 8u << 20, false, 64u << 20, 8u << 20},
  };
  for (const Case& c : cases) {
    if (c.refused) {
      try {
        NativeBufferPoolLedger ledger(c.heap, c.largest);
        ADD_FAILURE() << c.heap << " / " << c.largest;
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "a buffer pool needs a heap and a buffer size");
      }
      continue;
    }
    NativeBufferPoolLedger ledger(c.heap, c.largest);
    EXPECT_EQ(ledger.HeapSize(), c.heap_size);
    EXPECT_EQ(ledger.MaxBuffer(), c.max_buffer);
  }
}

TEST(NativeBufferPoolLedgerTest, RequestsRoundToWholeRuns) {
  // A limit that is not a whole number of runs shows that the size asked for is compared, not the
  // rounded one: 196613 bytes pass and take four runs, while 196614 bytes are refused.
  NativeBufferPoolLedger ledger(1u << 20, 3 * k64K + 5);
  struct Case {
    std::uint64_t size;
    std::uint64_t rounded;
  };
  // A result of 0 means there is nothing to allocate or the request is too large. The 64-bit
  // maximum must give 0 too, and not wrap round to a small size while being rounded.
  const Case cases[] = {{0, 0}, {1, k64K}, {k64K, k64K}, {k64K + 1, 2 * k64K}, {3 * k64K + 5, 4 * k64K},
                        {3 * k64K + 6, 0}, {std::numeric_limits<std::uint64_t>::max(), 0}};
  for (const Case& c : cases) EXPECT_EQ(ledger.RoundedRequest(c.size), c.rounded) << c.size;
}

TEST(NativeBufferPoolLedgerTest, FirstFitVisitsOldHeapsAndLowOffsetsFirst) {
  NativeBufferPoolLedger ledger(4 * k64K, 4 * k64K);
  const std::uint64_t pinned = ledger.AddHeap(true);
  const NativeBufferPoolRun a = *ledger.TakeFirstFit(k64K);
  const NativeBufferPoolRun b = *ledger.TakeFirstFit(2 * k64K);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(b.offset, k64K);
  // Runs 0 to 2 are taken, so a single free run is left at 3 * k64K and a request for two cannot
  // fit.
  EXPECT_FALSE(ledger.TakeFirstFit(2 * k64K).has_value());

  const std::uint64_t extra = ledger.AddHeap(false);
  const NativeBufferPoolRun c = *ledger.TakeFromHeap(extra, 2 * k64K);
  EXPECT_EQ(c.heap_id, extra);
  EXPECT_EQ(c.offset, 0u);
  ledger.ReleaseRun(a);
  // The freed first run of the pinned heap comes before the newer heap.
  const NativeBufferPoolRun d = *ledger.TakeFirstFit(k64K);
  EXPECT_EQ(d.heap_id, pinned);
  EXPECT_EQ(d.offset, 0u);
  const NativeBufferPoolRun e = *ledger.TakeFirstFit(k64K);
  EXPECT_EQ(e.heap_id, pinned);
  // With run 0 in use again, the pinned heap's tail is next, still ahead of the two free runs in
  // the newer heap.
  EXPECT_EQ(e.offset, 3 * k64K);
  // The live runs are b and c with two units each, and d and e with one each: six in all, as a was
  // released.
  EXPECT_EQ(ledger.Statistics().live_allocations, 4u);
  EXPECT_EQ(ledger.Statistics().live_bytes, 6 * k64K);
}

TEST(NativeBufferPoolLedgerTest, ReleasedNeighboursMergeIntoOneRange) {
  NativeBufferPoolLedger ledger(4 * k64K, 4 * k64K);
  const std::uint64_t heap = ledger.AddHeap(true);
  const NativeBufferPoolRun a = *ledger.TakeFirstFit(k64K);
  const NativeBufferPoolRun b = *ledger.TakeFirstFit(k64K);
  const NativeBufferPoolRun c = *ledger.TakeFirstFit(k64K);
  // FreeRanges maps each start offset to a length; here just the fourth run is free.
  EXPECT_EQ(ledger.FreeRanges(heap), (Ranges{{3 * k64K, k64K}}));
  ledger.ReleaseRun(a);
  ledger.ReleaseRun(c);  // merges with the free tail
  // The range of a stays apart because b still lies between it and the tail.
  EXPECT_EQ(ledger.FreeRanges(heap), (Ranges{{0, k64K}, {2 * k64K, 2 * k64K}}));
  EXPECT_FALSE(ledger.ReleaseRun(b));  // merges on both sides; pinned heap stays
  EXPECT_EQ(ledger.FreeRanges(heap), (Ranges{{0, 4 * k64K}}));
  EXPECT_TRUE(ledger.HasHeap(heap));
  EXPECT_EQ(ledger.Statistics().live_heaps, 1u);
  EXPECT_EQ(ledger.Statistics().live_allocations, 0u);
  EXPECT_EQ(ledger.Statistics().live_bytes, 0u);
}

TEST(NativeBufferPoolLedgerTest, EmptiedOnDemandHeapIsDropped) {
  NativeBufferPoolLedger ledger(2 * k64K, 2 * k64K);
  ledger.AddHeap(true);
  const std::uint64_t extra = ledger.AddHeap(false);
  const NativeBufferPoolRun first = *ledger.TakeFromHeap(extra, k64K);
  const NativeBufferPoolRun second = *ledger.TakeFromHeap(extra, k64K);
  // ReleaseRun returns true when the release drops the heap. The first call leaves second alive in
  // it; the next one empties it.
  EXPECT_FALSE(ledger.ReleaseRun(first));
  EXPECT_TRUE(ledger.ReleaseRun(second));
  EXPECT_FALSE(ledger.HasHeap(extra));
  // A late release for a heap that is gone changes nothing.
  EXPECT_FALSE(ledger.ReleaseRun(second));
  const NativeD3D12BufferPoolStatistics statistics = ledger.Statistics();
  EXPECT_EQ(statistics.heaps_created, 2u);
  EXPECT_EQ(statistics.heaps_released, 1u);
  EXPECT_EQ(statistics.live_heaps, 1u);
  // Only the pinned heap of two runs is left to count.
  EXPECT_EQ(statistics.heap_bytes, 2 * k64K);
  // Still 0 after second was released twice, so the repeated release did not push the count below
  // zero.
  EXPECT_EQ(statistics.live_allocations, 0u);
  // Taking runs does not raise the allocation total, which is 1 after this call despite the two
  // takes above. The ledger's user reports each outcome, and requested_bytes grows by the 10 bytes
  // asked for, not by a whole run.
  ledger.CountSuccess(10);
  ledger.CountFailure();
  EXPECT_EQ(ledger.Statistics().allocations, 1u);
  EXPECT_EQ(ledger.Statistics().requested_bytes, 10u);
  EXPECT_EQ(ledger.Statistics().failed_allocations, 1u);
}

}  // namespace
}  // namespace qel::native

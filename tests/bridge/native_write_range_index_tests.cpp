/*
 * Checks how a write finds the subscriptions it overlaps. The index holds entries from its last
 * rebuild plus a pending list for later additions, and a lookup must give the same answer from
 * either. Refresh rebuilds once additions or removals pass a limit. Subscriptions that were erased
 * or moved must not be visited through old entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "native_graphics/bridge/native_write_subscriptions.h"

namespace qel::native::test {
namespace {

// Keys reached by a write, sorted.
std::vector<std::uint32_t> Reached(NativeWriteSubscriptionSet& set, std::uint32_t start, std::uint32_t length) {
  std::vector<std::uint32_t> keys;
  NotifyWriteSubscriptions(set, start, length, [&](std::uint32_t key, NativeWriteSubscription&) { keys.push_back(key); });
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(NativeWriteRangeIndexTest, WritesReachTheOverlappingSubscriptions) {
  NativeWriteSubscriptionSet set;
  ASSERT_TRUE(set.index.Refresh(set));  // valid and empty: additions go to pending
  set.Subscribe(1, 0x0F00, 0x101);   // [0x0F00, 0x1001)
  set.Subscribe(2, 0x100F, 0xFF1);   // [0x100F, 0x2000)
  set.Subscribe(3, 0x1010, 0x10);    // [0x1010, 0x1020)
  set.Subscribe(4, 0x4000, 0x10);    // equal starts
  set.Subscribe(5, 0x4000, 0x20);
  set.Subscribe(6, 0x4000, 0x1000);
  set.Subscribe(7, 0x1FFFFF00, 0);   // length 0: only a write leaving the window reaches it
  set.Subscribe(8, 0x100, 0x20000);  // long range far before the others
  struct Case {
    std::uint32_t start;
    std::uint32_t length;
    std::vector<std::uint32_t> keys;
  };
  // Ranges are half-open. The write [0x1000, 0x1010) touches the last byte of key 1 and the first
  // of key 2, but stops just before key 3. A write ending exactly at 0x20000000 is still inside
  // the window and reaches nothing here; one byte more and every subscription is reached, even the
  // empty one.
  const Case cases[] = {
      {0x1000, 0x10, {1, 2, 8}},
      {0x4008, 0x8, {4, 5, 6, 8}},
      {0x4018, 0x1, {5, 6, 8}},
      {0x1000, 0, {}},
      {0x30000, 0x100, {}},
      {0x1FFFFF00, 0x100, {}},
      {0x1FFFFF00, 0x101, {1, 2, 3, 4, 5, 6, 7, 8}},  // runs past the window
      {0x20000000, 0x4, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (int pass = 0; pass < 2; ++pass) {  // pending records, then rebuilt entries
    for (const Case& c : cases) EXPECT_EQ(Reached(set, c.start, c.length), c.keys) << std::hex << c.start;
    set.index.Rebuild(set);
  }
  EXPECT_EQ(set.index.entries.size(), 7u);  // the empty range stays out
}

TEST(NativeWriteRangeIndexTest, ErasedAndRemadeSubscriptionsAreNotVisited) {
  NativeWriteSubscriptionSet set;
  set.Subscribe(1, 0x1000, 0x100);
  set.Subscribe(2, 0x1000, 0x100);
  set.Subscribe(3, 0x1000, 0x100);
  ASSERT_TRUE(set.index.Refresh(set));
  set.Erase(1);
  set.Subscribe(2, 0x8000, 0x100);  // re-made elsewhere: its old entry is stale
  EXPECT_EQ(Reached(set, 0x1000, 0x10), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(Reached(set, 0x8000, 0x10), (std::vector<std::uint32_t>{2}));
  // The erase counts as one removal and moving key 2 as another. Both stay far below the limit, so
  // the only rebuild is the first Refresh.
  EXPECT_EQ(set.index.removals, 2u);
  EXPECT_EQ(set.index.rebuilds, 1u);
}

TEST(NativeWriteRangeIndexTest, RebuildsOnlyPastTheLimits) {
  struct Case {
    std::uint32_t entries;
    std::uint32_t additions;
    std::uint32_t removals;
    bool rebuilt;
  };
  // The cases fit limits of 64 plus an eighth of the entries for additions and 64 plus half for
  // removals. With 800 entries that gives 164 and 464, and the rebuild comes at one more.
  const Case cases[] = {
      {0, 64, 0, false}, {0, 65, 0, true}, {0, 0, 64, false}, {0, 0, 65, true},
      {800, 164, 0, false}, {800, 165, 0, true}, {800, 0, 464, false}, {800, 0, 465, true},
  };
  for (const Case& c : cases) {
    NativeWriteSubscriptionSet set;
    for (std::uint32_t key = 0; key < c.entries; ++key) set.Subscribe(key, key * 0x100, 0x80);
    ASSERT_TRUE(set.index.Refresh(set));
    if (c.entries == 0) set.index.removals = c.removals;  // nothing to erase from an empty index
    for (std::uint32_t key = 0; key < c.removals && key < c.entries; ++key) set.Erase(key);
    for (std::uint32_t key = 0; key < c.additions; ++key) set.Subscribe(0x10000 + key, 0x1000000 + key * 0x100, 0x80);
    // The Refresh above may already have rebuilt, so only the difference is compared.
    const std::uint64_t before = set.index.rebuilds;
    ASSERT_TRUE(set.index.Refresh(set));
    EXPECT_EQ(set.index.rebuilds - before, c.rebuilt ? 1u : 0u) << c.entries << " " << c.additions << " " << c.removals;
    // Found either way.
    if (c.additions != 0) {
      EXPECT_EQ(Reached(set, 0x1000000, 1), (std::vector<std::uint32_t>{0x10000}));
    }
  }
}

TEST(NativeWriteRangeIndexTest, BufferUpdatesSaturateTheCounters) {
  NativeWriteSubscriptionHub hub;
  // Starts one below the largest value. The first update reaches the maximum without trouble; the
  // second would wrap to 0, so the count stays put and the hub is marked degraded. Key 2 goes on
  // counting normally.
  hub.registry.Subscribe(1, 0x1000, 0x100).write_count = ~std::uint64_t{0} - 1;
  hub.registry.Subscribe(2, 0x1080, 0x100);
  NotifyBufferUpdateSubscriptions(hub, 0x1080, 4);
  EXPECT_FALSE(hub.degraded);
  NotifyBufferUpdateSubscriptions(hub, 0x1080, 4);
  EXPECT_TRUE(hub.degraded);
  EXPECT_EQ(hub.registry.subscriptions[1].write_count, ~std::uint64_t{0});
  EXPECT_EQ(hub.registry.subscriptions[2].write_count, 2u);
}

}  // namespace
}  // namespace qel::native::test

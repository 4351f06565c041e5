/*
 * Checks the bookkeeping of a cache that divides a limited sampler heap into equally wide tables,
 * keyed by the bytes of their sampler records. Acquire takes a key, its sampler count, the frame
 * using it and the last completed frame. It returns a table that already holds the key, an unused
 * one, or one whose last use has completed, and throws when there is none. ClaimForPrewarm fills
 * unused tables ahead of use without evicting.
 */
#include "native_graphics/backend/d3d12/native_sampler_table_lru.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::native {
namespace {

// A key of `count` sampler records whose first byte carries the tag.
std::string Key(std::uint32_t tag, std::uint32_t count = 8) {
  std::string key(static_cast<std::size_t>(count) * kNativeSamplerRecordBytes, '\0');
  // The tag takes two bytes, low byte first: 1000 becomes E8 03 and can't collide with tags 0 to
  // 255. An empty key has no room for it.
  if (count != 0) {
    key[0] = static_cast<char>(tag & 0xFF);
    key[1] = static_cast<char>(tag >> 8);
  }
  return key;
}

std::string ErrorOf(auto&& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

TEST(NativeSamplerTableLruTest, ShapeIsChecked) {
  struct Case {
    std::uint32_t width;
    std::uint32_t tables;
    const char* error;
  };
  // The product has to be formed in 64 bits: 0x10000 x 0x10000 would wrap to 0 in 32. Exactly 2048
  // descriptors, as 8 x 256 or 2048 x 1, is still allowed.
  const Case cases[] = {
      {64, 64, "sampler cache of 4096 descriptors exceeds the shader-visible limit of 2048"},
      {0, 8, "sampler cache needs a non-zero shape"},
      {8, 0, "sampler cache needs a non-zero shape"},
      {0x10000, 0x10000, "sampler cache of 4294967296 descriptors exceeds the shader-visible limit of 2048"},
      {8, 256, "no error"},
      {2048, 1, "no error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { NativeSamplerTableLru lru(c.width, c.tables); }), c.error)
        << c.width << " x " << c.tables;
  }
}

TEST(NativeSamplerTableLruTest, SameListSharesOneTable) {
  NativeSamplerTableLru lru(8, 256);
  const NativeSamplerTableClaim first = lru.Acquire(Key(1), 8, 1, 0);
  const NativeSamplerTableClaim again = lru.Acquire(Key(1), 8, 2, 0);
  const NativeSamplerTableClaim other = lru.Acquire(Key(2, 3), 3, 2, 0);
  EXPECT_FALSE(first.hit);
  EXPECT_TRUE(again.hit);
  EXPECT_EQ(again.base, first.base);
  EXPECT_FALSE(other.hit);
  // Table 0 takes a full width of 8, so the second table starts at 8 although its key has just 3
  // samplers.
  EXPECT_EQ(other.base, 8u);
  const NativeSamplerCacheCounters counters = lru.Counters();
  EXPECT_EQ(counters.hits, 1u);
  EXPECT_EQ(counters.tables_created, 2u);
  EXPECT_EQ(counters.tables_in_use, 2u);
  EXPECT_EQ(ErrorOf([&] { lru.Acquire(Key(3, 9), 9, 2, 0); }),
            "a shader asked for 9 samplers but the root signature has 8");
}

TEST(NativeSamplerTableLruTest, FullCacheEvictsOnlyCompletedTables) {
  NativeSamplerTableLru lru(8, 256);
  std::vector<std::uint32_t> bases;
  // Tables 0 to 127 were last used in frame 5 and the rest in frame 6; with frame 4 completed,
  // none may be overwritten yet.
  for (std::uint32_t i = 0; i < 256; ++i) bases.push_back(lru.Acquire(Key(i), 8, i < 128 ? 5 : 6, 4).base);
  EXPECT_EQ(bases.back(), 255u * 8u);

  EXPECT_EQ(ErrorOf([&] { lru.Acquire(Key(1000), 8, 6, 4); }),
            "sampler cache is full at 256 distinct combinations and every one is still in flight; the "
            "shader-visible sampler heap holds at most 2048 descriptors");
  EXPECT_EQ(lru.Counters().tables_in_use, 256u);

  // Tables 0 and 1 are used again in frame 6; the oldest completed table in
  // key order is then table 2.
  lru.Acquire(Key(0), 8, 6, 4);
  lru.Acquire(Key(1), 8, 6, 4);
  const NativeSamplerTableClaim evicting = lru.Acquire(Key(1000), 8, 7, 5);
  EXPECT_FALSE(evicting.hit);
  EXPECT_EQ(evicting.base, bases[2]);
  EXPECT_EQ(lru.Counters().evictions, 1u);
  EXPECT_EQ(lru.Counters().tables_in_use, 256u);
  EXPECT_FALSE(lru.Acquire(Key(2), 8, 7, 5).hit);  // evicted, now takes table 3's place
  EXPECT_EQ(lru.Counters().evictions, 2u);
  EXPECT_TRUE(lru.Acquire(Key(0), 8, 7, 5).hit);
}

TEST(NativeSamplerTableLruTest, OlderUseNeverHidesANewerOne) {
  NativeSamplerTableLru lru(8, 1);
  lru.Acquire(Key(1), 8, 9, 0);
  lru.Acquire(Key(1), 8, 3, 0);  // a late caller with an older frame
  // Had the late call lowered the last use from 9 to 3, completed frame 5 would wrongly free the
  // table.
  EXPECT_THROW(lru.Acquire(Key(2), 8, 9, 5), std::runtime_error);
  EXPECT_FALSE(lru.Acquire(Key(2), 8, 10, 9).hit);
}

TEST(NativeSamplerTableLruTest, PrewarmFillsUnusedTablesOnly) {
  NativeSamplerTableLru lru(8, 2);
  std::uint32_t base = 99;
  EXPECT_TRUE(lru.ClaimForPrewarm(Key(1), 8, &base));
  EXPECT_EQ(base, 0u);
  EXPECT_FALSE(lru.ClaimForPrewarm(Key(1), 8, &base));
  // A list wider than a table is refused with false here, where Acquire throws.
  EXPECT_FALSE(lru.ClaimForPrewarm(Key(2, 9), 9, &base));
  lru.Acquire(Key(3), 8, 4, 0);
  EXPECT_FALSE(lru.ClaimForPrewarm(Key(4), 8, &base));
  EXPECT_EQ(lru.Counters().tables_prewarmed, 1u);

  // A prewarmed table was never read by the GPU: the first to be overwritten.
  const NativeSamplerTableClaim claim = lru.Acquire(Key(5), 8, 5, 0);
  // Table 1 was used in frame 4 and frame 0 is the last completed, so table 0 is the one that can
  // go.
  EXPECT_EQ(claim.base, 0u);
  EXPECT_TRUE(lru.Acquire(Key(3), 8, 5, 0).hit);
}

TEST(NativeSamplerTableLruTest, KeysComeInByteOrderWithPrefixesFirst) {
  NativeSamplerTableLru lru(8, 8);
  // Inserted against the expected order. 0x80 must sort after 0x01, so bytes compare as unsigned.
  lru.Acquire(Key(0x80, 1), 1, 1, 0);
  lru.Acquire(Key(0x01, 2), 2, 1, 0);
  lru.Acquire(Key(0x01, 1), 1, 1, 0);
  lru.Acquire(Key(0, 0), 0, 1, 0);
  const std::vector<std::string> expected = {Key(0, 0), Key(0x01, 1), Key(0x01, 2), Key(0x80, 1)};
  EXPECT_EQ(lru.Keys(), expected);
}

}  // namespace
}  // namespace qel::native

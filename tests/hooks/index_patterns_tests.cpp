/*
 * Checks the index lists built for quads, lines and triangle strips, and the cache that keeps
 * them. The pattern tests call the builders, turn the big-endian bytes back into numbers and
 * compare them with written-out indices, or compare the message of the exception when a type or
 * count is refused. Further tests cover byte order, the largest counts, the winding of strip
 * triangles and random input. The cache tests hand the same builder to the cache, which calls it
 * on a miss, and follow its size, bytes and evictions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/hooks/draw/native_index_patterns.h"
#include "native_graphics/resources/native_generated_index_cache.h"

namespace qel::native {
namespace {

// Joins two bytes into one index, high byte first: 0x01, 0x2C gives 300. An odd byte at the end
// would be left out.
std::vector<std::uint32_t> Indices(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> indices;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) indices.push_back(bytes[at] << 8 | bytes[at + 1]);
  return indices;
}

// An empty result means the pattern was built. Exceptions of other kinds are not caught and fail
// the test.
std::string ErrorOf(std::uint32_t type, std::uint64_t count) {
  try {
    BuildNativeGeneratedIndices(type, count);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

struct PatternCase {
  const char* name;
  std::uint32_t type;
  std::uint64_t count;
  std::vector<std::uint32_t> indices;  // empty: refused with `error`
  // Null for the cases that build a pattern, where it is not read.
  const char* error;
};

class GeneratedIndexPatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(GeneratedIndexPatternTest, BuildsOrRefusesThePattern) {
  const PatternCase& c = GetParam();
  if (c.indices.empty()) {
    EXPECT_EQ(ErrorOf(c.type, c.count), c.error);
    return;
  }
  EXPECT_EQ(Indices(BuildNativeGeneratedIndices(c.type, c.count)->bytes), c.indices);
}

constexpr const char* kCount = "invalid generated index vertex count";
// Strips have two refusals: 1 or 2 vertices, too few for a triangle, give this message, while 0
// vertices already fail as a count.
constexpr const char* kStrip = "invalid native triangle strip size";

// In QuadsOf8 the second quad repeats the first with 4 added. In StripOf5 the odd triangle is 2,
// 1, 3 and not 1, 2, 3, which keeps the winding. 65540 is a multiple of 4 and the count of
// LinesOfAllBits is even, so those two can be refused for their size alone.
INSTANTIATE_TEST_SUITE_P(
    Patterns, GeneratedIndexPatternTest,
    testing::Values(PatternCase{"QuadsOf6", 0, 6, {}, kCount},
                    PatternCase{"QuadsOf8", 0, 8, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}, nullptr},
                    PatternCase{"QuadsOf0", 0, 0, {}, kCount}, PatternCase{"LinesOf3", 1, 3, {}, kCount},
                    PatternCase{"LinesOf4", 1, 4, {0, 1, 2, 3}, nullptr},
                    PatternCase{"StripOf5", 2, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}, nullptr},
                    PatternCase{"StripOf2", 2, 2, {}, kStrip}, PatternCase{"StripOf1", 2, 1, {}, kStrip},
                    PatternCase{"StripOf0", 2, 0, {}, kCount},
                    PatternCase{"OtherType", 3, 4, {}, "invalid native index pattern"},
                    PatternCase{"TypeAboveAll", 0xFFFFFFFF, 4, {}, "invalid native index pattern"},
                    PatternCase{"QuadsPastTheLimit", 0, 65540, {}, kCount},
                    // A count that a 32-bit narrowing would turn into 4.
                    PatternCase{"QuadsOf2Pow32Plus4", 0, (std::uint64_t{1} << 32) + 4, {}, kCount},
                    PatternCase{"LinesOfAllBits", 1, std::numeric_limits<std::uint64_t>::max() - 1, {}, kCount},
                    PatternCase{"StripPastTheLimit", 2, 65537, {}, kCount}),
    [](const testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

TEST(GeneratedIndexPatternBytesTest, IndicesAreStoredHighByteFirst) {
  // Index 300 is the 301st vertex of a line list.
  const auto pattern = BuildNativeGeneratedIndices(1, 302);
  // 302 indices of 2 bytes make 604 bytes. Index 300 starts at byte 600 and is 0x012C.
  ASSERT_EQ(pattern->bytes.size(), 604u);
  EXPECT_EQ(pattern->bytes[600], 0x01);
  EXPECT_EQ(pattern->bytes[601], 0x2C);
}

TEST(GeneratedIndexPatternBytesTest, TheLargestPatternsReachTheLastVertex) {
  const std::vector<std::uint32_t> quads = Indices(BuildNativeGeneratedIndices(0, 65536)->bytes);
  // 65536 vertices are 16384 quads of 6 indices, 98304 in all. The last quad begins at vertex
  // 65532, and its final index, 65535, is the highest that 16 bits can hold.
  ASSERT_EQ(quads.size(), 65536u * 3 / 2);
  EXPECT_EQ(quads.back(), 65535u);
  EXPECT_EQ(quads[quads.size() - 6], 65532u);
  const std::vector<std::uint32_t> strip = Indices(BuildNativeStripIndices(65536));
  ASSERT_EQ(strip.size(), 3u * 65534);
  // The last triangle, i = 65533 (odd): (65534, 65533, 65535).
  EXPECT_EQ((std::vector<std::uint32_t>(strip.end() - 3, strip.end())),
            (std::vector<std::uint32_t>{65534, 65533, 65535}));
}

TEST(GeneratedIndexPatternBytesTest, EveryStripTriangleKeepsTheFirstOnesWinding) {
  // Vertices on a zig-zag: even ones below, odd ones above.
  const std::uint64_t count = 9;
  const std::vector<std::uint32_t> strip = Indices(BuildNativeStripIndices(count));
  ASSERT_EQ(strip.size(), 3 * (count - 2));
  const auto x = [](std::uint32_t v) { return static_cast<double>(v); };
  const auto y = [](std::uint32_t v) { return v % 2 == 0 ? 0.0 : 1.0; };
  // Twice the signed area of the triangle starting at t; its sign is the winding. Triangle 0, (0,
  // 1, 2), gives -2, and triangle 1, stored as (2, 1, 3), gives -2 too. Stored as (1, 2, 3) it
  // would give +2.
  const auto cross = [&](std::size_t t) {
    const std::uint32_t a = strip[t], b = strip[t + 1], c = strip[t + 2];
    return (x(b) - x(a)) * (y(c) - y(a)) - (y(b) - y(a)) * (x(c) - x(a));
  };
  ASSERT_NE(cross(0), 0);
  // A product above 0 needs equal signs, so a flipped triangle fails, and so does one with no
  // area.
  for (std::size_t t = 3; t < strip.size(); t += 3) EXPECT_GT(cross(t) * cross(0), 0) << "triangle " << t / 3;
}

// Random types and counts, near the limits and far beyond: a pattern of
// the right length whose indices stay below the count, or a refusal.
TEST(GeneratedIndexPatternBytesTest, RandomTypesAndCountsGiveAPatternOrARefusal) {
  std::mt19937_64 random(0x114);
  for (int round = 0; round < 1000; ++round) {
    const std::uint32_t type = round % 7 == 0 ? static_cast<std::uint32_t>(random()) : random() % 4;
    const std::uint64_t pick = random() % 8;
    // One pick in eight takes any 64-bit count, one takes 65530 to 65541 around the limit, and the
    // rest stay below 1024, where most patterns can be built.
    const std::uint64_t count = pick == 0 ? random() : pick == 1 ? 65530 + random() % 12 : random() % 1024;
    try {
      const auto pattern = BuildNativeGeneratedIndices(type, count);
      // Reached when the builder has not thrown, so count - 2 cannot wrap: strips of 0 or 1
      // vertices were refused before this line.
      const std::uint64_t expected = type == 0 ? 3 * count / 2 : type == 1 ? count : 3 * (count - 2);
      ASSERT_EQ(pattern->bytes.size(), 2 * expected) << type << " " << count;
      std::uint64_t highest = 0;
      for (std::size_t at = 0; at < pattern->bytes.size(); at += 2) {
        highest = std::max<std::uint64_t>(highest, pattern->bytes[at] << 8 | pattern->bytes[at + 1]);
      }
      ASSERT_LT(highest, count);
    } catch (const std::runtime_error& error) {
      const std::string text = error.what();
      EXPECT_TRUE(text == kCount || text == kStrip || text == "invalid native index pattern") << text;
    }
  }
}

TEST(GeneratedIndexCacheTest, KeepsOnePatternPerTypeAndCount) {
  NativeGeneratedIndexCache cache;
  const auto first = cache.Get(0, 8, &BuildNativeGeneratedIndices);
  // Equal pointers show that the second call returned the stored pattern and did not build a new
  // one.
  EXPECT_EQ(cache.Get(0, 8, &BuildNativeGeneratedIndices), first);
  EXPECT_NE(cache.Get(1, 8, &BuildNativeGeneratedIndices), first);
  EXPECT_THROW(cache.Get(0, 6, &BuildNativeGeneratedIndices), std::runtime_error);
  // The refused quads of 6 leave no entry behind, though their call still counts as a use: four
  // calls, two patterns. The bytes are 12 indices and 8 indices at 2 bytes each.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.uses(), 4u);
  EXPECT_EQ(cache.bytes_in_use(), 24u + 16u);
  // Asks for kEntryLimit + 8 different line patterns, so the entry limit must push some out.
  for (std::uint64_t count = 2; count <= 2 * (NativeGeneratedIndexCache::kEntryLimit + 8); count += 2) {
    cache.Get(1, count, &BuildNativeGeneratedIndices);
  }
  EXPECT_EQ(cache.size(), NativeGeneratedIndexCache::kEntryLimit);
}

TEST(GeneratedIndexCacheTest, TheByteBudgetEvictsTheLeastRecentlyUsed) {
  // A fresh cache has the bridge's limits and misses every pattern.
  NativeGeneratedIndexCache cache;
  EXPECT_EQ(cache.entry_limit(), 64u);
  EXPECT_EQ(cache.byte_budget(), 0x400000u);
  for (std::uint32_t kind = 0; kind < 3; ++kind) EXPECT_EQ(cache.Find(kind, 65536), nullptr);
  // Quads of 65,536 vertices: 98,304 indices of 2 bytes each.
  NativeGeneratedIndexCache small(64, 3 * 196608);
  // The second request for quads is a hit and adds no bytes. Quads and strip together take 589,812
  // of the 589,824 bytes, so both just fit.
  for (std::uint32_t kind : {0u, 0u, 2u}) small.Get(kind, 65536, &BuildNativeGeneratedIndices);
  EXPECT_EQ(small.bytes_in_use(), 196608u + 393204u);
  // The lines (131,072 bytes) do not fit beside both: the quads, used
  // longest ago, go; the quads coming back push the strip out.
  small.Get(1, 65536, &BuildNativeGeneratedIndices);
  EXPECT_EQ(small.Find(0, 65536), nullptr);
  small.Get(0, 65536, &BuildNativeGeneratedIndices);
  EXPECT_EQ(small.Find(2, 65536), nullptr);
  EXPECT_EQ(small.size(), 2u);
  EXPECT_EQ(small.bytes_in_use(), 131072u + 196608u);
  // After the quads go, strip and lines hold 524,276 bytes. Another 196,608 would pass the budget,
  // so the strip goes as well, which makes two evictions.
  EXPECT_EQ(small.evictions(), 2u);
}

}  // namespace
}  // namespace qel::native

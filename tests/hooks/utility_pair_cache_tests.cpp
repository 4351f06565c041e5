// The utility draw's pair classification cache: hits, misses, revisions,
// reuse off and slot sharing.

#include "native_graphics/hooks/draw/native_utility_pair_cache.h"

#include <gtest/gtest.h>

#include <map>

namespace qel::native {
namespace {

constexpr std::uint32_t kXuiVertex = 0x820608B0;
constexpr std::uint32_t kXuiTextured = 0x82060EC8;
constexpr std::uint32_t kXuiSolid = 0x82060DB0;

// Stands in for the source of shader records; lookups counts the calls, which shows whether a
// resolve classified the pair again or used its cached entry.
struct Handles {
  std::map<std::uint32_t, UtilityShaderRecords> records;
  int lookups = 0;
  // The callable captures this, so the Handles object must outlive it. An unknown shader gives
  // empty records and leaves the map unchanged.
  UtilityPairClassificationCache::Lookup Lookup() {
    return [this](std::uint32_t shader) {
      ++lookups;
      const auto found = records.find(shader);
      return found == records.end() ? UtilityShaderRecords{} : found->second;
    };
  }
};

UtilityShaderRecords Middleware(std::uint32_t source, std::uint8_t stage) {
  UtilityShaderRecords records;
  records.middleware = GuestUtilityShader{source, stage};
  return records;
}

TEST(UtilityPairCacheTest, HitsMissesAndRevisions) {
  Handles handles;
  handles.records[0x1000] = Middleware(kXuiVertex, 0);
  handles.records[0x2000] = Middleware(kXuiTextured, 1);
  UtilityPairClassificationCache cache;
  // hits and misses are the cache's running totals after the step, not the change the step makes.
  struct Step {
    UtilityPairRevisions revisions;
    bool reuse;
    std::uint64_t hits;
    std::uint64_t misses;
  };
  const Step steps[] = {
      {{1, 1}, true, 0, 1},   // first draw
      {{1, 1}, true, 1, 1},   // the same pair again
      {{2, 1}, true, 1, 2},   // registered shaders released
      {{2, 2}, true, 1, 3},   // middleware table changed
      {{2, 2}, false, 1, 4},  // reuse off: a miss each time
      {{2, 2}, false, 1, 5},
  };
  for (const Step& step : steps) {
    // The steps share one cache and one pair, so each can hit what the step before it left; a
    // change in either revision alone turns the hit into a miss.
    const UtilityPairClassification& entry = cache.Resolve(0x1000, 0x2000, step.revisions, step.reuse, handles.Lookup());
    EXPECT_EQ(entry.kind.xui(), 1);
    EXPECT_EQ(entry.kind.movie(), 0);
    EXPECT_TRUE(entry.valid);
    EXPECT_EQ(cache.hits(), step.hits);
    EXPECT_EQ(cache.misses(), step.misses);
  }
  // Five misses look up two shaders each; the one hit looks up none.
  EXPECT_EQ(handles.lookups, 2 * 5);
}

TEST(UtilityPairCacheTest, TwoPairsInOneSlotEachGetTheirKind) {
  Handles handles;
  handles.records[0x1000] = Middleware(kXuiVertex, 0);
  handles.records[0x2000] = Middleware(kXuiTextured, 1);
  // A pixel shader 0x200 bytes on shares the slot: (0x2200 >> 2) ^ (0x2200 >> 7)
  // differs from 0x2000's only above bit 2.
  std::uint32_t other = 0x2000 + 0x20;
  // The search asks Slot itself which shader collides, so the test does not depend on how slots
  // are computed.
  while (UtilityPairClassificationCache::Slot(0x1000, other) != UtilityPairClassificationCache::Slot(0x1000, 0x2000)) {
    other += 0x20;
  }
  handles.records[other] = Middleware(kXuiSolid, 1);
  UtilityPairClassificationCache cache;
  // Each resolve displaces the other pair's entry, so the second round misses too: 2 rounds x 2
  // pairs = 4 misses. Matching on the slot without the handles would give the solid pair the
  // textured kind.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(cache.Resolve(0x1000, 0x2000, {}, true, handles.Lookup()).kind.xui(), 1);
    EXPECT_EQ(cache.Resolve(0x1000, other, {}, true, handles.Lookup()).kind.xui(), 2);
  }
  EXPECT_EQ(cache.hits(), 0u);
  EXPECT_EQ(cache.misses(), 4u);
}

TEST(UtilityPairCacheTest, TheRules) {
  struct Case {
    const char* name;
    UtilityShaderRecords vertex;
    UtilityShaderRecords pixel;
    // The packed kind, 0 when no rule matches: the pair that reads as xui() 1 in the first test is
    // 0x100 here.
    std::uint32_t word;
  };
  const Case cases[] = {
      {"XUI textured", Middleware(kXuiVertex, 0), Middleware(kXuiTextured, 1), 0x100},
      {"vertex entry marked pixel", Middleware(kXuiVertex, 1), Middleware(kXuiTextured, 1), 0},
      {"one middleware entry missing", Middleware(kXuiVertex, 0), {}, 0},
      {"movie kind 2", Middleware(0x82060B70, 0), Middleware(0x820641F0, 1), 0x2},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyUtilityPair(c.vertex, c.pixel).word, c.word) << c.name;
}

}  // namespace
}  // namespace qel::native

/*
 * Checks three lookups made for draws: generated index patterns held within an entry count and a
 * byte budget, render state objects found through a short pair before a map, and the packed key of
 * immediate meshes. The cache tests run lists of lookups against a fresh cache, then compare the
 * cache's own counters with a count of calls to the builder or factory. g_builds is global because
 * the builder is a free function and cannot capture a counter, so it has to be zeroed before a
 * case starts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/hooks/draw/native_index_patterns.h"
#include "native_graphics/resources/native_generated_index_cache.h"
#include "native_graphics/resources/native_immediate_mesh_key.h"
#include "native_graphics/resources/native_render_state_cache.h"
#include "test_support/recorded_draw_fakes.h"

namespace qel::native {
namespace {

std::uint64_t g_builds = 0;

std::shared_ptr<const NativeGeneratedIndices> CountedBuild(std::uint32_t kind, std::uint64_t count) {
  ++g_builds;
  return BuildNativeGeneratedIndices(kind, count);
}

// Vertex counts for quad lists: 4n vertices give 12n bytes of indices.
struct PatternCase {
  const char* name;
  std::size_t entries;
  std::uint64_t budget;
  std::vector<std::uint64_t> quad_counts;
  // After the lookups: the counts still kept and those gone.
  std::vector<std::uint64_t> kept;
  std::vector<std::uint64_t> gone;
  std::uint64_t builds;
};

// The lookups all run first and the contents are inspected afterwards through Find, which takes no
// builder. The build count is read last, so it covers the Get calls alone.
TEST(GeneratedIndexCacheTest, EvictsTheSmallestStampFirst) {
  std::vector<std::uint64_t> sixty_five;
  for (std::uint64_t n = 1; n <= 65; ++n) sixty_five.push_back(4 * n);
  std::vector<std::uint64_t> refreshed = sixty_five;
  // Puts a second lookup of 4 just before the last count, giving 4, 8, ..., 256, 4, 260. The 64
  // entries are full by then, so the repeat is a hit that renews the stamp of 4, and 260 evicts 8
  // instead. The builds stay at 65.
  refreshed.insert(refreshed.end() - 1, 4);
  const std::vector<PatternCase> cases = {
      {"one build for two lookups", 64, 0x400000, {8, 8}, {8}, {}, 1},
      {"the 65th pattern evicts the oldest", 64, 0x400000, sixty_five, {8, 260}, {4}, 65},
      {"a refreshed stamp keeps the first", 64, 0x400000, refreshed, {4, 260}, {8}, 65},
      // 48, 96 and 120 bytes: the third needs both others gone.
      {"the budget evicts until the new one fits", 64, 200, {16, 32, 40}, {40}, {16, 32}, 3},
      {"a pattern above the budget is not kept", 64, 100, {16, 40}, {16}, {40}, 2},
      {"no entries turn caching off", 0, 0x400000, {16, 16}, {}, {16}, 2},
  };
  for (const PatternCase& c : cases) {
    // In the 200 byte case the first two patterns use 48 + 96 = 144 bytes. Dropping only the 48
    // would leave 96 + 120 = 216, still too much, so both go. In the 100 byte case the 120 byte
    // pattern can never fit, and it must not push out the 48 bytes already held.
    NativeGeneratedIndexCache cache(c.entries, c.budget);
    g_builds = 0;
    for (const std::uint64_t count : c.quad_counts) {
      const auto pattern = cache.Get(0, count, &CountedBuild);
      // Get has to hand out a complete pattern even when the cache does not keep it, as with zero
      // entries or a pattern above the budget.
      ASSERT_EQ(pattern->bytes.size(), count / 4 * 12) << c.name;
    }
    for (const std::uint64_t count : c.kept) EXPECT_NE(cache.Find(0, count), nullptr) << c.name << " " << count;
    for (const std::uint64_t count : c.gone) EXPECT_EQ(cache.Find(0, count), nullptr) << c.name << " " << count;
    EXPECT_EQ(g_builds, c.builds) << c.name;
    EXPECT_LE(cache.bytes_in_use(), c.budget) << c.name;
    EXPECT_LE(cache.size(), c.entries) << c.name;
  }
}

TEST(GeneratedIndexCacheTest, APatternLargerThanFourMegabytesIsServedUncached) {
  NativeGeneratedIndexCache cache;
  const auto builder = [](std::uint32_t, std::uint64_t) {
    auto pattern = std::make_shared<NativeGeneratedIndices>();
    // One byte more than 0x400000, so the limit of a default cache is tested at its edge.
    pattern->bytes.resize(0x400001);
    return std::shared_ptr<const NativeGeneratedIndices>(pattern);
  };
  // The unary plus turns the captureless lambda into a function pointer, the form in which
  // CountedBuild is passed too.
  EXPECT_EQ(cache.Get(0, 4, +builder)->bytes.size(), 0x400001u);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes_in_use(), 0u);
}

TEST(GeneratedIndexCacheTest, AFailedBuildChangesNothing) {
  NativeGeneratedIndexCache cache(2, 0x400000);
  cache.Get(0, 8, &BuildNativeGeneratedIndices);
  cache.Get(0, 12, &BuildNativeGeneratedIndices);
  // Six vertices are no whole number of quads, so the builder throws. The cache is already full
  // with two entries, so evicting before the build had succeeded would lose one of them for
  // nothing.
  EXPECT_THROW(cache.Get(0, 6, &BuildNativeGeneratedIndices), std::runtime_error);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_NE(cache.Find(0, 8), nullptr);
}

struct StateLookup {
  NativeRenderStateKey key;
  NativeRenderStateUser user;
};

TEST(RenderStateObjectCacheTest, TheUiPairSparesTheMapSearch) {
  const NativeRenderStateKey a{1, 0, 0, 0, 15, 0};
  const NativeRenderStateKey b{2, 0, 0, 0, 15, 0};
  const NativeRenderStateKey c{3, 0, 0, 0, 15, 0};
  std::vector<std::string> log;
  int created = 0;
  // Counting the calls tells a new object apart from one found in the map, which map_searches
  // alone cannot do.
  const NativeRenderStateObjectCache::Factory factory = [&](const NativeRenderStateKey&) {
    ++created;
    return std::make_unique<testing::LoggedStateObject>(log, false);
  };
  struct Case {
    const char* name;
    std::vector<StateLookup> lookups;
    std::uint64_t searches;
    int created;
  };
  const auto ui = NativeRenderStateUser::kUi;
  const auto map = NativeRenderStateUser::kMap;
  const std::vector<Case> cases = {
      {"two alternating states", {{a, ui}, {b, ui}, {a, ui}, {b, ui}, {a, ui}, {b, ui}}, 2, 2},
      {"a third pushes the older out", {{a, ui}, {b, ui}, {c, ui}, {b, ui}, {a, ui}}, 4, 3},
      {"the map users always search", {{a, map}, {a, map}, {a, map}}, 3, 1},
  };
  // For a, b, c, b, a the first three lookups search and create. The second b is still in the
  // pair, but c has pushed a out, so the last lookup searches again and finds the old object: 4
  // searches, 3 objects.
  for (const Case& k : cases) {
    NativeRenderStateObjectCache cache;
    created = 0;
    for (const StateLookup& lookup : k.lookups) cache.Find(lookup.key, lookup.user, false, factory);
    EXPECT_EQ(cache.map_searches(), k.searches) << k.name;
    EXPECT_EQ(created, k.created) << k.name;
  }
  // Reuse off searches every time but leaves the objects as they are.
  NativeRenderStateObjectCache cache;
  // The third argument is true here and false in the cases above. Two lookups of one key then cost
  // two searches, where the pair would have answered the second.
  NativeD3D11StateObject& first = cache.Find(a, ui, true, factory);
  EXPECT_EQ(&cache.Find(a, ui, true, factory), &first);
  EXPECT_EQ(cache.map_searches(), 2u);
}

TEST(RenderStateObjectCacheTest, AFailedCreationInsertsNothing) {
  NativeRenderStateObjectCache cache;
  const NativeRenderStateKey key{1, 2, 3, 4, 15, 1};
  // The factory's exception must pass through Find without leaving an empty entry under the key,
  // which a later lookup could mistake for a hit.
  EXPECT_THROW(cache.Find(key, NativeRenderStateUser::kPost, false,
                          [](const NativeRenderStateKey&) -> std::unique_ptr<NativeD3D11StateObject> {
                            throw std::runtime_error("native render state creation failed");
                          }),
               std::runtime_error);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(NativeRenderStateCreatedLine(3, {0x10, 0x20, 0x30, 0x40, 15, 1}),
            "Native render state: cached=3, blend=0x10, depth=0x20, raster=0x30, alpha=0x40, write_mask=15, "
            "scissor=1");
}

TEST(ImmediateMeshKeyTest, DrawsDifferingOnlyInTheirValuesShareAKey) {
  const NativeMeshKey key = MakeImmediateMeshKey(0x100000040ull, 0x82010000, 0x82020000, true, 13);
  // The 64-bit first argument is split into its low word 0x40 and high word 1. The last word
  // combines 13 with the flag: 13 * 2 + 1 = 27.
  EXPECT_EQ(key.words, (std::array<std::uint32_t, 5>{0x40, 1, 0x82010000, 0x82020000, 27}));
  EXPECT_NE(MakeImmediateMeshKey(64, 1, 2, false, 13), MakeImmediateMeshKey(64, 1, 2, true, 13));
}

}  // namespace
}  // namespace qel::native

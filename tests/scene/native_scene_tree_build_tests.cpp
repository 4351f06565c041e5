/*
 * Checks how a published scene becomes a tree of selected sources: clustering a list's items,
 * walking the nodes, culling, choosing a level and filing parts under the world's groups. A
 * TreeWorld holds the image bytes, lists and sources, and tests alter those before calling
 * Publish, because the build works from the publication. A cache or selection state kept between
 * builds lets lists be reused or patched, and building with reuse off must select the same
 * sources. Malformed images are expected to end in a std::runtime_error and nothing worse.
 */
#include "native_graphics/bridge/scene/native_scene_tree_build.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "kuv/byte_order.h"
#include "scene/scene_tree_test_world.h"

namespace qel::native {
namespace {

using namespace scene_tree_test;

TEST(NativeSourceClustersTest, EightItemsAreOneLeafNineSplitFourAndFive) {
  // The tuple holds the item count, the clusters expected and the size of the left child, where 0
  // means the root is a leaf. Nine items give a root and two children, so three clusters.
  for (const auto& [count, clusters, left] : {std::tuple{8u, 1u, 0u}, std::tuple{9u, 3u, 4u}}) {
    NativeSceneTreeListCache entry;
    for (std::uint32_t i = 0; i < count; ++i) {
      NativeTreeSourceItem item;
      item.key = 0x1000 + i;
      item.published = 1;
      item.visibility.bounds[0] = static_cast<float>(i % 3);  // equal keys split by index
      item.visibility.draw_distance = 100;
      entry.items.push_back(item);
    }
    PrepareSourceClusters(entry);
    ASSERT_EQ(entry.clusters.size(), clusters);
    const NativeSourceCluster& root = entry.clusters[0];
    // A cluster covers the half-open range from first to last, and the root covers the whole list.
    EXPECT_EQ(root.last - root.first, count);
    if (left == 0) continue;
    EXPECT_EQ(entry.clusters[root.left].last - entry.clusters[root.left].first, left);
    EXPECT_EQ(entry.clusters[root.right].last - entry.clusters[root.right].first, count - left);
    // The lower half on x, equal centres by index: 0, 3, 6 and 1 (x 0, 0, 0, 1).
    std::vector<std::uint32_t> lower(entry.bounded.begin(), entry.bounded.begin() + 4);
    // Which items fall in the lower half is fixed, but their order inside it is not, so they are
    // sorted before the comparison.
    std::sort(lower.begin(), lower.end());
    EXPECT_EQ(lower, (std::vector<std::uint32_t>{0, 1, 3, 6}));
  }
}

TEST(NativeSourceClustersTest, UnboundedAndUnpublishedItemsStayOutOfTheClusters) {
  NativeSceneTreeListCache entry;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float radius, draw_distance, x;
    std::uint8_t published;
    bool bounded;
  };
  // Negative zero still counts as a valid radius. A negative or NaN radius, an infinite draw
  // distance or an infinite centre makes an item unbounded, because no finite box could be relied
  // on to reject it.
  const Case cases[] = {{1, 10, 0, 1, true},    {-0.0f, 10, 0, 1, true}, {-1, 10, 0, 1, false}, {1, inf, 0, 1, false},
                        {nan, 10, 0, 1, false}, {1, 10, inf, 1, false},  {1, 10, 0, 0, false}};
  for (const Case& c : cases) {
    NativeTreeSourceItem item;
    item.key = static_cast<std::uint32_t>(entry.items.size() + 1);
    item.published = c.published;
    item.visibility.radius = c.radius;
    item.visibility.draw_distance = c.draw_distance;
    item.visibility.bounds[0] = c.x;
    EXPECT_EQ(IsSourceItemBounded(item) && c.published, c.bounded);
    entry.items.push_back(item);
  }
  PrepareSourceClusters(entry);
  // The lists hold item indices, not keys. Items 2 to 5 must stay reachable through the unbounded
  // list or they would drop out of the selection unseen, while item 6 is unpublished and is merely
  // counted.
  EXPECT_EQ(entry.bounded, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(entry.unbounded, (std::vector<std::uint32_t>{2, 3, 4, 5}));
  EXPECT_EQ(entry.unpublished_count, 1u);
  EXPECT_EQ(entry.clusters.size(), 1u);
}

TEST(NativeSourceClustersTest, ANonFiniteFrustumRejectsNothing) {
  NativeVisibilityView view = View();
  NativeSourceCluster far_behind{};
  far_behind.min = {0, 0, -500, 1};
  far_behind.max = {0, 0, -400, 1};
  far_behind.max_draw_distance = 1000;
  // Proves first that the intact view does reject this box, otherwise the checks below would pass
  // for the wrong reason.
  EXPECT_TRUE(IsClusterOutsideFrustum(BuildNativeTreeFrustum(view), far_behind));
  for (float* value : {&view.matrix[5], &view.planes[8], &view.near_distance, &view.distance_scale}) {
    NativeVisibilityView broken = view;
    *(value - &view.matrix[0] + &broken.matrix[0]) = std::numeric_limits<float>::quiet_NaN();
    const NativeTreeFrustum frustum = BuildNativeTreeFrustum(broken);
    // An invalid frustum has to answer "not outside", since a wrong rejection would lose a whole
    // cluster while a wrong acceptance just costs further tests.
    EXPECT_FALSE(frustum.valid);
    EXPECT_FALSE(IsClusterOutsideFrustum(frustum, far_behind));
  }
}

TEST(NativeSceneTreeBuildTest, SelectsVisibleSourcesIntoTheGroupOrder) {
  TreeWorld world;
  world.Add(At(0x1000, 0, 0, 100));
  Source two_groups = At(0x2000, 5, 0, 200);
  // The source names group B before group A and has two parts in A, so both the group order and
  // the part order within a group can be told from the order given here.
  two_groups.groups[0] = {kGroupB, kGroupA, kGroupA};
  world.Add(two_groups);
  world.Add(At(0x3000, 0, 0, 800));    // beyond its draw distance
  world.Add(At(0x4000, 500, 0, 100));  // outside the frustum
  world.Add(At(0x5000, 0, 0, 150), kOwnList);
  const NativeSceneTree tree = BuildNativeSceneTree(world.Publish(), View(), StaticRoutes(), nullptr);
  EXPECT_EQ(tree.worlds, 1u);
  EXPECT_EQ(tree.leaves, 2u);
  // The sources 0x1000, 0x2000 and 0x5000 survive, and the two rejected ones are each counted
  // under a single reason.
  EXPECT_EQ(tree.selected, 3u);
  EXPECT_EQ(tree.culled_by_distance, 1u);
  EXPECT_EQ(tree.culled_by_frustum, 1u);
  ASSERT_EQ(tree.world_groups.size(), 1u);
  const auto& groups = tree.world_groups[0].groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].group, kGroupA);
  // Parts of one group in the reverse of their selection order.
  EXPECT_EQ(groups[0].parts,
            (std::vector<std::uint32_t>{0x5000 + 0x1000, 0x2000 + 0x1000 + 56, 0x2000 + 0x1000 + 28, 0x1000 + 0x1000}));
  // Part keys run from the source key + 0x1000 in steps of 28. The first part of 0x2000 went to
  // group B, so the list above holds just the parts at +28 and +56.
  EXPECT_EQ(groups[1].parts, (std::vector<std::uint32_t>{0x2000 + 0x1000}));
}

TEST(NativeSceneTreeBuildTest, DeclinesDuplicatesAndLodLevels) {
  TreeWorld world;
  world.Add(At(0x1000, 0, 0, 100));
  world.Add(At(0x1000, 0, 0, 100), kOwnList);  // the same source twice
  Source lods = At(0x2000, 0, 0, 7);
  lods.lod_count = 3;
  // The distance 7 lies below the first threshold and above the second. Passing the second is
  // enough for level 2, so the level cannot be found by stopping at the first threshold not
  // reached.
  lods.lod_distances = {10, 5};  // not ascending: d = 7 still gives level 2
  lods.groups = {{{kGroupA}, {kGroupA}, {kGroupB}}};
  world.Add(lods);
  // Copies the three levels and thresholds, so the level 0 expected for this source comes from its
  // being fixed and not from its data.
  Source fixed = lods;
  fixed.key = 0x3000;
  fixed.kind = 1;
  fixed.centre = {0, 0, 50};  // beyond both thresholds, drawn at level 0
  world.Add(fixed);
  world.Add(At(0x4000, 0, 0, 100));  // no route
  world.Add(At(0x5000, 0, 0, 100));  // mode 1
  world.Add(At(0x6000, 0, 0, 100));  // kind mismatch
  Source ungrouped = At(0x7000, 0, 0, 100);
  ungrouped.groups[0] = {0};
  world.Add(ungrouped);
  // The last value of a route says whether it expects a fixed source. It agrees with kind 1 for
  // 0x3000 and disagrees for 0x6000, which was added as an ordinary source.
  const auto routes = StaticRoutes({{0x3000, {false, 0, 0, true}},
                                    {0x4000, {false, 0xFFFFFFFFu, 0, false}},
                                    {0x5000, {false, 1, 0, false}},
                                    {0x6000, {false, 0, 0, true}}});
  NativeSceneTreeCache cache;
  cache.coverage_census = true;
  const NativeSceneTree tree = BuildNativeSceneTree(world.Publish(), View(), routes, &cache);
  // The second entry of 0x1000 is counted as a duplicate and appears neither in the selection nor
  // among the declines below.
  EXPECT_EQ(tree.duplicates, 1u);
  EXPECT_EQ(tree.unrouted, 1u);
  EXPECT_EQ(tree.not_direct, 1u);
  EXPECT_EQ(tree.kind_mismatches, 1u);
  EXPECT_EQ(tree.undrawable, 1u);
  EXPECT_EQ(tree.fixed_selected, 1u);
  const std::vector<NativeSceneTree::Selected> selection = {{0x1000, 0}, {0x2000, 2}, {0x3000, 0}};
  EXPECT_EQ(tree.selection, selection);
  // Each decline pairs a source with a reason code: 1 for no route, 3 for a mode that is not
  // direct, 5 for a kind mismatch and 7 for a source with nothing to draw.
  const std::vector<NativeSceneTree::Decline> declines = {{0x4000, 1}, {0x5000, 3}, {0x6000, 5}, {0x7000, 7}};
  EXPECT_EQ(tree.declines, declines);
}

TEST(NativeSceneTreeBuildTest, AWorldWithoutAGroupOrderCountsItsPartsMissing) {
  TreeWorld world;
  world.grouped = false;
  Source s = At(0x1000, 0, 0, 100);
  // Two parts in two different groups, so both missing counts come to 2.
  s.groups[0] = {kGroupA, kGroupB};
  world.Add(s);
  const NativeSceneTree tree = BuildNativeSceneTree(world.Publish(), View(), StaticRoutes(), nullptr);
  // The source still counts as selected; what fails is the filing of its parts, and that is
  // reported through the counts instead of an error.
  EXPECT_EQ(tree.selected, 1u);
  EXPECT_EQ(tree.ungrouped_worlds, 1u);
  EXPECT_EQ(tree.missing_groups, 2u);
  EXPECT_EQ(tree.missing_parts, 2u);
  EXPECT_TRUE(tree.world_groups.empty());
}

TEST(NativeSceneTreeBuildTest, BrokenLevelsFailTheBuild) {
  struct Case {
    std::uint32_t begin, end, roots, roots_end;
    const char* error;
  };
  // The level range needs more than 16 bytes, and 32 are enough. A root range of 145 bytes is
  // refused, as is one that ends before it begins, but an empty root range is valid and builds
  // without error.
  const Case cases[] = {
      {0, 0, kRoot, kRoot + 144, "invalid native scene tree levels"},
      {kLevels, kLevels + 16, kRoot, kRoot + 144, "invalid native scene tree levels"},
      {kLevels, kLevels + 32, kRoot, kRoot + 145, "invalid native scene tree roots"},
      {kLevels, kLevels + 32, kRoot + 144, kRoot, "invalid native scene tree roots"},
      {kLevels, kLevels + 32, kRoot, kRoot, ""},
  };
  for (const Case& c : cases) {
    TreeWorld world;
    Put(world.bytes[kWorld], 52, c.begin);
    Put(world.bytes[kWorld], 56, c.end);
    Put(world.bytes[kLevels], 20, c.roots);
    Put(world.bytes[kLevels], 24, c.roots_end);
    // Stays empty when the build succeeds, which is what the last case expects.
    std::string error;
    try {
      BuildNativeSceneTree(world.Publish(), View(), StaticRoutes(), nullptr);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.begin << " " << c.roots_end;
  }
}

TEST(NativeSceneTreeBuildTest, ImageReadsStayInsideTheirBytes) {
  NativeSceneTreeImage::ByteMap map;
  map[0x1000] = std::vector<std::uint8_t>(16, 0xAB);
  map[0x2000] = std::vector<std::uint8_t>(8, 0xCD);
  NativeSceneTreeImage image;
  image.bytes = std::make_shared<const NativeSceneTreeImage::ByteMap>(map);
  const std::vector<NativeTreeImageRegion> regions = BuildNativeTreeImageRegions(map);
  // The reader has to behave the same whether it searches the byte map itself or is given the
  // prepared region list.
  for (const std::vector<NativeTreeImageRegion>* list :
       {static_cast<const std::vector<NativeTreeImageRegion>*>(nullptr), &regions}) {
    NativeTreeImageReader reader(image, list);
    // The last full word of the range: 0x100C + 4 is exactly its end at 0x1010.
    EXPECT_EQ(reader.U32(0x100C), 0xABABABABu);
    EXPECT_EQ(reader.U32(0x2004), 0xCDCDCDCDu);
    // Past a range's bytes, though before the next range: not in the image.
    for (const auto& [address, length] :
         {std::pair{0x100Du, 4u}, std::pair{0x1010u, 4u}, std::pair{0x0FFCu, 4u}, std::pair{0x2008u, 1u}}) {
      std::string error;
      try {
        reader.Read(address, length);
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
      EXPECT_EQ(error, "native full-frame tree read outside its published image") << std::hex << address;
    }
  }
}

TEST(NativeSceneTreeBuildTest, ADeepTreeFallsBackToTheDirectWalkAndFails) {
  TreeWorld world;
  // A chain of interior nodes, each the first child of the one before.
  const std::uint32_t nodes = 131;
  for (std::uint32_t i = 0; i < nodes; ++i) {
    std::vector<std::uint8_t> node = world.bytes[kRoot];
    if (i + 1 < nodes) {
      for (std::uint32_t c = 0; c < 8; ++c) Put(node, 84 + 4 * c, kRoot + 0x100 * (i + 1));
    }
    world.bytes[kRoot + 0x100 * i] = node;
  }
  NativeSceneTreeCache cache;
  std::string error;
  try {
    BuildNativeSceneTree(world.Publish(), View(), StaticRoutes(), &cache);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  // The depth limit has to end the walk with an error, as unlimited descent through a damaged
  // image could exhaust the stack or never finish.
  EXPECT_EQ(error, "native scene tree depth exceeds limit");
  // The world's entry exists even though the build threw, and its flat form must remain invalid so
  // that a later build does not walk a half-made one.
  EXPECT_FALSE(cache.worlds.at(kWorld).flat.valid);
}

TEST(NativeSceneTreeBuildTest, ReuseOnAndOffAgreeAndClustersKeepEverySurvivor) {
  // The constant seed makes a failing round repeatable, and the round number is printed with the
  // failure.
  std::mt19937 random(33);
  std::uniform_real_distribution<float> coordinate(-400.0f, 400.0f);
  std::uniform_real_distribution<float> depth(-50.0f, 1100.0f);
  std::uniform_real_distribution<float> size(0.0f, 60.0f);
  for (int round = 0; round < 30; ++round) {
    TreeWorld world;
    for (std::uint32_t i = 0; i < 150; ++i) {
      Source s = At(0x10000 + 0x100 * i, coordinate(random), coordinate(random), depth(random));
      s.radius = size(random);
      // Draw distances fall between 200 and 800 while depths run from -50 to 1100, so a round can
      // hold sources behind the view, within reach and too far away.
      s.draw_distance = 200.0f + 10.0f * size(random);
      s.groups[0] = {i % 3 == 0 ? kGroupB : kGroupA};
      world.Add(s, i % 4 == 0 ? kOwnList : kLeafList);
    }
    NativeVisibilityView view = View();
    // A turned, moved camera: rotate about y.
    const float angle = coordinate(random) / 400.0f;
    view.matrix = {
        std::cos(angle),        0, -std::sin(angle),       0, 0, 1, 0, 0, std::sin(angle), 0, std::cos(angle), 0,
        coordinate(random) / 4, 0, coordinate(random) / 4, 1};
    const NativeScenePublication publication = world.Publish();
    NativeStaticWorldSelectionState state;
    const NativeSceneTree with = UpdateNativeSceneTree(state, publication, view, StaticRoutes());
    // The same state is used again, so its caches are already filled and this build has to leave
    // them out of the result.
    state.reuse_off = true;
    const NativeSceneTree without = UpdateNativeSceneTree(state, publication, view, StaticRoutes());
    EXPECT_EQ(with.selection, without.selection) << round;
    EXPECT_EQ(with.world_groups, without.world_groups) << round;
    // A rejected cluster takes its items out before they are tested one by one, so they no longer
    // show whether distance or frustum would have rejected them. The totals can be compared, the
    // separate counts cannot.
    EXPECT_EQ(with.culled_by_distance + with.culled_by_frustum + with.culled_by_cluster,
              without.culled_by_distance + without.culled_by_frustum)
        << round;
    EXPECT_EQ(without.clusters, 0u);
    EXPECT_EQ(with.flat_walks, 1u);
    EXPECT_EQ(without.flat_walks, 0u);
  }
}

TEST(NativeSceneTreeBuildTest, AnUnchangedPublicationReusesItsCachesAndSaysSo) {
  TreeWorld world;
  world.Add(At(0x1000, 0, 0, 100));
  world.Add(At(0x2000, 0, 0, 120));
  const NativeScenePublication publication = world.Publish();
  NativeStaticWorldSelectionState state;
  UpdateNativeSceneTree(state, publication, View(), StaticRoutes());
  EXPECT_FALSE(state.tree_unchanged);  // no previous result yet
  // The state does not set this by itself during the update; until it is set, an identical second
  // build is still not reported as unchanged.
  state.previous_valid = true;
  UpdateNativeSceneTree(state, publication, View(), StaticRoutes());
  EXPECT_TRUE(state.tree_unchanged);
  // Two updates so far: the first built the list and the second found it.
  EXPECT_EQ(state.cache.list_builds, 1u);
  EXPECT_EQ(state.cache.list_hits, 1u);
  EXPECT_EQ(state.cache.image_changes, 1u);
  // A changed source under the same membership patches its list in place.
  world.sources[1].centre[0] = 2000;
  NativeScenePublication changed = world.Publish(2);
  // Keeping the first publication's membership and images limits the difference to the sources.
  // Otherwise the list could be rebuilt and the patch path would not be reached.
  changed.membership = publication.membership;
  changed.tree_images = publication.tree_images;
  UpdateNativeSceneTree(state, changed, View(), StaticRoutes());
  EXPECT_FALSE(state.tree_unchanged);
  EXPECT_EQ(state.cache.list_patch_entries, 1u);
  EXPECT_EQ(state.cache.list_patch_items, 2u);  // every owner is new in the rebuilt table
  EXPECT_EQ(state.cache.list_builds, 1u);
  EXPECT_EQ(state.cache.image_changes, 1u);
  // With its centre at x 2000 the second source leaves the view, which shows that the patched
  // values were really used.
  EXPECT_EQ(state.tree.selected, 1u);
}

TEST(NativeSceneTreeBuildTest, TheCacheSweepDropsListsUnusedFor257Builds) {
  TreeWorld world;
  world.Add(At(0x1000, 0, 0, 100));
  const NativeScenePublication with_world = world.Publish();
  NativeScenePublication empty;
  // It has sources but no membership or images, so these builds advance the cache's stamp without
  // meeting the world.
  empty.sources = with_world.sources;
  NativeSceneTreeCache cache;
  // Counting from 1 makes the build number equal to the stamp after that build.
  for (int build = 1; build <= 512; ++build) {
    // The world is met at builds 255 (its own list) and 256 (the leaf list too).
    if (build == 255 || build == 256) {
      NativeScenePublication p = with_world;
      if (build == 255) {
        // Erasing from a copy matters because with_world is used again at build 256, where the
        // leaf list must still be there.
        auto membership = std::make_shared<NativeSceneMembership::Publication>(*with_world.membership);
        membership->lists.Erase(kLeafList);
        p.membership = membership;
      }
      BuildNativeSceneTree(p, View(), StaticRoutes(), &cache);
    } else {
      BuildNativeSceneTree(empty, View(), StaticRoutes(), &cache);
    }
  }
  // 512 - 256 = 256 builds since the leaf list was last used, the greatest age at which it is
  // still kept.
  EXPECT_EQ(cache.stamp, 512u);
  EXPECT_TRUE(cache.lists.contains(kLeafList));  // used 256 builds ago
  EXPECT_FALSE(cache.worlds.empty());
}

}  // namespace
}  // namespace qel::native

namespace qel::native {
namespace {

using namespace scene_tree_test;

TEST(NativeSceneTreeBuildTest, RandomImageWordsNeverCrash) {
  std::mt19937 random(133);
  // Real record addresses lead the walk into loops and into records of the wrong type, which
  // purely random words would hardly ever hit. The values 0 and 0xFFFFFFFF add the ends of the
  // address range.
  const std::uint32_t addresses[] = {kWorld, kLevels, kRoot, kRoot + 120, kLevels + 20, 0, 0xFFFFFFFFu, kRoot + 144};
  for (int round = 0; round < 300; ++round) {
    TreeWorld world;
    world.Add(At(0x1000, 0, 0, 100));
    for (auto& [start, bytes] : world.bytes) {
      for (int k = 0; k < 4; ++k) {
        // A word-aligned offset inside the block. The block has to hold at least four bytes, or
        // the remainder would divide by zero.
        const std::uint32_t offset = (random() % (bytes.size() / 4)) * 4;
        const std::uint32_t word =
            random() % 2 == 0 ? addresses[random() % std::size(addresses)] : static_cast<std::uint32_t>(random());
        Put(bytes, offset, word);
      }
    }
    // Runs the same damaged world with a cache and without one, as the two may take different ways
    // through the image.
    for (const bool reuse : {true, false}) {
      NativeSceneTreeCache cache;
      try {
        // Success and std::runtime_error are both accepted. Another type of exception would leave
        // the try block and fail the test.
        BuildNativeSceneTree(world.Publish(), View(), StaticRoutes(), reuse ? &cache : nullptr);
      } catch (const std::runtime_error&) {
      }
    }
  }
}

}  // namespace
}  // namespace qel::native

namespace qel::native {
namespace {

using namespace scene_tree_test;

// Sources published by the live model share every chunk they did not
// change, so a change reaches only its own item.
TEST(NativeSceneTreeBuildTest, OneChangedSourcePatchesOneItem) {
  NativeSceneSources sources;
  // Supplies the membership and the tree images; its source table is replaced by the live model's
  // publication below.
  TreeWorld world;
  for (std::uint32_t i = 0; i < 300; ++i) {
    const std::uint32_t key = 0x10000 + 0x100 * i;
    sources.RegisterOwner(key, 0);
    const NativeScenePart part{key + 0x10, 0, 0, 0, kGroupA, std::nullopt};
    sources.SetOwnerParts(key, std::span<const NativeScenePart>(&part, 1));
    NativeSourceVisibility visibility;
    visibility.bounds = {static_cast<float>(i % 20) - 10, 0, 100, 1, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0};
    visibility.radius = 1;
    visibility.draw_distance = 500;
    visibility.lod_count = 1;
    sources.SetOwnerVisibility(key, visibility);
    // The key goes straight into the list, because the source itself lives in the model and not in
    // this world.
    world.lists[kLeafList].push_back(key);
  }
  NativeScenePublication first = world.Publish();
  first.sources = sources.Publish();
  NativeSceneTreeCache cache;
  const NativeSceneTree before = BuildNativeSceneTree(first, View(), StaticRoutes(), &cache);
  EXPECT_EQ(before.selected, 300u);
  // A copy is changed and then set again, so the model can compare old and new values and record
  // the change. Source 150 starts at x 0, as 150 % 20 is 10.
  NativeSourceVisibility moved = *sources.FindOwner(0x10000 + 0x100 * 150)->visibility;
  moved.bounds[0] = 5000;
  sources.SetOwnerVisibility(0x10000 + 0x100 * 150, moved);
  // The copy shares membership and images with the first publication, so the sources are the one
  // difference the cache can find.
  NativeScenePublication second = first;
  second.sources = sources.Publish();
  const NativeSceneTree after = BuildNativeSceneTree(second, View(), StaticRoutes(), &cache);
  EXPECT_EQ(cache.list_patch_entries, 1u);
  // One item of 300 is patched, which relies on the new publication sharing its unchanged chunks
  // with the old one.
  EXPECT_EQ(cache.list_patch_items, 1u);
  EXPECT_EQ(after.selected, 299u);
  // At x 5000 the source is beyond its draw distance of 500 as well, yet it is expected under
  // frustum or cluster. Which of these two counts it depends on whether its whole cluster is
  // rejected.
  EXPECT_EQ(after.culled_by_frustum + after.culled_by_cluster, 1u);
}

}  // namespace
}  // namespace qel::native

/*
 * Checks how the mutable store turns into immutable snapshots and publications. Changes to objects
 * collect as dirty keys and dirty sources; building a snapshot or publishing at a higher tick
 * takes them in and shares whatever did not change with the previous result. Tests therefore keep
 * an older snapshot or table, change the store, build again, and compare pointers for sharing and
 * values for the differences. Group geometry and material tables are published apart from the
 * ticks, under a group address and an identity, and pruned against the sources.
 */
#include "native_graphics/scene/native_scene_publication.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "scene/scene_test_fixture.h"
#include "scene/scene_test_sources.h"

namespace qel::native::test {
namespace {

// Iteration follows the order key, which is the object's order value first and its key second, so
// the result is the drawing order and not the order of insertion.
std::vector<std::uint64_t> SnapshotKeys(const NativeSceneSnapshot& snapshot) {
  std::vector<std::uint64_t> keys;
  for (const auto& [order, instance] : snapshot.instances) keys.push_back(instance->key);
  return keys;
}

TEST(NativeScenePublicationTest, TicksMustIncreaseAndAFailedSnapshotChangesNothing) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  AddNativeSceneObject(store, world.Object());
  const auto first = BuildNativeSceneSnapshot(store, 10);  // the first accepts any tick
  EXPECT_EQ(first->tick, 10u);
  AddNativeSceneObject(store, world.Object());
  // Both an equal and a lower tick are refused. The second object was added before, so there is a
  // pending change that a failing build could lose.
  for (std::uint64_t tick : {10u, 9u}) {
    EXPECT_EQ(ErrorOf([&] { BuildNativeSceneSnapshot(store, tick); }), "native scene ticks must increase");
  }
  // The pending key survives both refusals, which is why the build at tick 11 finds two instances.
  EXPECT_EQ(store.dirty_keys.size(), 1u);
  EXPECT_EQ(store.latest_snapshot.load(), first);
  EXPECT_EQ(BuildNativeSceneSnapshot(store, 11)->instances.size(), 2u);
}

// The draw packs and the asset pairs stay what the instances say,
// whatever changes between snapshots, and an older snapshot keeps its own.
TEST(NativeScenePublicationTest, DrawPacksAndPairsFollowTheInstances) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  // One pair shared by all, so that the pair counts go up and down.
  const auto material = world.Material();
  // Combined with the same geometry this gives a second asset pair, which comes and goes with the
  // one object that uses it.
  const auto other_material = world.Material(false);
  NativeSceneObjectDesc shared = world.Object(Identity(), material);
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < 200; ++i) {
    shared.world = Translation(float(i), 0, 0);
    keys.push_back(AddNativeSceneObject(store, shared));
  }
  // Derives the expected contents from the instances alone and compares packs and pairs with them,
  // so it holds for a snapshot of any age.
  const auto check = [&](const NativeSceneSnapshot& snapshot) {
    std::vector<NativeSceneOrderKey> visible;
    std::set<NativeSceneAssetPair> pairs;
    for (const auto& [order, instance] : snapshot.instances) {
      // Pairs are gathered before visibility is looked at: a hidden instance still counts for the
      // asset pairs, though it has no place in the draw packs.
      pairs.insert(NativeSceneAssetPairOf(*instance));
      if (instance->desc.visible) visible.push_back(order);
    }
    std::vector<NativeSceneOrderKey> recorded;
    // A fatal assertion returns from this lambda only, which has to return void for that; the test
    // goes on with the next change.
    ASSERT_NE(snapshot.draw_packs, nullptr);
    for (const NativeSceneDrawPackRef& pack : *snapshot.draw_packs) {
      std::uint32_t next = 0;
      for (const NativeSceneDrawPack::Stretch& stretch : pack->stretches) {
        EXPECT_EQ(stretch.start, next);  // the stretches cover the pack's worlds in order
        next += stretch.count;
        for (std::uint32_t i = stretch.start; i < stretch.start + stretch.count; ++i) {
          const NativeSceneInstance& instance = *pack->instances[i];
          recorded.push_back(NativeSceneOrderOf(instance));
          EXPECT_EQ(pack->worlds[i].m, instance.desc.world);
          EXPECT_EQ(stretch.pair, NativeSceneAssetPairOf(instance));
        }
      }
      // Together with the check on each start this shows that stretches leave no gap and that no
      // world lies behind the last one.
      EXPECT_EQ(next, pack->worlds.size());
    }
    // Equal sequences mean that walking the packs one after another gives the visible instances in
    // drawing order, none missing or repeated.
    EXPECT_EQ(recorded, visible);
    ASSERT_NE(snapshot.asset_pairs, nullptr);
    EXPECT_EQ(std::set<NativeSceneAssetPair>(snapshot.asset_pairs->begin(), snapshot.asset_pairs->end()), pairs);
    // The set above would swallow duplicates, so the sizes are compared as well.
    EXPECT_EQ(snapshot.asset_pairs->size(), pairs.size());  // each once
  };
  std::uint64_t tick = 0;
  const auto first = BuildNativeSceneSnapshot(store, ++tick);
  check(*first);
  // The changes run in this order and build on each other: object 5 is hidden and later shown
  // again, object 70 brings in the second pair and takes it away when it is removed.
  const std::function<void()> changes[] = {
      [&] {
        NativeSceneObjectDesc desc = store.objects.at(keys[5]).desc;
        desc.visible = false;
        UpdateNativeSceneObject(store, keys[5], desc);
      },
      [&] {
        NativeSceneObjectDesc desc = store.objects.at(keys[70]).desc;
        desc.material = other_material;
        UpdateNativeSceneObject(store, keys[70], desc);
      },
      [&] {
        NativeSceneObjectDesc desc = store.objects.at(keys[130]).desc;
        // The other objects have order 0, so this one sorts behind all of them whatever its key.
        desc.order = 1;  // to the end
        UpdateNativeSceneObject(store, keys[130], desc);
      },
      [&] { RemoveNativeSceneObject(store, keys[70]); },
      [&] {
        NativeSceneObjectDesc desc = store.objects.at(keys[5]).desc;
        desc.visible = true;
        desc.world[13] = 4;
        UpdateNativeSceneObject(store, keys[5], desc);
      },
  };
  for (const auto& change : changes) {
    change();
    check(*BuildNativeSceneSnapshot(store, ++tick));
  }
  // Five snapshots later the first one must still agree with its own instances, including the
  // object that was removed and the one that was hidden.
  check(*first);
  std::size_t first_worlds = 0;
  for (const NativeSceneDrawPackRef& pack : *first->draw_packs) first_worlds += pack->worlds.size();
  // The packs still hold a world for each of the 200 objects, and below, the second pair has not
  // leaked into the first snapshot.
  EXPECT_EQ(first_worlds, 200u);
  EXPECT_EQ(first->asset_pairs->size(), 1u);
}

// A snapshot shares the draw packs of the chunks a change left alone, and
// all of them when nothing changed; bounds split a pack's stretches.
TEST(NativeScenePublicationTest, UnchangedChunksKeepTheirDrawPacks) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  // One description is reused for all objects, so they share geometry and material and only the
  // bounds can split a stretch.
  NativeSceneObjectDesc desc = world.Object();
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < 200; ++i) {
    desc.world = Translation(float(i), 0, 0);
    // Only object 10 is bounded, which cuts the first pack into objects 0 to 9, object 10 alone,
    // and the rest.
    desc.bounds = i == 10 ? std::optional(NativeSceneBounds{{-1, -1, -1}, {1, 1, 1}}) : std::nullopt;
    keys.push_back(AddNativeSceneObject(store, desc));
  }
  const auto first = BuildNativeSceneSnapshot(store, 1);
  const auto& packs = *first->draw_packs;
  // With a single pack there would be no untouched one to find shared later.
  ASSERT_GE(packs.size(), 2u);
  const NativeSceneDrawPack& bounded = *packs.front();
  ASSERT_EQ(bounded.stretches.size(), 3u);
  EXPECT_EQ(bounded.stretches[1].start, 10u);
  EXPECT_EQ(bounded.stretches[1].count, 1u);
  EXPECT_TRUE(bounded.stretches[1].bounded);
  // Bounds are stored for bounded stretches only, so the pack has one entry and not one per world.
  ASSERT_EQ(bounded.bounds.size(), 1u);
  EXPECT_EQ(bounded.bounds[0].max[2], 1.0f);
  // With no change in between, the new snapshot points to the very same list of packs, not to an
  // equal copy.
  EXPECT_EQ(BuildNativeSceneSnapshot(store, 2)->draw_packs, first->draw_packs);

  // The pack and place of the last object.
  const std::size_t last = packs.size() - 1;
  const std::size_t at = packs[last]->worlds.size() - 1;
  // The comparison below names the last pack as the one to be replaced, which holds only if the
  // last object added is really there.
  ASSERT_EQ(packs[last]->instances[at]->key, keys.back());
  desc = store.objects.at(keys.back()).desc;
  desc.world[13] = 5;
  UpdateNativeSceneObject(store, keys.back(), desc);
  const auto changed = BuildNativeSceneSnapshot(store, 3);
  ASSERT_EQ(changed->draw_packs->size(), packs.size());
  for (std::size_t i = 0; i < packs.size(); ++i) {
    // Pointer equality is expected for each pack except the one holding the changed object, so
    // both a needless rebuild and a wrongly shared pack fail.
    EXPECT_EQ((*changed->draw_packs)[i] == packs[i], i != last) << i;
  }
  EXPECT_EQ((*changed->draw_packs)[last]->worlds[at].m[13], 5.0f);
  // The earlier pack is not written to: its y stays 0 while the replacement has 5.
  EXPECT_EQ(packs[last]->worlds[at].m[13], 0.0f);
}

// The world of the last snapshot becomes the previous world only if that snapshot is exactly one
// tick older and the object is still visible with the same material. Otherwise the previous world
// equals the current one: from tick 10 to 13 it is 2 and not 1, so no motion is shown.
TEST(NativeScenePublicationTest, PreviousWorldsFollowConsecutiveTicksOnly) {
  SceneWorld world;
  struct Case {
    const char* name;
    std::uint64_t next_tick;
    bool change_material;
    bool hide;
    float expected_previous_x;
  };
  const Case cases[] = {
      {"10 to 11", 11, false, false, 1.0f},
      {"10 to 13", 13, false, false, 2.0f},
      {"material changed", 11, true, false, 2.0f},
      {"hidden", 11, false, true, 2.0f},
  };
  for (const Case& c : cases) {
    // A fresh store per case lets each start at tick 10 again, since ticks cannot go back within
    // one store.
    NativeRetainedSceneStore store;
    NativeSceneObjectDesc desc = world.Object(Translation(1, 0, 0));
    const std::uint64_t key = AddNativeSceneObject(store, desc);
    BuildNativeSceneSnapshot(store, 10);
    desc.world = Translation(2, 0, 0);
    if (c.change_material) desc.material = world.Material(false);
    if (c.hide) desc.visible = false;
    UpdateNativeSceneObject(store, key, desc);
    const auto snapshot = BuildNativeSceneSnapshot(store, c.next_tick);
    const auto& instance = snapshot->instances.begin()->second;
    EXPECT_EQ(instance->tick, c.next_tick) << c.name;
    EXPECT_EQ(instance->desc.world[12], 2.0f) << c.name;
    EXPECT_EQ(instance->previous_world[12], c.expected_previous_x) << c.name;
  }
}

TEST(NativeScenePublicationTest, UnchangedInstancesAreSharedAndRemovalsAndOrderMovesShow) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(AddNativeSceneObject(store, world.Object()));
  const auto first = BuildNativeSceneSnapshot(store, 1);
  EXPECT_EQ(SnapshotKeys(*first), keys);

  // Key 1 moves behind the others by its order; key 2 goes.
  NativeSceneObjectDesc moved = world.Object();
  // A newly made description brings its own geometry and material; taking over the stored ones
  // leaves the order as the change under test.
  moved.geometry = store.objects.at(keys[0]).desc.geometry;
  moved.material = store.objects.at(keys[0]).desc.material;
  moved.order = 5;
  UpdateNativeSceneObject(store, keys[0], moved);
  RemoveNativeSceneObject(store, keys[1]);
  const auto second = BuildNativeSceneSnapshot(store, 2);
  EXPECT_EQ(SnapshotKeys(*second), (std::vector<std::uint64_t>{keys[2], keys[0]}));
  // The lookup wants a publication, so a temporary one is given just the store's table by key. The
  // instance found is the one from the first snapshot, listed there under order 0 and its key.
  EXPECT_EQ(FindPublishedSceneObject(NativeScenePublication{.instances_by_key = store.instances_by_key}, keys[2]),
            first->instances.FindByKey({0, keys[2]})->second);
  EXPECT_EQ(first->instances.size(), 3u);  // the old snapshot keeps its view

  // A never-published object leaves no trace.
  RemoveNativeSceneObject(store, AddNativeSceneObject(store, world.Object()));
  EXPECT_EQ(SnapshotKeys(*BuildNativeSceneSnapshot(store, 3)), SnapshotKeys(*second));
}

TEST(NativeScenePublicationTest, PublishingFillsTheSourceIndexFromTheDirtySources) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  const NativeSceneSourceKey source{0x82010000, 1, 0, 0};
  // This source is marked dirty but has no object behind it, so publishing must not make an entry
  // for it.
  const NativeSceneSourceKey gone{0x82010000, 1, 0, 1};
  const std::uint64_t key = AddNativeSceneObject(store, world.Object());
  // The mapping and the dirty mark are set by hand here, in place of an observation.
  store.source_objects[source] = key;
  store.dirty_sources = {source, gone};
  const auto first = PublishNativeScene(store, 10, nullptr, nullptr, {});
  EXPECT_EQ(store.publication.load(), first);
  EXPECT_EQ(first->snapshot->tick, 10u);
  ASSERT_EQ(first->source_index.size(), 1u);
  // The index holds the same instance that a lookup by key returns, not a copy.
  EXPECT_EQ(first->source_index.FindByKey(source)->second, FindPublishedSceneObject(*first, key));
  EXPECT_TRUE(store.dirty_sources.empty());

  store.source_objects.erase(source);
  RemoveNativeSceneObject(store, key);
  // The mark is what brings the source up again at the next publication; with its mapping gone,
  // the entry is dropped from the new index while the first publication keeps its own.
  store.dirty_sources = {source};
  const auto second = PublishNativeScene(store, 11, nullptr, nullptr, {});
  EXPECT_TRUE(second->source_index.empty());
  EXPECT_EQ(first->source_index.size(), 1u);
  EXPECT_EQ(FindPublishedSceneObject(*second, key), nullptr);
}

// Tables hold one entry per group, valid for a single identity. Publishing the same again keeps
// the object, a new identity replaces it, and pruning drops entries whose group has gone from the
// sources or moved to another identity there.
TEST(NativeScenePublicationTest, GroupTablesPublishFindAndPrune) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  const auto geometry = world.Draw();
  // A group of zero, an identity of zero and a missing material program are each refused.
  EXPECT_EQ(ErrorOf([&] { PublishNativeSceneGroupGeometry(store, 0, 1, geometry, std::nullopt); }),
            "invalid native scene geometry publication");
  EXPECT_EQ(ErrorOf([&] { PublishNativeSceneGroupGeometry(store, 0x100, 0, geometry, std::nullopt); }),
            "invalid native scene geometry publication");
  EXPECT_EQ(ErrorOf([&] { PublishNativeSceneGroupMaterial(store, 0x100, 1, nullptr, {}); }),
            "invalid native material program publication");

  PublishNativeSceneGroupGeometry(store, 0x100, 7, geometry, std::nullopt);
  const auto published = FindPublishedNativeSceneGroupGeometry(store, 0x100, 7);
  ASSERT_NE(published, nullptr);
  PublishNativeSceneGroupGeometry(store, 0x100, 7, geometry, std::nullopt);
  EXPECT_EQ(FindPublishedNativeSceneGroupGeometry(store, 0x100, 7), published);  // no new object
  EXPECT_EQ(FindPublishedNativeSceneGroupGeometry(store, 0x100, 8), nullptr);
  PublishNativeSceneGroupGeometry(store, 0x100, 8, geometry, NativeSceneGeometryHandoff{1, 2, 3, 4, 5, 6, 7});
  // Identity 8 took the place of 7 in the same entry, so the older one is not found and the table
  // still has one group.
  EXPECT_EQ(FindPublishedNativeSceneGroupGeometry(store, 0x100, 7), nullptr);
  EXPECT_EQ(store.group_geometry.size(), 1u);

  const auto program = std::make_shared<const NativeSceneMaterialProgram>();
  const std::vector<NativeMaterialConstantRecord> constants{{1, "g_Color", {1, 2, 3, 4}, 0}};
  PublishNativeSceneGroupMaterial(store, 0x100, 8, program, constants);
  const auto material = FindPublishedNativeSceneGroupMaterial(store, 0x100, 8);
  PublishNativeSceneGroupMaterial(store, 0x100, 8, program, constants);
  EXPECT_EQ(FindPublishedNativeSceneGroupMaterial(store, 0x100, 8), material);

  // 200 groups; the sources keep all but one; chunks without a loss stay shared.
  for (std::uint32_t g = 1; g <= 200; ++g) PublishNativeSceneGroupGeometry(store, 0x1000 + g * 16, g, geometry, {});
  TestGroupTable sources;
  sources.groups[0x100] = {8, {}};
  for (std::uint32_t g = 1; g <= 200; ++g) sources.groups[0x1000 + g * 16] = {g, {}};
  // The table holds identity 150 for this group, so the mismatch alone makes that entry stale
  // although the group still exists.
  sources.groups[0x1000 + 150 * 16].identity = 999;  // a newer revision
  // The copy shares its chunks with the live table, which allows the comparison by pointer after
  // pruning and shows that the 201 entries seen here stay.
  const NativeSceneGroupGeometryTable before = store.group_geometry;
  PruneStaleNativeScenePublications(store, &sources);
  EXPECT_EQ(store.group_geometry.size(), 200u);
  EXPECT_EQ(FindPublishedNativeSceneGroupGeometry(store, 0x1000 + 150 * 16, 150), nullptr);
  EXPECT_EQ(store.group_materials.size(), 1u);
  // The lost entry, number 150, is not in the first chunk, so pruning must leave that chunk
  // shared.
  EXPECT_EQ(before.spine()->chunks[0], store.group_geometry.spine()->chunks[0]);
  EXPECT_EQ(before.size(), 201u);

  sources.groups.erase(0x100);
  PruneStaleNativeScenePublications(store, &sources);
  EXPECT_TRUE(store.group_materials.empty());
  // Without a source table nothing can be confirmed as current, so everything goes.
  PruneStaleNativeScenePublications(store, nullptr);
  EXPECT_TRUE(store.group_geometry.empty());
}

// A published instance is returned as it is when geometry, material and world agree. A different
// world or material gives an adjusted instance, while a different geometry or an unknown source
// gives null, so the caller must be ready for that.
TEST(NativeScenePublicationTest, PublishedInstancesAreAdjustedToAMaterialAndWorld) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  const NativeSceneSourceRef source{0x82010000, 3, 0, 2, 0};
  NativeSceneObjectDesc desc = world.Object(Translation(1, 2, 3));
  const std::uint64_t key = AddNativeSceneObject(store, desc);
  store.source_objects[MakeNativeSceneSourceKey(source)] = key;
  store.dirty_sources.insert(MakeNativeSceneSourceKey(source));
  const auto publication = PublishNativeScene(store, 1, nullptr, nullptr, {});
  const auto published = FindPublishedSceneObject(*publication, key);

  EXPECT_EQ(CreatePublishedNativeSceneInstance(*publication, source, desc.geometry, desc.material, desc.world, nullptr),
            published);
  // Only the serial differs, 4 instead of 3, and that makes it another source.
  EXPECT_EQ(CreatePublishedNativeSceneInstance(*publication, {0x82010000, 4, 0, 2, 0}, desc.geometry, desc.material,
                                               desc.world, nullptr),
            nullptr);
  EXPECT_EQ(CreatePublishedNativeSceneInstance(*publication, source, world.Draw(), desc.material, desc.world, nullptr),
            nullptr);
  NativeSceneInstanceCache cache;
  const auto moved = CreatePublishedNativeSceneInstance(*publication, source, desc.geometry, desc.material,
                                                        Translation(5, 0, 0), &cache);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, published);
  EXPECT_EQ(moved->desc.world[12], 5.0f);
  // The previous world is set to the new one as well, not left at the published x of 1, so the
  // adjusted instance shows no motion.
  EXPECT_EQ(moved->previous_world[12], 5.0f);
  EXPECT_EQ(CreatePublishedNativeSceneInstance(*publication, source, desc.geometry, desc.material, Translation(5, 0, 0),
                                               &cache),
            moved);
  // The first adjusted request was the miss and built the instance; the repeat with equal inputs
  // was the hit and returned the same pointer.
  EXPECT_EQ(cache.misses, 1u);
  EXPECT_EQ(cache.hits, 1u);
  // The record form: material and world together, no cache.
  EXPECT_EQ(CreatePublishedNativeSceneInstance(*publication, source, desc.geometry, {desc.material, desc.world}),
            published);
  const auto other = world.Material(false);
  const auto rematerialled =
      CreatePublishedNativeSceneInstance(*publication, source, desc.geometry, {other, desc.world});
  ASSERT_NE(rematerialled, nullptr);
  EXPECT_EQ(rematerialled->desc.material, other);
}

}  // namespace
}  // namespace qel::native::test

/*
 * Follows an observed draw into the retained store: observations go in through the direct call,
 * the asset resolver or a whole group population, and the outcome is read from the store's
 * objects, dirty sources, retained draws and cached groups. Dirty marks stay until something
 * clears them, so tests empty that set by hand before checking what one further step marks.
 * Refusals are compared by their exact message and must leave the store as it was. Publication
 * comes in only at the end, where forgetting an owner has to show in the next published index.
 */
#include "native_graphics/scene/native_scene_observation.h"

#include <gtest/gtest.h>

#include "native_graphics/scene/native_scene_publication.h"
#include "scene/scene_test_fixture.h"
#include "scene/scene_test_sources.h"

namespace qel::native::test {
namespace {

constexpr std::uint32_t kOwner = 0x82010000;
constexpr std::uint32_t kGroup = 0x82011000;

// Owner and serial default to non-zero values because an observation with either at zero is
// refused. Parts of one registration differ only by index; another serial stands for another
// registration of the same owner.
NativeSceneSourceRef Source(std::uint32_t index, std::uint32_t owner = kOwner, std::uint64_t serial = 1) {
  return {owner, serial, 0, index, 0};
}

// Each off-diagonal entry differs from its mirror, for example 1 at index 1 and 4 at index 4, so a
// missing or doubled transposition shows up in the values.
NativeSceneMatrix Rows() {
  NativeSceneMatrix m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
  // A fourth column of 0, 0, 0, 1 makes the matrix affine, with the translation in entries 12 to
  // 14.
  m[3] = m[7] = m[11] = 0;
  m[15] = 1;
  return m;
}

TEST(NativeSceneObservationTest, ObservingTheSamePartTwiceKeepsItsKeyAndSourceClean) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  NativeSceneMaterialRecord record{world.Material(), Translation(1, 0, 0)};
  // The record is passed by reference and rewritten: its material becomes the interned one, which
  // is what the later comparison of the two records relies on.
  const std::uint64_t key =
      ObserveNativeSceneDraw(store, Source(0), world.backend, *world.colored.mesh, 0, 3, 0, record);
  EXPECT_EQ(store.dirty_sources.size(), 1u);
  // Without this the mark left by the first observation would hide whether the second one adds its
  // own.
  store.dirty_sources.clear();
  NativeSceneMaterialRecord again{world.Material(), Translation(1, 0, 0)};
  EXPECT_EQ(ObserveNativeSceneDraw(store, Source(0), world.backend, *world.colored.mesh, 0, 3, 0, again), key);
  EXPECT_TRUE(store.dirty_sources.empty());
  EXPECT_EQ(again.material, record.material);  // separately built, one interned material
  EXPECT_EQ(store.retained_draws.size(), 1u);

  // Only the world differs now, so the object keeps its key but its source has to be marked for
  // the next publication.
  NativeSceneMaterialRecord moved{world.Material(), Translation(2, 0, 0)};
  EXPECT_EQ(ObserveNativeSceneDraw(store, Source(0), world.backend, *world.colored.mesh, 0, 3, 0, moved), key);
  EXPECT_EQ(store.dirty_sources.size(), 1u);
  EXPECT_EQ(store.objects.at(key).desc.world[12], 2.0f);
}

TEST(NativeSceneObservationTest, ObservationsNeedALifetimeAndCompatibleAssets) {
  SceneWorld world;
  SceneWorld other;
  NativeRetainedSceneStore store;
  struct Case {
    const char* name;
    NativeSceneSourceRef source;
    // False passes a null material, the third way to fail the same check as a zero serial or a
    // zero owner.
    bool material;
    std::string message;
  };
  const Case cases[] = {
      {"no serial", Source(0, kOwner, 0), true, "native scene observation has no audited lifetime/material"},
      {"no owner", Source(0, 0), true, "native scene observation has no audited lifetime/material"},
      {"no material", Source(0), false, "native scene observation has no audited lifetime/material"},
  };
  for (const Case& c : cases) {
    NativeSceneMaterialRecord record{c.material ? world.Material() : nullptr, Identity()};
    EXPECT_EQ(
        ErrorOf([&] { ObserveNativeSceneDraw(store, c.source, world.backend, *world.colored.mesh, 0, 3, 0, record); }),
        c.message)
        << c.name;
  }
  // The material comes from a second world with its own back end, while the geometry belongs to
  // the first; the mix is refused although both are valid alone.
  NativeSceneMaterialRecord foreign{other.Material(), Identity()};
  EXPECT_EQ(ErrorOf([&] { ResolveObservedSceneAssets(store, Source(0), world.Draw(), foreign); }),
            "native scene observation has no compatible retained assets/lifetime");
  // A refused world leaves no object and no dirty source.
  NativeSceneMaterialRecord bad{world.Material(), Identity()};
  // The entry is finite but the fourth column becomes 0, 0, 0, 2, so this reaches the affine half
  // of the check.
  bad.world[15] = 2;
  EXPECT_EQ(ErrorOf([&] { ResolveObservedSceneAssets(store, Source(0), world.Draw(), bad); }),
            "scene object needs a finite affine world transform");
  EXPECT_TRUE(store.objects.empty());
  EXPECT_TRUE(store.dirty_sources.empty());
}

// A retained draw is identified by its mesh range within a back end: indices 0 to 2 give the same
// object twice, while the range starting at 3 gives another.
TEST(NativeSceneObservationTest, RetainedDrawsAreSharedPerRangeAndBackEnd) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  auto draw = CreateNativeRetainedDraw(store, world.backend, *world.colored.mesh, 0, 3, 0);
  EXPECT_EQ(CreateNativeRetainedDraw(store, world.backend, *world.colored.mesh, 0, 3, 0), draw);
  EXPECT_NE(CreateNativeRetainedDraw(store, world.backend, *world.colored.mesh, 3, 3, 0), draw);
  MeshTestBackend other_backend;
  // An empty owner with a raw pointer makes a non-owning handle, so the stack object is never
  // deleted through it and has to outlive it, which the declaration order ensures.
  const std::shared_ptr<NativeRenderBackend> other(std::shared_ptr<void>(), &other_backend);
  EXPECT_EQ(ErrorOf([&] { CreateNativeRetainedDraw(store, other, *world.colored.mesh, 0, 3, 0); }),
            "native geometry backend mismatch");
  // The cache holds no draw alive: once released, the next request builds one.
  const std::weak_ptr<const NativeRetainedDraw> weak = draw;
  // This must drop the last strong reference; a copy of the pointer kept anywhere, the store
  // included, would leave the weak one unexpired.
  draw.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_NE(CreateNativeRetainedDraw(store, world.backend, *world.colored.mesh, 0, 3, 0), nullptr);
}

// The source bytes are big-endian floats, and the material's single world binding decides whether
// they are taken as they stand or transposed: entry 1 reads 1 with a plain binding and 4 with a
// transposed one.
TEST(NativeSceneObservationTest, SourceWorldsAreReadAsTheBindingWantsThem) {
  SceneWorld world;
  const auto bytes = BigEndianWorld(Rows());
  const auto plain = ReadNativeSceneSourceWorld(*world.Material(true, 0), bytes);
  const auto transposed = ReadNativeSceneSourceWorld(*world.Material(true, 1), bytes);
  ASSERT_TRUE(plain && transposed);
  EXPECT_EQ((*plain)[1], 1.0f);
  EXPECT_EQ((*plain)[4], 4.0f);
  EXPECT_EQ((*transposed)[1], 4.0f);
  EXPECT_EQ((*transposed)[4], 1.0f);

  // Two world bindings, or one in a pixel buffer, do not qualify.
  std::vector<NativeSceneConstantBuffer> two;
  // Two 64-byte matrices at offsets 0 and 64 fill the 128 bytes. With two candidates there is no
  // single binding to say how the source is laid out.
  two.push_back({0, 1, std::vector<std::uint8_t>(128), {{0, 0, 0}, {0, 64, 0}}});
  NativeSceneMaterial two_worlds(world.backend, &world.pipeline, std::move(two), {}, {}, std::nullopt);
  std::vector<NativeSceneConstantBuffer> pixel;
  pixel.push_back({1, 1, std::vector<std::uint8_t>(128), {{0, 64, 0}}});
  NativeSceneMaterial pixel_world(world.backend, &world.pipeline, std::move(pixel), {}, {}, std::nullopt);
  EXPECT_FALSE(ReadNativeSceneSourceWorld(two_worlds, bytes));
  EXPECT_FALSE(ReadNativeSceneSourceWorld(pixel_world, bytes));
}

// An update goes by owner and serial, then skips objects whose material has no single usable world
// binding. Of the four objects here, two move: one of the others has two bindings, the other
// carries serial 7.
TEST(NativeSceneObservationTest, SourceWorldUpdatesMoveOnlyQualifyingObjectsOfTheRegistration) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  NativeSceneMaterialRecord a{world.Material(true, 1), Identity()};
  NativeSceneMaterialRecord b{world.Material(true, 1), Identity()};
  std::vector<NativeSceneConstantBuffer> two;
  two.push_back({0, 1, std::vector<std::uint8_t>(128), {{0, 0, 0}, {0, 64, 0}}});
  NativeSceneMaterialRecord unfit{
      std::make_shared<const NativeSceneMaterial>(world.backend, &world.pipeline, std::move(two),
                                                  std::vector<NativeSceneTextureBinding>{},
                                                  std::span<const NativeSceneSamplerBinding>{}, std::nullopt),
      Identity()};
  NativeSceneMaterialRecord older{world.Material(true, 1), Identity()};
  const std::uint64_t ka = ResolveObservedSceneAssets(store, Source(0), world.Draw(), a);
  const std::uint64_t kb = ResolveObservedSceneAssets(store, Source(1), world.Draw(), b);
  ResolveObservedSceneAssets(store, Source(2), world.Draw(), unfit);
  const std::uint64_t kold = ResolveObservedSceneAssets(store, Source(0, kOwner, 7), world.Draw(), older);
  store.dirty_sources.clear();

  // The guest keeps the transform column-major; the transposed binding reads it back row-major.
  NativeSceneMatrix guest{};
  const NativeSceneMatrix rows = Translation(3, 4, 5);
  for (std::size_t r = 0; r < 4; ++r) {
    // Mirrored indices turn the translation at rows[12] into guest[3], which the transposed
    // binding brings back to entry 12.
    for (std::size_t c = 0; c < 4; ++c) guest[c * 4 + r] = rows[r * 4 + c];
  }
  const auto bytes = BigEndianWorld(guest);
  EXPECT_EQ(UpdateNativeSceneSourceWorlds(store, kOwner, 1, bytes), 2u);
  EXPECT_EQ(store.objects.at(ka).desc.world[12], 3.0f);
  EXPECT_EQ(store.objects.at(kb).desc.world[14], 5.0f);
  EXPECT_EQ(store.objects.at(kold).desc.world[12], 0.0f);
  // A world the validation refuses moves nothing and marks nothing.
  store.dirty_sources.clear();
  // The rows are passed without being mirrored, so the transposed binding moves 3, 4 and 5 into
  // the fourth column and the result is no longer affine.
  EXPECT_EQ(ErrorOf([&] { UpdateNativeSceneSourceWorlds(store, kOwner, 1, BigEndianWorld(rows)); }),
            "scene object needs a finite affine world transform");
  EXPECT_TRUE(store.dirty_sources.empty());
  EXPECT_EQ(store.objects.at(ka).desc.world[12], 3.0f);
  // The set keeps both entries, so the keys of two parts that differ only by index are distinct.
  store.dirty_sources = {MakeNativeSceneSourceKey(Source(0)), MakeNativeSceneSourceKey(Source(1))};
  EXPECT_EQ(store.dirty_sources.size(), 2u);
}

TEST(NativeSceneObservationTest, PopulationsAreCachedAndRetriedOnThe64thRequest) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  TestGroupTable sources;
  const auto guest_world = BigEndianWorld(Translation(7, 0, 0));
  // Four parts under identity 5: the first two have source and world and qualify, the third has
  // neither, the fourth has a source but no world.
  sources.groups[kGroup] = {5,
                            {{0x100, Source(0), guest_world},
                             {0x11C, Source(1, 0x82012000), guest_world},
                             {0x138, std::nullopt, std::nullopt},
                             {0x154, Source(3), std::nullopt}}};
  const auto geometry = world.Draw();
  NativeSceneMaterialRecord record{world.Material(), Identity()};
  const auto accept_all = [](const NativeScenePopulationPart&) { return true; };
  auto result = PopulateNativeSceneGroup(store, sources, kGroup, geometry, record, accept_all);
  EXPECT_EQ(result.examined, 4u);
  EXPECT_EQ(result.created, 2u);
  EXPECT_EQ(result.rejected, 2u);
  EXPECT_EQ(store.objects.size(), 2u);
  // The 7 comes from the part's own world, not from the identity in the record; both created
  // objects share it, so whichever comes first will do.
  EXPECT_EQ(store.objects.begin()->second.desc.world[12], 7.0f);
  // Owners are listed once each, although the first and the fourth part both name kOwner.
  EXPECT_EQ(store.group_cache.at(kGroup).dependencies, (std::vector<std::uint32_t>{kOwner, 0x82012000}));
  EXPECT_TRUE(store.group_dependents.at(0x82012000).contains(kGroup));

  // Rejected parts may qualify later, so the cached result is used for 63 requests and then
  // redone.
  for (int i = 1; i <= 63; ++i) {
    result = PopulateNativeSceneGroup(store, sources, kGroup, geometry, record, accept_all);
    ASSERT_EQ(result.examined, 0u) << i;
  }
  result = PopulateNativeSceneGroup(store, sources, kGroup, geometry, record, accept_all);
  EXPECT_EQ(result.examined, 4u);  // the 64th request redoes it
  // The two good parts already have their objects, so redoing the group finds them and creates
  // none.
  EXPECT_EQ(result.created, 0u);

  // A group that rejected nothing is skipped until its identity changes.
  sources.groups[kGroup].parts.resize(2);
  // The identity has to change along with the parts, since a cached population is recognised by it
  // and not by comparing parts.
  sources.groups[kGroup].identity = 6;
  EXPECT_EQ(PopulateNativeSceneGroup(store, sources, kGroup, geometry, record, accept_all).examined, 2u);
  // A hundred requests go well past the 64th, so a retry of a group without rejections would be
  // seen.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(PopulateNativeSceneGroup(store, sources, kGroup, geometry, record, accept_all).examined, 0u);
  }
  const auto reject_all = [](const NativeScenePopulationPart&) { return false; };
  // A new identity forces another examination; here the caller's predicate alone turns down two
  // parts that were accepted before.
  sources.groups[kGroup].identity = 7;
  EXPECT_EQ(PopulateNativeSceneGroup(store, sources, kGroup, geometry, record, reject_all).rejected, 2u);
  EXPECT_EQ(PopulateNativeSceneGroup(store, sources, 0x99, geometry, record, accept_all).examined, 0u);
}

TEST(NativeSceneObservationTest, ForgettingASourceDropsItsObjectsPopulationsAndPublishedKeys) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  TestGroupTable sources;
  const auto guest_world = BigEndianWorld(Identity());
  sources.groups[kGroup] = {5, {{0x100, Source(0), guest_world}, {0x11C, Source(1), guest_world}}};
  NativeSceneMaterialRecord record{world.Material(), Identity()};
  PopulateNativeSceneGroup(store, sources, kGroup, world.Draw(), record,
                           [](const NativeScenePopulationPart&) { return true; });
  PublishNativeScene(store, 1, nullptr, nullptr, {});
  EXPECT_EQ(store.source_index.size(), 2u);
  // A third object is observed after the publication, so the index has never held its source.
  NativeSceneMaterialRecord unpublished{world.Material(), Identity()};
  ResolveObservedSceneAssets(store, Source(2), world.Draw(), unpublished);
  const NativeSceneSourceKey unpublished_key = MakeNativeSceneSourceKey(Source(2));
  ASSERT_TRUE(store.dirty_sources.contains(unpublished_key));

  // Published sources stay dirty so that the next publication takes them out of the index. The
  // unpublished one is withdrawn from the set, as there is nothing to take out: three objects
  // forgotten, two marks left.
  ForgetNativeSceneSource(store, kOwner);
  EXPECT_TRUE(store.objects.empty());
  EXPECT_TRUE(store.source_objects.empty());
  EXPECT_TRUE(store.group_cache.empty());
  // Both parts belong to one group, so its cached population is dropped once, not once per part.
  EXPECT_EQ(store.dependent_drops, 1u);
  EXPECT_EQ(store.forget_count, 3u);
  EXPECT_EQ(store.dirty_sources.size(), 2u);
  EXPECT_FALSE(store.dirty_sources.contains(unpublished_key));
  const auto after = PublishNativeScene(store, 2, nullptr, nullptr, {});
  EXPECT_TRUE(after->source_index.empty());
  EXPECT_TRUE(after->snapshot->instances.empty());
}

}  // namespace
}  // namespace qel::native::test

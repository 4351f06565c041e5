/*
 * Exercises the store of scene objects through its free functions: adding, updating, removing,
 * acquiring instances and pruning caches. Descriptors are validated before they enter the store,
 * each accepted object gets a key, and the set of dirty keys records what has to be looked at
 * again. The tests change the store's fields directly to reach states such as a clean object, a
 * published object or a used-up key counter. The geometry, material and draws come from a
 * SceneWorld fixture, and one descriptor mixes two fixtures to get objects of different backends.
 */
#include "native_graphics/scene/native_retained_scene_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "scene/scene_test_fixture.h"

namespace qel::native::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Changes one element of the identity, so a refusal can only come from that element. Translation
// sits in elements 12 to 14. An affine world has 0 in elements 3, 7 and 11 and 1 in element 15,
// compared without tolerance: 1e-9 is refused, while -0 equals 0 and passes.
NativeSceneMatrix WithElement(std::size_t index, float value) {
  NativeSceneMatrix m = Identity();
  m[index] = value;
  return m;
}

TEST(NativeRetainedSceneStoreTest, ValidationRefusesForeignAssetsAndNonAffineWorlds) {
  SceneWorld world;
  SceneWorld other;
  struct Case {
    const char* name;
    NativeSceneObjectDesc desc;
    std::string message;
  };
  NativeSceneObjectDesc foreign = world.Object();
  foreign.material = other.Material();
  NativeSceneObjectDesc no_geometry = world.Object();
  no_geometry.geometry = nullptr;
  NativeSceneObjectDesc no_material = world.Object();
  no_material.material = nullptr;
  // Takes a valid object and replaces only its bounds, given as minimum and maximum corner. Equal
  // corners are allowed, but a minimum above the maximum on one axis is enough for a refusal, as
  // with y running from 2 to 1.
  auto bounded = [&](NativeSceneBounds bounds) {
    NativeSceneObjectDesc desc = world.Object();
    desc.bounds = bounds;
    return desc;
  };
  const std::string same_backend = "scene object needs geometry/material from the same backend";
  const std::string affine = "scene object needs a finite affine world transform";
  const Case cases[] = {
      {"identity", world.Object(), ""},
      {"foreign material", foreign, same_backend},
      {"no geometry", no_geometry, same_backend},
      {"no material", no_material, same_backend},
      {"element 15 is 1.0001", world.Object(WithElement(15, 1.0001f)), affine},
      {"element 3 is 1e-9", world.Object(WithElement(3, 1e-9f)), affine},
      {"element 11 is -0", world.Object(WithElement(11, -0.0f)), ""},
      {"element 7 is -0", world.Object(WithElement(7, -0.0f)), ""},
      {"NaN translation", world.Object(WithElement(12, kNaN)), affine},
      {"infinite scale", world.Object(WithElement(0, kInf)), affine},
      {"flat bounds", bounded({{1, 2, 3}, {1, 2, 3}}), ""},
      {"inverted bounds", bounded({{1, 2, 3}, {1, 1, 3}}), "invalid native scene bounds"},
      {"infinite bound", bounded({{-kInf, 0, 0}, {1, 1, 1}}), "invalid native scene bounds"},
      {"NaN bound", bounded({{0, 0, 0}, {1, kNaN, 1}}), "invalid native scene bounds"},
  };
  for (const Case& c : cases) {
    // An empty message stands for no error, so accepted and refused rows share the same checks.
    // Validation alone and the add must report the same text.
    EXPECT_EQ(ErrorOf([&] { ValidateNativeSceneObject(c.desc); }), c.message) << c.name;
    NativeRetainedSceneStore store;
    EXPECT_EQ(ErrorOf([&] { AddNativeSceneObject(store, c.desc); }), c.message) << c.name;
    EXPECT_EQ(store.objects.size(), c.message.empty() ? 1u : 0u) << c.name;
    // A refused add must not use up a key. The counter starts at 1, so it reads 2 after a
    // successful add and still 1 after a refused one.
    EXPECT_EQ(store.next_key, c.message.empty() ? 2u : 1u) << c.name;
  }
}

TEST(NativeRetainedSceneStoreTest, KeysCountUpFromOneAndAreNeverReused) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  EXPECT_EQ(AddNativeSceneObject(store, world.Object()), 1u);
  EXPECT_EQ(AddNativeSceneObject(store, world.Object()), 2u);
  EXPECT_TRUE(RemoveNativeSceneObject(store, 2));
  EXPECT_FALSE(RemoveNativeSceneObject(store, 2));
  EXPECT_EQ(AddNativeSceneObject(store, world.Object()), 3u);
  // The largest value marks the counter as used up. The add must throw before it stores anything,
  // which leaves the two objects with keys 1 and 3.
  store.next_key = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(ErrorOf([&] { AddNativeSceneObject(store, world.Object()); }), "native scene identity exhausted");
  EXPECT_EQ(store.objects.size(), 2u);
}

TEST(NativeRetainedSceneStoreTest, UpdatesMarkOnlyRealChanges) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  NativeSceneObjectDesc desc = world.Object(Translation(1, 0, 0));
  const std::uint64_t key = AddNativeSceneObject(store, desc);
  // Puts the object in the clean state, so that marks seen below can only come from the updates.
  store.dirty_keys.clear();
  store.objects.at(key).dirty = false;

  // A world differing only in the sign of a zero is the same.
  NativeSceneObjectDesc same = desc;
  same.world[1] = -0.0f;
  UpdateNativeSceneObject(store, key, same);
  EXPECT_TRUE(store.dirty_keys.empty());
  EXPECT_FALSE(store.objects.at(key).dirty);

  // A NaN world is refused by the validation: the object stays as it was.
  NativeSceneObjectDesc nan = desc;
  nan.world[13] = kNaN;
  EXPECT_EQ(ErrorOf([&] { UpdateNativeSceneObject(store, key, nan); }),
            "scene object needs a finite affine world transform");
  EXPECT_TRUE(store.dirty_keys.empty());
  EXPECT_FALSE(store.objects.at(key).dirty);
  // Element 12 still holds the 1 from the original translation, so the stored descriptor was not
  // partly overwritten by the refused one.
  EXPECT_EQ(store.objects.at(key).desc.world[12], 1.0f);

  NativeSceneObjectDesc moved = desc;
  moved.world[12] = 2.0f;
  UpdateNativeSceneObject(store, key, moved);
  EXPECT_EQ(store.dirty_keys, (std::set<std::uint64_t>{key}));
  EXPECT_TRUE(store.objects.at(key).dirty);
  EXPECT_EQ(store.objects.at(key).desc.world[12], 2.0f);

  // Updating an unknown key throws and does not create an object under it.
  EXPECT_THROW(UpdateNativeSceneObject(store, 99, desc), std::out_of_range);
}

TEST(NativeRetainedSceneStoreTest, RemovalLeavesAKeyOnlyForPublishedObjects) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  const std::uint64_t fresh = AddNativeSceneObject(store, world.Object());
  const std::uint64_t published = AddNativeSceneObject(store, world.Object());
  // An entry in instances_by_key is what makes an object count as published. Removing such an
  // object must leave its key dirty, because the published map still lists it; an object that
  // never got there has nothing to withdraw.
  store.instances_by_key.InsertOrAssign({published, AcquireObservedSceneInstance(store, published)});
  store.dirty_keys.clear();
  EXPECT_TRUE(RemoveNativeSceneObject(store, fresh));
  EXPECT_TRUE(store.dirty_keys.empty());
  EXPECT_TRUE(RemoveNativeSceneObject(store, published));
  EXPECT_EQ(store.dirty_keys, (std::set<std::uint64_t>{published}));

  const std::uint64_t third = AddNativeSceneObject(store, world.Object());
  store.instances_by_key.InsertOrAssign({third, AcquireObservedSceneInstance(store, third)});
  const std::uint64_t fourth = AddNativeSceneObject(store, world.Object());
  // Clearing follows the same rule for each object. Key 2 is still in the set from the removal
  // above, key 3 was published and is listed too, and key 4 was not published and leaves no trace.
  ClearNativeSceneObjects(store);
  EXPECT_TRUE(store.objects.empty());
  EXPECT_EQ(store.dirty_keys, (std::set<std::uint64_t>{published, third}));
  EXPECT_FALSE(store.dirty_keys.contains(fourth));
}

TEST(NativeRetainedSceneStoreTest, ObservedInstancesAreReusedUntilTheObjectChanges) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  NativeSceneObjectDesc desc = world.Object(Translation(1, 2, 3));
  const std::uint64_t key = AddNativeSceneObject(store, desc);
  const auto first = AcquireObservedSceneInstance(store, key);
  // Compares the pointers, not the contents: without a change in between, the same instance is
  // handed out again.
  EXPECT_EQ(AcquireObservedSceneInstance(store, key), first);
  EXPECT_EQ(first->key, key);
  EXPECT_EQ(first->tick, 0u);

  desc.world = Translation(4, 5, 6);
  UpdateNativeSceneObject(store, key, desc);
  const auto second = AcquireObservedSceneInstance(store, key);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->desc.world[12], 4.0f);
  // The former world had translation (1, 2, 3), but the new instance takes the updated world as
  // its previous one too, so it shows no movement.
  EXPECT_TRUE(SameNativeSceneMatrix(second->previous_world, second->desc.world));
  EXPECT_EQ(first->desc.world[12], 1.0f);  // the old holder keeps its view

  const std::uint64_t other = AddNativeSceneObject(store, world.Object());
  // The result follows the request entry by entry: order is kept and a repeated key yields a
  // repeated instance, giving three results for two objects.
  const auto list = AcquireNativeSceneInstances(store, {other, key, other});
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::uint64_t> keys;
  for (const auto& instance : list) keys.push_back(instance->key);
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{other, key, other}));
  EXPECT_THROW(AcquireObservedSceneInstance(store, 77), std::out_of_range);
}

TEST(NativeRetainedSceneStoreTest, PruningSweepsExpiredReferences) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  auto live_material = InternNativeSceneMaterial(store, world.Material());
  // The last argument changes the constant bytes. Without a difference in content, interning would
  // return the live material and nothing could expire on its own.
  auto dead_material = InternNativeSceneMaterial(store, world.Material(true, 0, 9));
  auto live_draw = world.Draw();
  auto dead_draw = world.Draw(3, 3);
  store.retained_draws[{1}] = live_draw;
  store.retained_draws[{2}] = dead_draw;
  // The three entries pair a live draw with a live material, a dead draw with a live material, and
  // a live draw with a dead material. Only the first may survive, since an entry is useful only
  // while both of its references are alive.
  store.group_cache[0x100] = {1, live_draw, live_material, {}, 0, 0};
  store.group_cache[0x200] = {1, dead_draw, live_material, {}, 0, 0};
  store.group_cache[0x300] = {1, live_draw, dead_material, {}, 0, 0};
  RememberNativeSceneMaterial(store, 0x10, live_material);
  RememberNativeSceneMaterial(store, 0x20, dead_material);
  store.forget_count = 17;
  // The store does not own these objects, so dropping the local pointers is what makes its
  // references expire. It has to happen before the pruning.
  dead_material.reset();
  dead_draw.reset();

  PruneNativeSceneCaches(store);
  EXPECT_EQ(store.forget_count, 0u);
  EXPECT_EQ(store.group_cache.size(), 1u);
  EXPECT_TRUE(store.group_cache.contains(0x100));
  EXPECT_EQ(store.retained_draws.size(), 1u);
  EXPECT_EQ(store.remembered_materials.size(), 1u);
  // The registry maps a hash to a list of materials. A hash whose list has become empty must go as
  // well, otherwise two keys would remain here.
  ASSERT_EQ(store.material_registry.size(), 1u);
  EXPECT_EQ(store.material_registry.begin()->second.at(0).lock(), live_material);
}

}  // namespace
}  // namespace qel::native::test

/*
 * Tests scene materials from construction to lookup. Construction checks the backend, blend
 * factor, constant buffers and slots and reports a broken rule as an exception, whose text the
 * tables compare. Accepted materials are hashed and compared by content, which lets the retained
 * store intern equal ones into a single shared object. The store also remembers materials by
 * address up to a fixed limit. Both the registry and the remembered entries refer to materials
 * without keeping them alive, so the tests drop their own pointers to provoke expiry.
 */
#include "native_graphics/scene/native_scene_material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/scene_test_fixture.h"

namespace qel::native::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The defaults describe an acceptable material, so a table row sets only the fields its rule is
// about.
struct MaterialInput {
  bool backend = true;
  bool pipeline_blend = false;
  std::vector<NativeSceneConstantBuffer> constants;
  std::vector<std::uint32_t> texture_slots;
  std::vector<std::uint32_t> sampler_slots;
  NativeSceneBlendFactor blend;
};

// Makes a zero-filled buffer of the given size. Each matrix binding lists its kind first and its
// byte offset second.
NativeSceneConstantBuffer Buffer(std::uint32_t stage, std::uint32_t slot, std::size_t size,
                                 std::vector<NativeSceneMatrixBinding> matrices = {}) {
  return {stage, slot, std::vector<std::uint8_t>(size), std::move(matrices)};
}

// Returns the error text of the construction, or an empty string if it succeeds. The input is
// taken by value because its constants are moved out, while the table rows are const. The material
// lives only inside the lambda and so is destroyed before the local pipeline it points to.
std::string Build(SceneWorld& world, MaterialInput input) {
  SceneTestPipeline pipeline(input.pipeline_blend);
  std::vector<NativeSceneTextureBinding> textures;
  for (std::uint32_t slot : input.texture_slots) textures.push_back({slot, world.texture});
  std::vector<NativeSceneSamplerBinding> samplers;
  for (std::uint32_t slot : input.sampler_slots) samplers.push_back({slot, &world.sampler});
  return ErrorOf([&] {
    NativeSceneMaterial material(input.backend ? world.backend : nullptr, &pipeline, std::move(input.constants),
                                 std::move(textures), samplers, input.blend);
  });
}

TEST(NativeSceneMaterialTest, ConstructionRefusesEachBrokenRule) {
  SceneWorld world;
  using Blend = std::array<float, 4>;
  struct Case {
    const char* name;
    MaterialInput input;
    std::string message;
  };
  // Many rows sit on either side of a limit. 65,536 bytes is the largest buffer, and the next
  // multiple of 16 is refused. A matrix takes 64 bytes, so in a buffer of 256 it may start at 192
  // (192 + 64 = 256) but not at 208, which would end at 272. Two matrices 48 bytes apart overlap
  // by 16. Constant slots end at 13, texture and sampler slots at 15. Repeats count per stage for
  // constants, and matrix overlap counts per buffer.
  const Case cases[] = {
      {"no backend", {false}, "scene material needs its owning backend"},
      {"blend pipeline, no factor", {true, true}, "scene material needs a blend factor"},
      {"NaN factor on a pipeline without blend", {.blend = Blend{1, kNaN, 0, 0}}, "nonfinite scene blend factor"},
      {"infinite factor", {.blend = Blend{kInf, 0, 0, 0}}, "nonfinite scene blend factor"},
      {"factor 1.5", {.blend = Blend{1.5f, 0, 0, 1}}, "scene blend factor out of range"},
      {"factor -0.25", {.blend = Blend{0, -0.25f, 0, 1}}, "scene blend factor out of range"},
      {"factors 0 and 1", {true, true, {}, {}, {}, Blend{0, 1, -0.0f, 0.5f}}, ""},
      {"65,536 bytes", {.constants = {Buffer(0, 0, 65536)}}, ""},
      {"65,552 bytes", {.constants = {Buffer(0, 0, 65552)}}, "invalid scene constant buffer"},
      {"not a multiple of 16", {.constants = {Buffer(0, 0, 72)}}, "invalid scene constant buffer"},
      {"empty", {.constants = {Buffer(0, 0, 0)}}, "invalid scene constant buffer"},
      {"slot 14", {.constants = {Buffer(0, 14, 64)}}, "invalid scene constant buffer"},
      {"stage 2", {.constants = {Buffer(2, 0, 64)}}, "invalid scene constant buffer"},
      {"slot 13, pixel", {.constants = {Buffer(1, 13, 64)}}, ""},
      {"duplicate slot", {.constants = {Buffer(0, 3, 64), Buffer(0, 3, 64)}}, "duplicate scene constant slot"},
      {"same slot, other stage", {.constants = {Buffer(0, 3, 64), Buffer(1, 3, 64)}}, ""},
      {"matrix at size - 64", {.constants = {Buffer(0, 0, 256, {{0, 192, 0}})}}, ""},
      {"matrix at size - 48", {.constants = {Buffer(0, 0, 256, {{0, 208, 0}})}}, "invalid scene matrix binding"},
      {"unaligned matrix", {.constants = {Buffer(0, 0, 256, {{1, 8, 0}})}}, "invalid scene matrix binding"},
      {"kind 6", {.constants = {Buffer(0, 0, 256, {{6, 0, 0}})}}, "invalid scene matrix binding"},
      {"48 bytes apart",
       {.constants = {Buffer(0, 0, 256, {{1, 0, 0}, {2, 48, 0}})}},
       "overlapping scene matrix bindings"},
      {"64 bytes apart", {.constants = {Buffer(0, 0, 256, {{1, 0, 0}, {2, 64, 0}})}}, ""},
      {"same offsets, two buffers", {.constants = {Buffer(0, 0, 64, {{1, 0, 0}}), Buffer(1, 0, 64, {{1, 0, 0}})}}, ""},
      {"texture slot 16", {.texture_slots = {16}}, "invalid scene texture slot"},
      {"texture slots repeat", {.texture_slots = {2, 2}}, "invalid scene texture slot"},
      {"sampler slot 16", {.sampler_slots = {16}}, "invalid scene sampler slot"},
      {"sampler slots repeat", {.sampler_slots = {15, 15}}, "invalid scene sampler slot"},
      {"slots 0 and 15", {.texture_slots = {0, 15}, .sampler_slots = {15, 0}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(world, c.input), c.message) << c.name;
}

TEST(NativeSceneMaterialTest, InstancingNeedsOneWorldAtThePipelinesPlaceAndAVariant) {
  SceneWorld world;
  struct Case {
    const char* name;
    std::vector<NativeSceneConstantBuffer> constants;
    bool variant;
    bool instanced;
  };
  // The first row is the only one that meets all conditions: the pipeline has an instanced variant
  // and the sole world matrix sits in stage 0, slot 1, offset 64. A second world matrix or a
  // world-view-projection matrix rules instancing out, since it would still differ from object to
  // object.
  const Case cases[] = {
      {"world at slot 1 +64", {Buffer(0, 1, 128, {{0, 64, 1}})}, true, true},
      {"no variant", {Buffer(0, 1, 128, {{0, 64, 1}})}, false, false},
      {"other offset", {Buffer(0, 1, 128, {{0, 0, 1}})}, true, false},
      {"pixel stage", {Buffer(1, 1, 128, {{0, 64, 1}})}, true, false},
      {"two worlds", {Buffer(0, 1, 128, {{0, 64, 1}}), Buffer(0, 2, 64, {{0, 0, 0}})}, true, false},
      {"world and world-view-projection", {Buffer(0, 1, 128, {{4, 0, 0}, {0, 64, 1}})}, true, false},
  };
  for (const Case& c : cases) {
    SceneTestPipeline& pipeline = c.variant ? world.instanced_pipeline : world.pipeline;
    // The constructor takes over the buffers, so the const table row has to be copied first.
    auto constants = c.constants;
    NativeSceneMaterial material(world.backend, &pipeline, std::move(constants), {}, {}, std::nullopt);
    EXPECT_EQ(material.instanced(), c.instanced) << c.name;
    // The instance world is asked for only when the material is instanced; the other rows have no
    // such binding to compare.
    if (c.instanced) {
      EXPECT_EQ(material.instance_world(), (NativeSceneMatrixBinding{0, 64, 1})) << c.name;
    }
  }
}

TEST(NativeSceneMaterialTest, HashAndEqualityFollowTheContents) {
  SceneWorld world;
  const auto a = world.Material();
  const auto b = world.Material();
  // The pointers differ, so the equality and equal hashes below must come from the contents and
  // not from a shared object.
  EXPECT_NE(a, b);
  EXPECT_TRUE(NativeSceneBindingsEqual(*a, *b));
  EXPECT_EQ(a->Hash(), b->Hash());
  EXPECT_EQ(a->Hash(), a->Hash());

  const auto other_bytes = world.Material(true, 0, 7);
  EXPECT_FALSE(NativeSceneBindingsEqual(*a, *other_bytes));
  EXPECT_NE(a->Hash(), other_bytes->Hash());
  // Only the matrix layout changes here. It has to count as a difference even though the buffers
  // have the same size.
  const auto transposed = world.Material(true, 1);
  EXPECT_FALSE(NativeSceneBindingsEqual(*a, *transposed));
  const auto other_pipeline = world.Material(false);
  EXPECT_FALSE(NativeSceneBindingsEqual(*a, *other_pipeline));

  // Blend factors compare as floats: +0 equals -0, one engaged is unequal.
  auto with_blend = [&](NativeSceneBlendFactor blend) {
    // Returns the material by value. It is constructed directly in the caller's variable, so this
    // needs no copy or move.
    return NativeSceneMaterial(world.backend, &world.pipeline, {}, {}, {}, blend);
  };
  const auto plus = with_blend(std::array<float, 4>{0.0f, 1, 1, 1});
  const auto minus = with_blend(std::array<float, 4>{-0.0f, 1, 1, 1});
  const auto none = with_blend(std::nullopt);
  EXPECT_TRUE(NativeSceneBindingsEqual(plus, minus));
  EXPECT_FALSE(NativeSceneBindingsEqual(plus, none));
  EXPECT_TRUE(NativeSceneBindingsEqual(none, with_blend(std::nullopt)));
}

TEST(NativeSceneMaterialTest, EqualMaterialsInternToOneAndExpiredOnesMakeRoom) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  auto first = InternNativeSceneMaterial(store, world.Material());
  // Interning returns the object registered first and not the equal candidate, which is why the
  // pointers match. Passing the registered object itself must also give it back, without a second
  // entry.
  EXPECT_EQ(InternNativeSceneMaterial(store, world.Material()), first);
  EXPECT_EQ(InternNativeSceneMaterial(store, first), first);

  // Only the texture object differs.
  std::vector<NativeSceneConstantBuffer> constants;
  constants.push_back({0, 1, std::vector<std::uint8_t>(128), {{3, 0, 0}, {0, 64, 0}}});
  const NativeSceneSamplerBinding samplers[] = {{0, &world.sampler}};
  auto other_texture = std::make_shared<const NativeSceneMaterial>(
      world.backend, &world.instanced_pipeline, std::move(constants),
      std::vector<NativeSceneTextureBinding>{{0, std::make_shared<SceneTestTexture>()}}, samplers, std::nullopt);
  // Textures compare by object and not by content, so this material is not merged with the first
  // one and is returned as its own registered entry.
  EXPECT_EQ(InternNativeSceneMaterial(store, other_texture), other_texture);

  // Read the hash now, because the material is gone after the reset and the registry is looked up
  // by it.
  const std::uint64_t hash = first->Hash();
  const std::weak_ptr<const NativeSceneMaterial> gone = first;
  first.reset();
  // This holds only if the registry has no owning reference. The steps after it depend on the
  // entry being expired.
  ASSERT_TRUE(gone.expired());
  const auto candidate = world.Material();
  EXPECT_EQ(InternNativeSceneMaterial(store, candidate), candidate);
  ASSERT_EQ(store.material_registry.at(hash).size(), 1u);  // the expired entry went during the walk
  EXPECT_EQ(store.material_registry.at(hash)[0].lock(), candidate);
}

TEST(NativeSceneMaterialTest, RememberedMaterialsEvictTheLowestAddressAtTheLimit) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  const auto material = world.Material();
  // Address 0 and a null material are both ignored rather than stored.
  RememberNativeSceneMaterial(store, 0, material);
  RememberNativeSceneMaterial(store, 5, nullptr);
  EXPECT_TRUE(store.remembered_materials.empty());
  // Fills the table exactly to its limit with the addresses 16, 32, up to 16384 * 16 = 262144.
  for (std::uint32_t a = 1; a <= 16384; ++a) RememberNativeSceneMaterial(store, a * 16, material);
  EXPECT_EQ(store.remembered_materials.size(), 16384u);
  RememberNativeSceneMaterial(store, 16, material);  // present: no eviction
  EXPECT_EQ(store.remembered_materials.size(), 16384u);
  EXPECT_EQ(FindRememberedNativeSceneMaterial(store, 16), material);
  // Address 262160 is new, so one entry has to go. The choice is by lowest address and not by age
  // or use: 16 is evicted although it was remembered and looked up just before, and 32 stays.
  RememberNativeSceneMaterial(store, 16385 * 16, material);  // the 16,385th address
  EXPECT_EQ(store.remembered_materials.size(), 16384u);
  EXPECT_EQ(FindRememberedNativeSceneMaterial(store, 16), nullptr);
  EXPECT_EQ(FindRememberedNativeSceneMaterial(store, 32), material);
  EXPECT_EQ(FindRememberedNativeSceneMaterial(store, 16385 * 16), material);
}

TEST(NativeSceneMaterialTest, ARememberedMaterialIsFoundOnlyWhileAlive) {
  SceneWorld world;
  NativeRetainedSceneStore store;
  auto material = world.Material();
  RememberNativeSceneMaterial(store, 0x82001000, material);
  EXPECT_EQ(FindRememberedNativeSceneMaterial(store, 0x82001000), material);
  // Remembering does not keep the material alive, so the lookup must give null once the last owner
  // is gone. The pruning below then sweeps out the entry itself.
  material.reset();
  EXPECT_EQ(FindRememberedNativeSceneMaterial(store, 0x82001000), nullptr);
  PruneNativeSceneCaches(store);
  EXPECT_TRUE(store.remembered_materials.empty());
}

}  // namespace
}  // namespace qel::native::test

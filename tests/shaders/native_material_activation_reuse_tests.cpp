/*
 * Checks when a recorded material activation may be used again without redoing it. A fixture
 * builds lookup tables and a record that agree with each other, and one call compares the two. The
 * tests then break one point of agreement at a time and expect a refusal, so the untouched fixture
 * has to pass first or the refusals would prove nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "native_graphics/materials/native_material_activation_reuse.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/fake_render_backend.h"

namespace qel::native {
namespace {

class StubTexture final : public NativeBackendTexture {
 public:
  std::uint32_t Width() const override { return 1; }
  std::uint32_t Height() const override { return 1; }
};

std::shared_ptr<ShaderBindings> Set(std::uint8_t stage) {
  return std::make_shared<ShaderBindings>(stage, "main", std::make_unique<test::FakeShaderReflection>());
}

struct Fixture {
  Fixture() {
    tables.scene_backend = &backend;
    tables.material_parameters[5] = groups;
    tables.registered_shaders[1] = {Set(0), Set(1)};
    tables.registered_shaders[2] = {Set(0), Set(1)};
    tables.native_textures[0x1000] = {texture, true};
    record.backend = &backend;
    record.first_shader_key = 1;
    record.second_shader_key = 2;
    // Three identities cover two keys: both stages of key 1, but just the pixel stage of key 2.
    record.bytecode = {tables.registered_shaders[1].vertex->BytecodeIdentity(),
                       tables.registered_shaders[1].pixel->BytecodeIdentity(),
                       tables.registered_shaders[2].pixel->BytecodeIdentity()};
    // The two lists run in parallel. Slot 1 is empty, which takes both a null texture and address
    // 0; the "stray texture" case breaks that pairing.
    record.textures = {texture.get(), nullptr};
    record.texture_addresses = {0x1000, 0};
  }
  bool Reusable() const { return ActivateMaterialParametersLocked(tables, record, 5, groups.get()); }

  testing::FakeRenderBackend backend;
  std::shared_ptr<const void> groups = std::make_shared<int>(1);
  std::shared_ptr<NativeBackendTexture> texture = std::make_shared<StubTexture>();
  NativeActivationTables tables;
  NativeMaterialActivation record;
};

TEST(MaterialActivationReuseTest, EachFailureRefusesReuse) {
  EXPECT_TRUE(Fixture().Reusable());
  testing::FakeRenderBackend later;
  // Several replacements equal the old object in content, such as another int holding 1, so
  // agreement has to go by identity. The fixture keeps the old groups and texture alive, so a
  // replacement cannot land on the same address.
  const std::pair<const char*, std::function<void(Fixture&)>> failures[] = {
      {"earlier back end", [&](Fixture& f) { f.tables.scene_backend = &later; }},
      {"no parameters", [](Fixture& f) { f.tables.material_parameters.clear(); }},
      {"new groups object", [](Fixture& f) { f.tables.material_parameters[5] = std::make_shared<int>(1); }},
      {"recompiled shader", [](Fixture& f) { f.tables.registered_shaders[1].pixel = Set(1); }},
      {"unregistered key", [](Fixture& f) { f.tables.registered_shaders.erase(2); }},
      {"re-created texture", [](Fixture& f) { f.tables.native_textures[0x1000].texture = std::make_shared<StubTexture>(); }},
      {"unpublished texture", [](Fixture& f) { f.tables.native_textures[0x1000].published = false; }},
      {"list lengths", [](Fixture& f) { f.record.textures.pop_back(); }},
      {"stray texture", [](Fixture& f) { f.record.textures[1] = f.texture.get(); }},
  };
  for (const auto& [what, change] : failures) {
    Fixture fixture;
    change(fixture);
    EXPECT_FALSE(fixture.Reusable()) << what;
  }
}

TEST(MaterialActivationReuseTest, NoBindingsPassTheTextureStep) {
  Fixture fixture;
  // Both lists are emptied together, because unequal lengths are themselves a refusal.
  fixture.record.textures.clear();
  fixture.record.texture_addresses.clear();
  EXPECT_TRUE(fixture.Reusable());
}

}  // namespace
}  // namespace qel::native

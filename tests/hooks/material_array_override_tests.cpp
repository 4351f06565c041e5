/*
 * Runs the guest's material rebuild and release routines and checks what they do to the native
 * parameter registry, which maps an owner's guest address to its parameter groups. A rebuild has
 * to publish the groups of the material it was given, while a release has to retire the records it
 * covers and nothing beside them. The registry lives in the bridge's resources and is shared by
 * the cases, so the fixture empties it around each test and the case table empties it after each
 * case. Most cases first seed empty groups, call a routine with r3 and r4 set, and then look at
 * which owners are still present.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "demo_material_publish.h"
#include "guest_records_material_publish.h"
#include "kuv/runtime/function_table.h"
#include "material_activation_test_world.h"
#include "native_graphics/hooks/draw/material_array_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "test_support/log_capture.h"

namespace qel::native::material_test {
namespace {

class MaterialArrayOverrideTest : public MaterialActivationWorld {
 public:
  void SetUp() override {
    MaterialActivationWorld::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no case runs against a table
    // that lacks the overrides.
    ASSERT_TRUE(InstallMaterialArrayOverrides());
    Registry().clear();
  }
  void TearDown() override {
    Registry().clear();
    MaterialActivationWorld::TearDown();
  }
  // Hands out a reference into the live registry and takes no lock itself; Has and Seed take the
  // bridge lock before they use it.
  static NativeMaterialParameterRegistry& Registry() { return ResourcesLocked(BridgeInstance()).material_parameters; }
  static bool Has(std::uint32_t owner) {
    BridgeLock lock(BridgeInstance());
    return Registry().contains(owner);
  }
  // The groups are empty because these tests ask only whether an owner is present. Seeding an
  // owner that is already there replaces its groups.
  static void Seed(std::uint32_t owner) {
    BridgeLock lock(BridgeInstance());
    Registry()[owner] = std::make_shared<NativeMaterialParameters::Groups>();
  }
  // The guest routine at `address` through the function table.
  void Call(std::uint32_t address, std::uint32_t r3, std::uint32_t r4 = 0) {
    PPCContext ctx = Context(r3, r4);
    ctx.r4.u64 = r4;
    // Looked up in the table at each call, so the installed override is what runs. The context is
    // a local copy, and whatever the routine leaves in its registers is dropped.
    kuv::runtime::ResolveIndirectFunction(address)(ctx, base());
  }
};

// The demo's rebuild names the material's parameters; the override
// publishes them for the activation's observation.
TEST_F(MaterialArrayOverrideTest, TheDemosRebuildPublishesItsMaterialsParameters) {
  Call(kGuestRebuildMaterialArray, kMaterial);
  // Taken once the guest call has returned and held to the end of the test, because groups refers
  // into the registry.
  BridgeLock lock(BridgeInstance());
  ASSERT_TRUE(Registry().contains(kMaterial));
  const NativeMaterialParameters::Groups& groups = *Registry().at(kMaterial);
  ASSERT_EQ(groups.parameters[0].size(), 1u);
  EXPECT_EQ(groups.parameters[0][0].name, "g_mWorldViewProjection");
  EXPECT_EQ(groups.parameters[0][0].register_count, 4u);
  // The light, the view and the palette are globals: the material's list B
  // entries.
  ASSERT_EQ(groups.parameters[1].size(), 3u);
  EXPECT_EQ(groups.parameters[1][0].name, "g_LightVector");
  EXPECT_EQ(groups.parameters[1][0].start_register, 4u);
  // The address is that of the descriptor entry, so the first entry of the list has the address of
  // the list itself.
  EXPECT_EQ(groups.parameters[1][0].address, kDemoMaterialIndirectItemsAddress);
  EXPECT_EQ(groups.parameters[1][1].name, "g_mView");
  EXPECT_EQ(groups.parameters[1][2].name, "g_mWorldArray");
  EXPECT_EQ(groups.parameters[1][2].start_register, kDemoMaterialPaletteRegister);
  EXPECT_EQ(groups.parameters[1][2].register_count, kDemoMaterialPaletteRegisters);
  ASSERT_EQ(groups.parameters[2].size(), 1u);
  EXPECT_EQ(groups.parameters[2][0].name, "g_Tint");
  ASSERT_EQ(groups.textures[0].size(), 1u);
  EXPECT_EQ(groups.textures[0][0].name, "g_Texture");
  EXPECT_EQ(groups.textures[0][0].address, kDemoMaterialTextureItemsAddress);
  // List G's node, named by the object before it.
  ASSERT_EQ(groups.textures[1].size(), 1u);
  EXPECT_EQ(groups.textures[1][0].name, kDemoMaterialGlobalTextureName);
  EXPECT_EQ(groups.textures[1][0].address, kDemoMaterialGlobalTextureItemsAddress);
}

TEST_F(MaterialArrayOverrideTest, RetirementsAndPublicationsByRoutine) {
  constexpr std::uint32_t kArray = kScratch + 0x7000;
  // An owner that is seeded but listed in neither kept nor gone is not checked for that case.
  struct Case {
    const char* name;
    std::function<void(MaterialArrayOverrideTest&)> run;
    std::vector<std::uint32_t> kept;
    std::vector<std::uint32_t> gone;
  };
  const Case cases[] = {
      {"a release of one record", [](MaterialArrayOverrideTest& t) { t.Call(kGuestReleaseMaterialRecord, kArray); },
       {kArray + 112}, {kArray}},
      {"a plain release of an unknown record changes nothing",
       [](MaterialArrayOverrideTest& t) { t.Call(kGuestReleaseMaterialArray, kArray + 4, 0); },
       {kArray, kArray + 56, kArray + 112, kArray + 224}, {}},
      {"a header-form release of three records",
       [](MaterialArrayOverrideTest& t) {
         // The record count sits in the word before the array. With a count of 3 and records 112
         // bytes apart, the owners at +0, +112 and +224 go. The one at +56 lies inside the first
         // record and the one at +336 is just past the last, so both stay.
         t.SetWord(kArray - 4, 3);
         t.Call(kGuestReleaseMaterialArray, kArray, 2);
       },
       {kArray + 56, kArray + 336}, {kArray, kArray + 112, kArray + 224}},
      {"a rebuild answering false publishes nothing",
       [](MaterialArrayOverrideTest& t) { t.Call(kGuestRebuildMaterialArray, kArray); },
       {kArray + 112}, {kArray}},
      {"the native path off",
       [](MaterialArrayOverrideTest& t) {
         // With the flag off, the call that retires kArray in the first case leaves it in place.
         // The flag outlives the case, so it is set again before the lambda ends.
         FLAGS_qel_native_shader_bridge_storage_() = false;
         t.Call(kGuestReleaseMaterialRecord, kArray);
         FLAGS_qel_native_shader_bridge_storage_() = true;
       },
       {kArray, kArray + 112}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All five owners are seeded anew for each case, so an owner found missing was removed by that
    // case's routine.
    for (const std::uint32_t owner : {kArray, kArray + 56, kArray + 112, kArray + 224, kArray + 336}) Seed(owner);
    c.run(*this);
    for (const std::uint32_t owner : c.kept) EXPECT_TRUE(Has(owner)) << std::hex << owner;
    for (const std::uint32_t owner : c.gone) EXPECT_FALSE(Has(owner)) << std::hex << owner;
    // Taken only after the checks, since each Has call takes the lock for itself.
    BridgeLock lock(BridgeInstance());
    Registry().clear();
  }
}

// A header below 4 cannot be read: the failure is said, the registry is
// left as it is and the guest routine still runs.
TEST_F(MaterialArrayOverrideTest, AnUnreadableHeaderIsSaidAndTheGuestRoutineRuns) {
  Seed(kMaterial);
  qel::test::LogCapture log;
  // With r3 = 3 the count word would lie at 3 - 4, which wraps to 0xFFFFFFFF. The 2 in r4 is what
  // the header-form case above passes.
  PPCContext ctx = Context(3, 2);
  ctx.r4.u64 = 2;
  EXPECT_NO_THROW(qel::native::sub_820ABF20(ctx, base()));
  EXPECT_TRUE(log.Contains("invalid material array header")) << log.Text();
  EXPECT_TRUE(Has(kMaterial));
}

}  // namespace
}  // namespace qel::native::material_test

/*
 * Checks the table of known guest classes, which is looked up by vtable address, and the single
 * shared render registry. The expected keys, names and kinds are repeated here by hand, so an
 * accidental edit of the real table shows up as a difference. Lookups are tested for hits, for
 * near misses and for the position of single layout words. The last test calls the registry's
 * accessor from two threads at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "native_graphics/bridge/native_guest_classes.h"
#include "native_graphics/bridge/native_render_registry.h"

namespace qel::native {
namespace {

struct KnownClass {
  std::uint32_t vtable;
  const char* name;
  // The expected result of NativeGuestClassCoverageKind: 2 for clFieldParts, 4 for clSky and 1 for
  // the others.
  int coverage_kind;
};

// Key, name and coverage kind of every known class, in table order.
constexpr KnownClass kKnownClasses[] = {
    {0x82002760, "clFieldParts", 2},
    {0x8200284C, "clSky", 4},
    {0x820028F8, "clTree", 1},
    {0x820042BC, "clFriendPeople", 1},
    {0x8200452C, "clFriendSoldier", 1},
    {0x8200479C, "clPlayerObject", 1},
    {0x82004974, "clSoldierObject", 1},
    {0x82005198, "clGiantAnt", 1},
    {0x820052C0, "clUfoSmall01", 1},
    {0x820053F0, "clUfoCarrier01", 1},
    {0x820054D0, "clUfoMother01_Dummy", 1},
    {0x82005678, "clAlienTank01", 1},
    {0x820059D0, "clGiantSpider", 1},
    {0x82005E14, "clAlien4LegTank01", 1},
    {0x82005EF8, "clAlien4LegTank01_Bit", 1},
    {0x82005F70, "clAlien4LegTank01_Cannon", 1},
    {0x82006098, "clAlien4LegTank01_GuttlingGun", 1},
    {0x82006128, "clAlien4LegTank01_Shield", 1},
    {0x82006290, "clMonster01", 1},
    {0x820063C4, "clMonster01Mech", 1},
    {0x820065A4, "clUfoMother01", 1},
    {0x820066CC, "clUfoMother01_BigCannon", 1},
    {0x820068B0, "clUfoMother01_Cannon", 1},
    {0x820068EC, "clUfoMother01_Hatch", 1},
    {0x82006A04, "clUfoMother01_Panel", 1},
    {0x82006A74, "clUfoMother01_PartsBase", 1},
    {0x82006AC4, "clAntHill", 1},
    {0x82007178, "clSampleObject", 1},
    {0x82007394, "clBombAmmo01", 1},
    {0x820073C4, "clCentryGun01", 1},
    {0x8200740C, "clGrenadeAmmo01", 1},
    {0x82007478, "clMissileAmmo01", 1},
    {0x820077D8, "clBrokenObject", 1},
    {0x820077F4, "clBrokenPiece", 1},
    {0x82014D4C, "clShellCase01", 1},
    {0x82015E94, "C_VehicleBase", 1},
    {0x82015F24, "C_Bike", 1},
    {0x82016434, "C_PowerLoader", 1},
    {0x8202032C, "C_Helicopter", 1},
    {0x82020674, "C_Tank", 1},
};

TEST(NativeGuestClassesTest, EveryKnownVtableFindsItsOwnRecord) {
  // A class added to the real table stops this from compiling until it is listed here too.
  static_assert(std::size(kKnownClasses) == kNativeGuestClassCount);
  ASSERT_EQ(NativeGuestClassesForTest().size(), kNativeGuestClassCount);
  for (std::size_t i = 0; i < std::size(kKnownClasses); ++i) {
    const KnownClass& known = kKnownClasses[i];
    const NativeGuestClassInfo* info = FindNativeGuestClass(known.vtable);
    ASSERT_NE(info, nullptr) << known.name;
    // Compares addresses, so the lookup must return the table's own record, and the table must
    // have the same order as the list above, which ascends by vtable.
    EXPECT_EQ(info, &NativeGuestClassesForTest()[i]) << known.name;
    EXPECT_EQ(info->vtable, known.vtable);
    EXPECT_STREQ(info->name, known.name);
    EXPECT_EQ(NativeGuestClassCoverageKind(*info), known.coverage_kind) << known.name;
  }
}

TEST(NativeGuestClassesTest, UnknownVtablesFindNothing) {
  for (const KnownClass& known : kKnownClasses) {
    // An address one past a key must miss, so a search that settles for the nearest lower key
    // would fail here.
    EXPECT_EQ(FindNativeGuestClass(known.vtable + 1), nullptr) << known.name;
  }
  // Besides both extremes, these are 0x10 below the first key, 4 above the last, and the first key
  // without its top bit, which would match if the lookup dropped high bits.
  for (std::uint32_t vtable : {0u, 0xFFFFFFFFu, 0x82002750u, 0x82020678u, 0x02002760u}) {
    EXPECT_EQ(FindNativeGuestClass(vtable), nullptr) << std::hex << vtable;
  }
}

TEST(NativeGuestClassesTest, LayoutWordsKeepTheirPositions) {
  struct Case {
    std::uint32_t vtable;
    int word;
    std::uint32_t value;
  };
  // The zeros guard against shifted rows: for 0x82005678, word 27 is 0x4A0 and word 28 is 0, so a
  // row moved by one word fails on both. The highest index used is 29, so the layout needs at
  // least 30 words.
  const Case cases[] = {
      {0x82002760, 3, 0x10000}, {0x8200284C, 5, 0x1},    {0x82005678, 18, 0x780}, {0x82005678, 27, 0x4A0},
      {0x82005678, 28, 0},      {0x8202032C, 15, 0x62C}, {0x8202032C, 17, 0x24},  {0x82020674, 25, 0x1},
      {0x82020674, 29, 0},      {0x820077D8, 4, 0x280},  {0x820054D0, 3, 0x400},  {0x82015E94, 14, 0x2C},
  };
  for (const Case& c : cases) {
    const NativeGuestClassInfo* info = FindNativeGuestClass(c.vtable);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->layout[c.word], c.value) << info->name << " word " << c.word;
  }
}

TEST(NativeRenderRegistryTest, OneRegistryWithBudgetsOf32ForEveryCaller) {
  // Each thread writes its own element, and both are read after the joins, so the test adds no
  // race of its own.
  NativeRenderRegistry* seen[2] = {};
  std::thread first([&] { seen[0] = &GetNativeRenderRegistry(); });
  std::thread second([&] { seen[1] = &GetNativeRenderRegistry(); });
  first.join();
  second.join();
  EXPECT_EQ(seen[0], seen[1]);
  // A third call, from the main thread, must also give the same object, which rules out one
  // registry per thread.
  EXPECT_EQ(seen[0], &GetNativeRenderRegistry());
  EXPECT_EQ(seen[0]->refresh_budget, 32u);
  EXPECT_EQ(seen[0]->probe_budget, 32u);
}

}  // namespace
}  // namespace qel::native

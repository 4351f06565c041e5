/*
 * Installs overrides into a function table and checks who owns an address afterwards, through the
 * return value, the site's stored original and a call made through the table. An accepted install
 * hands the displaced routine to the site, so the override can still reach it; a refused one
 * leaves both the table and the site as they were. Ownership lasts as long as the table, which the
 * last test replaces.
 */
#include "native_graphics/hooks/override_install.h"

#include <gtest/gtest.h>

#include "hooks/hooks_test_table.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using namespace hooks_test;

GuestOverride g_adds_ten{"adds ten", kGuestAddOne};
void AddsTen(PPCContext& ctx, std::uint8_t* base) {
  // Adds only 9, as the displaced routine adds the tenth: 1 + 9 + 1 = 11. A result of 11 therefore
  // shows that both ran, once each.
  ctx.r3.u64 += 9;
  g_adds_ten.original.load()(ctx, base);
}

void ReturnsZero(PPCContext& ctx, std::uint8_t*) { ctx.r3.u64 = 0; }

using InstallTest = HooksTableTest;

TEST_F(InstallTest, KeepsTheDisplacedRoutineForTheOverride) {
  ASSERT_TRUE(InstallGuestOverride(g_adds_ten, &AddsTen));
  EXPECT_EQ(g_adds_ten.original.load(), &GuestAddOne);
  EXPECT_EQ(Call(kGuestAddOne, 1), 11u);
  // Installing the same override again changes nothing: it must not come to
  // call itself.
  ASSERT_TRUE(InstallGuestOverride(g_adds_ten, &AddsTen));
  EXPECT_EQ(g_adds_ten.original.load(), &GuestAddOne);
  EXPECT_EQ(Call(kGuestAddOne, 1), 11u);
}

TEST_F(InstallTest, ASecondOverrideAtOneAddressIsRefusedByName) {
  ASSERT_TRUE(InstallGuestOverride(g_adds_ten, &AddsTen));
  GuestOverride other{"returns zero", kGuestAddOne};
  qel::test::LogCapture log;
  EXPECT_FALSE(InstallGuestOverride(other, &ReturnsZero));
  EXPECT_TRUE(log.Contains("override \"returns zero\" refused at 82010000: \"adds ten\" already owns the address"))
      << log.Text();
  // A refused site gets no original, and the call below still answers 11 from the first override.
  EXPECT_EQ(other.original.load(), nullptr);
  EXPECT_EQ(Call(kGuestAddOne, 1), 11u);
}

TEST_F(InstallTest, AnAddressTakenOutsideTheInstallerIsRefusedToo) {
  // Goes past the installer, so no owner's name is recorded and the refusal can only say "another
  // override".
  ASSERT_EQ(kuv::runtime::InstallOverride(kGuestDouble, &ReturnsZero), &GuestDouble);
  GuestOverride late{"late", kGuestDouble};
  qel::test::LogCapture log;
  EXPECT_FALSE(InstallGuestOverride(late, &AddsTen));
  EXPECT_TRUE(log.Contains("override \"late\" refused at 82010010: \"another override\" already owns the address"))
      << log.Text();
  EXPECT_EQ(Call(kGuestDouble, 5), 0u);
}

TEST_F(InstallTest, AnEmptySlotTakesTheOverrideWithNothingDisplaced) {
  GuestOverride site{"empty", kGuestEmptySlot};
  ASSERT_TRUE(InstallGuestOverride(site, &ReturnsZero));
  // With nothing displaced the original stays null, so an override placed here must not call it
  // unconditionally; ReturnsZero never does.
  EXPECT_EQ(site.original.load(), nullptr);
  EXPECT_EQ(Call(kGuestEmptySlot, 5), 0u);
}

TEST_F(InstallTest, OutsideTheTranslatedCodeNothingIsInstalled) {
  GuestOverride site{"outside", kOutsideTheCode};
  qel::test::LogCapture log;
  EXPECT_FALSE(InstallGuestOverride(site, &ReturnsZero));
  EXPECT_TRUE(log.Contains("override for 90000000 outside the translated code")) << log.Text();
  EXPECT_EQ(site.original.load(), nullptr);
}

TEST_F(InstallTest, ANewTableStartsWithoutOwners) {
  ASSERT_TRUE(InstallGuestOverride(g_adds_ten, &AddsTen));
  // The next run's table, in a memory of its own.
  kuv::runtime::ShutdownFunctionTable();
  kuv::memory::Memory next_run;
  ASSERT_TRUE(kuv::runtime::InitializeFunctionTable(next_run, HooksTestImage()));
  GuestOverride other{"returns zero", kGuestAddOne};
  EXPECT_TRUE(InstallGuestOverride(other, &ReturnsZero));
  // The displaced routine is the image's own and not AddsTen, so nothing of the first table's
  // installs carries over.
  EXPECT_EQ(other.original.load(), &GuestAddOne);
}

}  // namespace
}  // namespace qel::native

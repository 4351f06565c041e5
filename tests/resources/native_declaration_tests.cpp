/*
 * Checks that declarations are bounded copies, that registering an owner again replaces its entry,
 * and that retiring materials erases just the entries at record starts. Both registries are keyed
 * by a 32-bit owner address, and a refused call must leave them as they were.
 */
#include "native_graphics/resources/native_declaration.h"

#include <gtest/gtest.h>

#include "native_graphics/resources/native_material_parameters.h"
#include "resources/mesh_test_fixture.h"

namespace qel::native::test {
namespace {

TEST(NativeDeclaration, CopiesWholeElementsUpTo768Bytes) {
  struct Case {
    std::size_t size;
    bool accepted;
  };
  // The limit of 768 bytes is 64 elements of 12. 780 is a whole number of elements but too long,
  // 20 is short enough but not whole, and an empty declaration is allowed.
  const Case cases[] = {{768, true}, {0, true}, {12, true}, {780, false}, {20, false}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes(c.size, 0x5A);
    if (c.accepted) {
      auto declaration = MakeNativeDeclaration(bytes);
      EXPECT_EQ(declaration->bytes, bytes);
      // data() of an empty vector may be null on both sides, so the check for separate storage
      // only makes sense with bytes present.
      if (!bytes.empty()) {
        EXPECT_NE(declaration->bytes.data(), bytes.data());
      }
      EXPECT_EQ(declaration->derived_layout, nullptr);
    } else {
      EXPECT_EQ(ErrorOf([&] { MakeNativeDeclaration(bytes); }), "invalid native declaration extent") << c.size;
    }
  }
}

TEST(NativeDeclaration, RegistrationReplacesAndRefusesWithoutChanging) {
  NativeDeclarationRegistry registry;
  const std::vector<std::uint8_t> one(12, 1);
  const std::vector<std::uint8_t> two(24, 2);
  RegisterNativeDeclaration(registry, 0x1000, one);
  auto first = registry.at(0x1000);
  RegisterNativeDeclaration(registry, 0x1000, two);
  EXPECT_EQ(registry.at(0x1000)->bytes, two);
  EXPECT_EQ(first->bytes, one);  // a holder keeps the old one
  EXPECT_EQ(ErrorOf([&] { RegisterNativeDeclaration(registry, 0, one); }), "null native declaration owner");
  EXPECT_EQ(ErrorOf([&] { RegisterNativeDeclaration(registry, 0x1000, std::vector<std::uint8_t>(20)); }),
            "invalid native declaration extent");
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.at(0x1000)->bytes, two);
}

TEST(NativeMaterialRetirement, ErasesOnlyRecordStarts) {
  NativeMaterialParameterRegistry registry;
  // Records are 0x70 bytes apart, so three of them start at 0x40000000, 0x40000070 and 0x400000E0.
  // The other owners lie one record before, inside the first record, and exactly at the end of the
  // range.
  const std::uint32_t owners[] = {0x3FFFFF90, 0x40000000, 0x40000008, 0x40000070, 0x400000E0, 0x40000150};
  for (std::uint32_t owner : owners) registry[owner] = std::make_shared<NativeMaterialParameters::Groups>();
  RetireNativeMaterials(registry, 0x40000000, 3);
  std::vector<std::uint32_t> kept;
  for (const auto& [owner, groups] : registry) kept.push_back(owner);
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{0x3FFFFF90, 0x40000008, 0x40000150}));
  // Three records take 0x150 bytes, and 0xFFFFFF00 + 0x150 runs past 2^32. The call must be
  // refused before it erases anything.
  EXPECT_EQ(ErrorOf([&] { RetireNativeMaterials(registry, 0xFFFFFF00, 3); }), "invalid material retirement extent");
  EXPECT_EQ(registry.size(), 3u);
  RetireNativeMaterials(registry, 0xFFFFFF90, 1);  // ends exactly at 2^32
}

}  // namespace
}  // namespace qel::native::test

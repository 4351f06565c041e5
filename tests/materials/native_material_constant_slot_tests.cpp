/*
 * Covers the rules that sort shader constants by name, locate the world matrix, look up entries of
 * a shared list and compare static layouts. The world matrix cases run twice, once over a constant
 * list and once over a program's vertex parameters built from it, and both must agree. The layout
 * checks start from one filled layout and change a single part per check.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native_graphics/materials/native_material_constant_slot.h"
#include "native_graphics/materials/native_scene_material_program.h"

namespace qel::native {
namespace {

struct DynamicNameCase {
  bool global;
  const char* name;
  bool dynamic;
};

// The whole name must match, not a prefix: g_mViewProj and g_mViewProjectionX both begin with the
// accepted g_mView and are still refused. An accepted name also counts only when the global flag
// is set.
TEST(NativeMaterialConstantNames, OnlyGlobalCameraAndAnimationNamesAreDynamic) {
  const DynamicNameCase cases[] = {
      {false, "g_mView", false},          {true, "g_mView", true},
      {true, "g_mViewProj", false},       {true, "g_mViewProjection", true},
      {true, "m_WaterTime", true},        {true, "g_mProjection", true},
      {true, "g_mViewTranspose", true},   {true, "g_SignalBrightness", true},
      {true, "g_mWorld", false},          {true, "g_mViewProjectionX", false},
  };
  for (const DynamicNameCase& c : cases) {
    EXPECT_EQ(IsNativeDynamicConstantName(c.global, c.name), c.dynamic) << c.name << " global=" << c.global;
  }
}

struct WorldCase {
  const char* label;
  std::vector<NativeShaderConstantDescription> constants;
  bool found;
  std::uint32_t first;
};

// The matrix needs exactly one g_mWorld of four registers that ends by register 255 and shares
// none with another constant. Started at 252 it takes 252 to 255; at 253 it would need 256. A
// palette at 250 to 255 collides with 248 to 251, while a constant of zero registers at 9 occupies
// nothing.
TEST(NativeMaterialConstantNames, TheWorldMatrixIsFoundOnlyWhenItIsAloneAndWhole) {
  const WorldCase cases[] = {
      {"two worlds", {{"g_mWorld", 0, 4}, {"g_mWorld", 8, 4}}, false, 0},
      {"three registers", {{"g_mWorld", 0, 3}}, false, 0},
      {"at 253", {{"g_mWorld", 253, 4}}, false, 0},
      {"at 252", {{"g_mWorld", 252, 4}, {"g_vColor", 251, 1}}, true, 252},
      {"palette overlaps", {{"g_mWorldArray", 250, 6}, {"g_mWorld", 248, 4}}, false, 0},
      {"empty range inside", {{"g_mWorld", 8, 4}, {"g_vEmpty", 9, 0}}, true, 8},
      {"none", {{"g_mView", 0, 4}}, false, 0},
  };
  for (const WorldCase& c : cases) {
    const NativeWorldMatrixConstant world = FindWorldMatrixConstant(c.constants);
    EXPECT_EQ(world.found, c.found) << c.label;
    if (c.found) {
      EXPECT_EQ(world.register_index, c.first) << c.label;
    }
    // A program's vertex parameters follow the same rule.
    NativeSceneMaterialProgram program;
    for (const NativeShaderConstantDescription& d : c.constants) {
      program.vertex_parameters.push_back({d.name, d.first_register, d.register_count});
    }
    const std::optional<std::uint32_t> world_register = NativeProgramWorldRegister(program);
    EXPECT_EQ(world_register.has_value(), c.found) << c.label;
    if (c.found && world_register) {
      EXPECT_EQ(*world_register, c.first) << c.label;
    }
  }
}

using Keyed = std::pair<std::uint32_t, int>;

// As a signed 32-bit number 0x82000000 is negative and would come before 0x10000000, so an
// insertion and a search that disagreed on the sign could miss it.
TEST(NativeMaterialConstantNames, PublishedListKeysCompareUnsigned) {
  NativeSharedVector<Keyed> list;
  list.InsertOrAssign(0x82000000u, 1);
  list.InsertOrAssign(0x10000000u, 2);
  const Keyed* high = FindNativeSharedVectorEntry(list, 0x82000000u);
  const Keyed* low = FindNativeSharedVectorEntry(list, 0x10000000u);
  ASSERT_NE(high, nullptr);
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(high->second, 1);
  EXPECT_EQ(low->second, 2);
  EXPECT_EQ(FindNativeSharedVectorEntry(list, 0x90000000u), nullptr);
  EXPECT_EQ(FindNativeSharedVectorEntry(NativeSharedVector<Keyed>{}, 1), nullptr);
}

TEST(NativeMaterialConstantNames, StaticLayoutsCompareEveryField) {
  NativeStaticMaterialLayout a;
  a.first_shader = 1;
  a.second_shader = 2;
  a.constants = {{"g_mWorld", 0, 4}};
  a.bindings.push_back({"s_Base", 3, 4, {}, 7u, 1});
  a.words = {9};
  EXPECT_TRUE(NativeStaticMaterialLayoutEqual(a, a));
  // Copies the filled layout, applies one change and reports whether the comparison notices it.
  const auto differs = [&](auto&& change) {
    NativeStaticMaterialLayout b = a;
    change(b);
    return !NativeStaticMaterialLayoutEqual(a, b);
  };
  EXPECT_TRUE(differs([](auto& b) { b.second_shader = 3; }));
  EXPECT_TRUE(differs([](auto& b) { b.constants[0].register_count = 3; }));
  // An absent value must differ from the stored 7.
  EXPECT_TRUE(differs([](auto& b) { b.bindings[0].value.reset(); }));
  EXPECT_TRUE(differs([](auto& b) { b.bindings[0].words[15] = 1; }));
  EXPECT_TRUE(differs([](auto& b) { b.bindings[0].last = 0; }));
  // An added 0 counts, since the list's length differs.
  EXPECT_TRUE(differs([](auto& b) { b.words.push_back(0); }));
}

}  // namespace
}  // namespace qel::native

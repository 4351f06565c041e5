/*
 * Checks the HLSL source bundles for the font, movie and XUI shaders: each must list its vertex
 * and pixel entry points in a fixed order, declare no passes, and contain a function for every
 * entry it lists.
 */
#include "native_graphics/shaders/native_ui_shader_sources.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::native {
namespace {

TEST(UiShaderSourceEntries, InOrderWithoutPasses) {
  struct Case {
    Effect effect;
    std::vector<GuestShaderEntry> entries;
  };
  const Case cases[] = {
      {FontShaderSource(), {{0, "FontVertexShader", "vs_5_0"}, {1, "FontPixelShader", "ps_5_0"}}},
      {MovieShaderSource(), {{0, "VS_Movie", "vs_5_0"}, {1, "PS_Movie", "ps_5_0"}, {1, "PS_MovieSD", "ps_5_0"}}},
      {XuiShaderSource(),
       {{0, "VS_XuiTexture", "vs_5_0"},
        {1, "PS_XuiTexture", "ps_5_0"},
        {1, "PS_XuiSolid", "ps_5_0"},
        {1, "PS_XuiAlphaMask", "ps_5_0"}}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.effect.entries, test.entries);
    EXPECT_TRUE(test.effect.passes.empty());
    for (const GuestShaderEntry& entry : test.entries) {
      // The leading space and the open parenthesis match a whole function name, so PS_Movie is not
      // satisfied by PS_MovieSD.
      EXPECT_NE(test.effect.hlsl.find(" " + entry.name + "("), std::string::npos) << entry.name;
    }
  }
}

}  // namespace
}  // namespace qel::native

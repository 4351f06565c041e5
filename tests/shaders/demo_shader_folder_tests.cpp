/*
 * Checks the files in the demo's shader folder against what their consumers expect. Each asset is
 * looked at twice where it matters: its raw bytes show whether it is stored compressed, and the
 * asset reader's result is then parsed or searched as text. The second test hashes raw source
 * bytes instead, since those effects are recognised by fingerprint.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "native_graphics/backend/native_fnv.h"
#include "native_graphics/shaders/native_dds_texture.h"
#include "native_graphics/shaders/native_effect_container.h"
#include "native_graphics/shaders/native_effect_rewrites.h"
#include "native_graphics/shaders/native_shader_asset.h"

namespace qel::native {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> Raw(const fs::path& path) { return ReadShaderFileBytes(path); }

// Looks only for the four-byte SGSL mark; the size test comes first so that short or empty input
// gives false instead of an out-of-range read.
bool Compressed(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 'S' && bytes[1] == 'G' && bytes[2] == 'S' && bytes[3] == 'L';
}

// The Shader folder the build writes beside the demo title holds what the
// precompile and its program test count on.
TEST(DemoShaderFolder, HoldsTwoEffectsACompressedCommonAndAnImage) {
  const fs::path folder = QELVANE_DEMO_SHADER_DIR;
  // A fatal check, so a missing folder ends the test here with its path.
  ASSERT_TRUE(fs::exists(folder / "corner.dxsl")) << folder;

  EXPECT_FALSE(Compressed(Raw(folder / "corner.dxsl")));
  const Effect corner = ParseShaderEffect(ReadShaderAssetFile(folder / "corner.dxsl"));
  // Compares whole vectors, so the order of the entries counts as well as their stage, name and
  // target.
  EXPECT_EQ(corner.entries, (std::vector<GuestShaderEntry>{{1, "CornerPS", "ps_3_0"}, {1, "CornerFramePS", "ps_3_0"}}));
  // The include must survive parsing as text; Common.fx itself is checked separately below.
  EXPECT_NE(corner.hlsl.find("#include \"../Common.fx\""), std::string::npos);

  EXPECT_TRUE(Compressed(Raw(folder / "fade.dxsl")));
  const Effect fade = ParseShaderEffect(ReadShaderAssetFile(folder / "fade.dxsl"));
  EXPECT_EQ(fade.entries, (std::vector<GuestShaderEntry>{{1, "FadePS", "ps_3_0"}}));

  EXPECT_TRUE(Compressed(Raw(folder / "Common.fx")));
  const std::vector<std::uint8_t> common_bytes = ReadShaderAssetFile(folder / "Common.fx");
  const std::string common(common_bytes.begin(), common_bytes.end());
  const std::string fixed = FixAuthoredDxt5NormalReconstruction(common);
  // Were the rewrite to find no match, the text would come back equal and this would fail.
  EXPECT_NE(fixed, common) << "the authored reconstruction is there to be fixed";
  EXPECT_NE(fixed.find("QelNormalZSquared"), std::string::npos);

  const std::vector<std::uint8_t> image = Raw(folder / "corner.dds");
  const DecodedDdsTexture texture = DecodeDdsTexture(image);
  EXPECT_EQ(texture.width, 8u);
  // Four levels are the full chain for a width of 8: 8, 4, 2, 1.
  EXPECT_EQ(texture.mipLevels, 4u);
  EXPECT_EQ(texture.format, kDxgiFormatR8G8B8A8Unorm);
  const std::uint8_t* first = texture.subresources.at(0).data;
  // The first two pixels of the top level, four bytes each in R, G, B, A order; a red and blue
  // swap would turn F0 C0 40 into 40 C0 F0.
  EXPECT_EQ((std::vector<std::uint8_t>(first, first + 8)), (std::vector<std::uint8_t>{0xF0, 0xC0, 0x40, 0xFF, 0x20, 0x40, 0x80, 0xFF}));
}

// The utility and particle effects' sources, with the title's fingerprints
// the draw paths know them by.
TEST(DemoShaderFolder, HoldsTheUtilityAndParticleSourcesWithTheTitlesFingerprints) {
  const fs::path folder = QELVANE_DEMO_SHADER_DIR;
  const struct {
    const char* file;
    std::uint64_t fnv;
  } cases[] = {{"utility.fx", 0xC885203E230FE745ull}, {"particle.fx", 0x777F4CF51FB1B019ull}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes = Raw(folder / c.file);
    // Separates an empty read from a wrong hash, and stops the test before later files are tried.
    ASSERT_FALSE(bytes.empty()) << c.file;
    // The hash covers every raw byte, so even a changed line ending fails here.
    EXPECT_EQ(Fnv1a64(bytes), c.fnv) << c.file;
  }
}

}  // namespace
}  // namespace qel::native

/*
 * Checks how a vertex and pixel shader pair is turned into a code, and how six big-endian words
 * are read from a copied declaration. The classification runs through a table of rows, each giving
 * guest shader addresses, source entry names or both, with one separate case for a name that
 * contains a zero byte. The declaration tests use fixed bytes first and then random sizes and
 * offsets. A refused read arrives as a runtime_error, whose text the tests compare.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_graphics/hooks/draw/native_declaration_words.h"
#include "native_graphics/hooks/draw/native_utility_shaders.h"

namespace qel::native {
namespace {

constexpr std::uint64_t kUtility = 0xC885203E230FE745ull;
constexpr std::uint64_t kParticle = 0x777F4CF51FB1B019ull;

// One row of the table. An empty optional means that side is unknown; codes is the address match
// ORed with the entry name match, and 0 when neither applies.
struct ClassificationCase {
  const char* name;
  std::optional<GuestUtilityShader> vertex, pixel;
  std::optional<NativeUtilityShaderSource> vertex_source, pixel_source;
  std::uint32_t codes;
};

// Vs and Ps fix the stage to 0 and 1, so the rows that need a wrong stage build GuestUtilityShader
// directly.
GuestUtilityShader Vs(std::uint32_t address) { return {address, 0}; }
GuestUtilityShader Ps(std::uint32_t address) { return {address, 1}; }
NativeUtilityShaderSource Src(std::uint64_t identity, const char* entry) { return {identity, entry}; }

class UtilityShaderClassificationTest : public testing::TestWithParam<ClassificationCase> {};

TEST_P(UtilityShaderClassificationTest, GivesTheRowsCodes) {
  const ClassificationCase& c = GetParam();
  EXPECT_EQ(ClassifyGuestUtilityShaderPair(c.vertex, c.pixel, c.vertex_source, c.pixel_source), c.codes);
}

// gtest builds each test's name from the row's name, so row names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, UtilityShaderClassificationTest,
    testing::Values(
        // The eleven rows.
        ClassificationCase{"Movie", Vs(0x82060B70), Ps(0x82064428), {}, {}, 0x1},
        ClassificationCase{"MovieOther", Vs(0x82060B70), Ps(0x820641F0), {}, {}, 0x2},
        ClassificationCase{"Font100", Vs(0x820608B0), Ps(0x82060EC8), {}, {}, 0x100},
        ClassificationCase{"Font200", Vs(0x820608B0), Ps(0x82060DB0), {}, {}, 0x200},
        ClassificationCase{"Font300", Vs(0x820608B0), Ps(0x82061848), {}, {}, 0x300},
        ClassificationCase{"Solid3D", {}, {}, Src(kUtility, "VS_3D"), Src(kUtility, "PS_Main"), 0x10000},
        ClassificationCase{"Textured3D", {}, {}, Src(kUtility, "VS_3DTex"), Src(kUtility, "PS_Tex"), 0x20000},
        ClassificationCase{"Particle", {}, {}, Src(kParticle, "Vs_Particle"), Src(kParticle, "Ps_Particle"), 0x30000},
        ClassificationCase{"ZParticle", {}, {}, Src(kParticle, "Vs_Particle"), Src(kParticle, "Ps_ZParticle"), 0x40000},
        ClassificationCase{"Solid2D", {}, {}, Src(kUtility, "VS_2D"), Src(kUtility, "PS_Main"), 0x1000000},
        ClassificationCase{"Textured2D", {}, {}, Src(kUtility, "VS_2DTex"), Src(kUtility, "PS_Tex"), 0x2000000},
        // Both kinds at once are ORed.
        ClassificationCase{"AddressAndEntry", Vs(0x82060B70), Ps(0x82064428), Src(kUtility, "VS_2D"),
                           Src(kUtility, "PS_Main"), 0x1000001},
        // Stages must be vertex then pixel.
        ClassificationCase{"PixelStageVertex", GuestUtilityShader{0x82060B70, 1}, Ps(0x82064428), {}, {}, 0},
        ClassificationCase{"VertexStagePixel", Vs(0x82060B70), GuestUtilityShader{0x82064428, 0}, {}, {}, 0},
        ClassificationCase{"Swapped", Vs(0x82064428), Ps(0x82060B70), {}, {}, 0},
        ClassificationCase{"NoPixel", Vs(0x82060B70), {}, {}, {}, 0},
        ClassificationCase{"NoVertexSource", {}, {}, {}, Src(kUtility, "PS_Main"), 0},
        // Entries compare whole: no prefix, no case folding, no other pair.
        ClassificationCase{"EntryPrefix", {}, {}, Src(kUtility, "VS_2"), Src(kUtility, "PS_Main"), 0},
        ClassificationCase{"EntryLonger", {}, {}, Src(kUtility, "VS_2D "), Src(kUtility, "PS_Main"), 0},
        ClassificationCase{"EntryCase", {}, {}, Src(kParticle, "VS_Particle"), Src(kParticle, "Ps_Particle"), 0},
        ClassificationCase{"CrossedPair", {}, {}, Src(kUtility, "VS_2D"), Src(kUtility, "PS_Tex"), 0},
        ClassificationCase{"EntriesOfTheOtherEffect", {}, {}, Src(kParticle, "VS_2D"), Src(kParticle, "PS_Main"), 0},
        // The two stages must come from one source.
        ClassificationCase{"TwoSources", {}, {}, Src(kUtility, "VS_2D"), Src(kParticle, "PS_Main"), 0},
        ClassificationCase{"Nothing", {}, {}, {}, {}, 0}),
    [](const testing::TestParamInfo<ClassificationCase>& info) { return std::string(info.param.name); });

// The table's rows run under the Rows/ prefix, so this plain test can use the same suite name
// without mixing two fixtures in one suite.
TEST(UtilityShaderClassificationTest, AnEntryWithAZeroByteIsNotTheShortName) {
  // The length 6 keeps the zero byte in the string. Without it the string would end at "VS_2D",
  // which does match with PS_Main.
  const std::string with_zero("VS_2D\0", 6);
  EXPECT_EQ(
      ClassifyGuestUtilityShaderPair({}, {}, NativeUtilityShaderSource{kUtility, with_zero}, Src(kUtility, "PS_Main")),
      0u);
}

// Returns the refusal's text, or an empty string when the read succeeds; an exception of another
// type passes through to the test.
std::string ErrorOf(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  try {
    ReadNativeDeclarationWords(bytes, offset);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

TEST(DeclarationWordsTest, ReadsSixBigEndianWordsAtTheOffset) {
  NativeDeclaration declaration;
  // Each byte holds its own index, so a word shows where it was read: word 5 from offset 12 starts
  // at 12 + 20 = 32, which is 0x20.
  for (std::uint32_t i = 0; i < 36; ++i) declaration.bytes.push_back(static_cast<std::uint8_t>(i));
  const std::array<std::uint32_t, 6> words = ReadNativeDeclarationWords(declaration, 12);
  EXPECT_EQ(words[0], 0x0C0D0E0Fu);
  EXPECT_EQ(words[5], 0x20212223u);
  EXPECT_EQ(ReadNativeDeclarationWords(declaration, 0)[0], 0x00010203u);
}

TEST(DeclarationWordsTest, ReadsOutsideTheCopyAreRefused) {
  const std::vector<std::uint8_t> bytes(36, 0xAB);
  constexpr const char* kOutside = "native declaration read outside owned extent";
  // Six words take 24 bytes, so 12 is the last offset that fits in 36: 13 + 24 = 37 is one byte
  // too far.
  EXPECT_EQ(ErrorOf(bytes, 13), kOutside);
  EXPECT_EQ(ErrorOf(bytes, 36), kOutside);
  EXPECT_EQ(ErrorOf(std::span(bytes).first(23), 0), kOutside);
  EXPECT_EQ(ErrorOf({}, 0), kOutside);
  // Offsets whose end wraps: offset + 24 would be small again.
  EXPECT_EQ(ErrorOf(bytes, std::numeric_limits<std::uint64_t>::max() - 7), kOutside);
  // This end wraps in 32-bit arithmetic alone, where 0xFFFFFFF0 + 24 is 8; in 64 bits it is
  // 0x100000008 and simply too large.
  EXPECT_EQ(ErrorOf(bytes, 0xFFFFFFF0u), kOutside);
  EXPECT_EQ(ErrorOf(bytes, 12), "");
}

// Random declaration copies and offsets: a clear refusal or six words,
// never a read past the copy (the sanitizers watch).
TEST(DeclarationWordsTest, RandomCopiesAndOffsetsNeverReadOutside) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937_64 random(32);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> bytes(random() % 80);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    // A third of the rounds take a full 64-bit offset, nearly all far outside. The rest stay below
    // 96 against sizes of 0 to 79, so both accepted and refused reads occur.
    const std::uint64_t offset = round % 3 == 0 ? random() : random() % 96;
    try {
      const auto words = ReadNativeDeclarationWords(bytes, offset);
      // This has to be an ASSERT: it leaves the test before the next line indexes bytes with an
      // offset that should have been refused.
      ASSERT_LE(offset + 24, bytes.size());
      // Big-endian order puts the byte at the offset into the word's top eight bits.
      EXPECT_EQ(words[0] >> 24, bytes[offset]);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "native declaration read outside owned extent");
    }
  }
}

}  // namespace
}  // namespace qel::native

// The font path through the utility draw override: the claim by the guest
// font record, the run's contract, the atlas, the canvas scaling of Offset
// and Scale, and a capture that fails without failing the draw.

#include "native_graphics/hooks/draw/native_font_draw.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <filesystem>
#include <fstream>
#include <string>

#include "kuv/cvar.h"
#include "native_graphics/options/native_render_size_choice.h"
#include "test_support/temp_dir.h"
#include "utility_draw_world.h"

namespace qel::native {
namespace {

using namespace utility_test;

// SetUp uses this one address in three places: the first word of the font record, the device's
// current declaration and the key of the declaration map.
constexpr std::uint32_t kFontDecl = 0x82112400;

// SetUp builds a state in which the draw matches the font record and is accepted. The tests then
// spoil one part of it at a time and look at the font count and the log.
class FontDrawTest : public UtilityDrawWorld {
 protected:
  void SetUp() override {
    UtilityDrawWorld::SetUp();
    // The record is three consecutive words: declaration, vertex shader and pixel shader. A
    // mismatch in one of them is enough to leave the draw unclaimed, as a later test shows.
    SetWord(kGuestFontRecord, kFontDecl);
    SetWord(kGuestFontRecord + 4, kVs);
    SetWord(kGuestFontRecord + 8, kPs);
    SetWord(kGuestFontSourcePointer, kGuestFontSource);
    Bridge& bridge = BridgeInstance();
    // Held to the end of SetUp because DeclareAt reaches the locked resources without taking the
    // lock itself.
    BridgeLock lock(bridge);
    ProcessGeometryBindings().declarations[kDevice] = kFontDecl;
    DeclareAt(kFontDecl, {0, 0x002C23A5, 0, 8, 0x002C23A5, 0x00050000});
    // Offset c3 = (0.25, -0.5), Scale c4 = (2, 4).
    SetFloats(kDevice + 0x730, {0.25f, -0.5f, 7.0f, 9.0f});
    // A constant takes 16 bytes, so c4 lies 0x10 above c3. The last two values of both constants
    // are nonzero and differ, so using the wrong component would change the result.
    SetFloats(kDevice + 0x740, {2.0f, 4.0f, 5.0f, 6.0f});
  }
  // Writes the bit patterns, not converted integers: 0.25f is stored as the word 0x3E800000.
  void SetFloats(std::uint32_t address, const std::array<float, 4>& values) {
    for (std::uint32_t i = 0; i < 4; ++i) SetWord(address + 4 * i, std::bit_cast<std::uint32_t>(values[i]));
  }
  // The words are laid out big-endian, as guest memory holds them, before they are parsed: six
  // words give 24 bytes. An existing declaration at the address is replaced, and the caller must
  // hold the bridge lock.
  void DeclareAt(std::uint32_t declaration, const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> bytes(4 * words.size());
    for (std::size_t i = 0; i < words.size(); ++i) kuv::StoreBE32(bytes.data() + 4 * i, words[i]);
    ResourcesLocked(BridgeInstance()).declarations[declaration] = MakeNativeDeclaration(bytes);
  }
  // The defaults describe a run that the font path accepts, so a test passes only what it wants to
  // vary.
  Outcome Run(std::uint32_t count = 8, std::uint32_t primitive = 13, std::uint32_t stride = 16) {
    return Draw(count, primitive, stride);
  }
};

// The cases fix the accepted runs: primitive 13, stride 16 and a nonzero multiple of four vertices
// up to 16384. 16388 is one group of four too many, and 6 is not a multiple of four.
TEST_F(FontDrawTest, TheRunContract) {
  struct Case {
    const char* name;
    std::uint32_t count;
    std::uint32_t primitive;
    std::uint32_t stride;
    bool drawn;
  };
  const Case cases[] = {
      {"four vertices", 4, 13, 16, true},     {"16384 vertices", 16384, 13, 16, true},
      {"no vertices", 0, 13, 16, false},      {"16388 vertices", 16388, 13, 16, false},
      {"six vertices", 6, 13, 16, false},     {"a triangle strip", 8, 6, 16, false},
      {"a triangle list", 8, 4, 16, false},   {"stride 20", 8, 13, 20, false},
  };
  // The font count carries over between cases, so it is expected to reach 2 with the two accepted
  // runs and stay there through the refused ones.
  std::uint64_t drawn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run(c.count, c.primitive, c.stride);
    if (c.drawn) ++drawn;
    EXPECT_EQ(outcome.fonts, drawn);
    EXPECT_EQ(outcome.log.find("Native font draw: unsupported font output/declaration/topology") != std::string::npos,
              !c.drawn)
        << outcome.log;
    if (c.drawn) {
      EXPECT_NE(outcome.log.find("Native font draw: submitted=" + std::to_string(drawn) +
                                 ", vertices=" + std::to_string(c.count) + ", output_initialized=false"),
                std::string::npos)
          << outcome.log;
    }
  }
}

// An unclaimed draw leaves no font line in the log at all, while a claimed but unsupported one
// logs its reason. The wrong source pointer at the end is of the second kind.
TEST_F(FontDrawTest, AZeroOrForeignRecordLeavesTheDrawUnclaimed) {
  struct Case {
    const char* name;
    std::uint32_t word;
    std::uint32_t value;
  };
  for (const Case& c : {Case{"no declaration", 0, 0}, Case{"no vertex shader", 4, 0}, Case{"another pixel shader", 8, kPs + 4}}) {
    SCOPED_TRACE(c.name);
    const std::uint32_t saved = Word(kGuestFontRecord + c.word);
    SetWord(kGuestFontRecord + c.word, c.value);
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.fonts, 0u);
    EXPECT_EQ(outcome.log.find("Native font draw"), std::string::npos) << outcome.log;
    // Puts the word back so that the next case, and the source pointer check after the loop, start
    // from a matching record.
    SetWord(kGuestFontRecord + c.word, saved);
  }
  SetWord(kGuestFontSourcePointer, 0x82017000);
  EXPECT_NE(Run().log.find("Native font draw: unsupported font source pointer"), std::string::npos);
}

TEST_F(FontDrawTest, TheAtlasAndTheDepthContract) {
  struct Case {
    const char* name;
    bool uploaded;
    bool aliased;
    std::uint32_t depth_word;
    float min_depth;
    float max_depth;
    const char* error;
  };
  const Case cases[] = {
      {"not uploaded", false, false, 0, 0.0f, 1.0f, "font atlas has no native texture"},
      {"a render target's texture", true, true, 0, 0.0f, 1.0f, "unsupported or aliased font atlas"},
      {"reversed depth", true, false, 0, 1.0f, 0.0f, "unimplemented font depth contract"},
      {"depth test on", true, false, 2, 0.0f, 1.0f, "unimplemented font depth contract"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewport(c.min_depth, c.max_depth);
    {
      Bridge& bridge = BridgeInstance();
      BridgeLock lock(bridge);
      SetTextureLocked(c.uploaded, c.aliased);
      NativeRenderWords words = kWords;
      words[1] = c.depth_word;
      // Clears the earlier publications so that the depth word of the previous case cannot remain
      // in effect.
      bridge.render_state->publications = {};
      bridge.render_state->publications.PublishNativeRenderState(kDevice, words, 0x82139638, 63);
    }
    const Outcome outcome = Run();
    EXPECT_EQ(outcome.fonts, 0u);
    EXPECT_NE(outcome.log.find(std::string("Native font draw: ") + c.error), std::string::npos) << outcome.log;
  }
}

TEST_F(FontDrawTest, AnExistingCaptureFailsTheCaptureNotTheDraw) {
  const qel::test::TempDir dir;
  const std::string prefix = (dir.path() / "out").string();
  FLAGS_qel_native_scene_capture_storage_().Set(prefix);
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // With the output surface already marked as written, the log must say output_initialized=true,
    // where TheRunContract expects false.
    FullSceneStateLocked(bridge).scenes.at(kOwner).output_surface->written = true;
  }
  // The 1 in the name is the number of the first submitted font draw, so this file occupies the
  // very path the capture will choose.
  std::ofstream(prefix + ".font.1.bmp") << "taken";
  const Outcome outcome = Run();
  // The flag outlives the test, so it is changed back right after the draw, before the checks.
  FLAGS_qel_native_scene_capture_storage_().Set("");
  EXPECT_EQ(outcome.fonts, 1u);
  EXPECT_NE(outcome.log.find("Native font draw: submitted=1, vertices=8, output_initialized=true"), std::string::npos);
  EXPECT_NE(outcome.log.find("Native font draw: native font capture path already exists"), std::string::npos)
      << outcome.log;
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  EXPECT_EQ(UtilityDrawCountersLocked().font_submitted, 1u);
}

}  // namespace
}  // namespace qel::native

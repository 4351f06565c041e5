/*
 * Checks how the embedded and console fonts get into an ImGui atlas and which glyphs they can
 * draw. The loaders fill the atlas and record the resulting font pointers in the UiFonts global,
 * so the tests clear that global around each atlas they use. Glyph checks need the atlas to be
 * built first. Console fonts are looked up on disk, so those tests write a temporary Fonts folder
 * and, where the whole lookup is tested, point WINDIR at it while loading.
 */
#include "ui_style/ui_fonts.h"

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "ui_style/console_font_folder.h"
#include "ui_style/embedded_fonts.h"
#include "ui_style/font_file_check.h"
#include "ui_style/ui_font_selection.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Clears UiFonts before and after a test, since its pointers refer to fonts owned by an atlas that
// dies with the test. The temporary folder is removed only if the test made one.
class UiFontsTest : public testing::Test {
 protected:
  void SetUp() override { UiFonts = {}; }
  void TearDown() override {
    UiFonts = {};
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  // A fresh system folder; its "Fonts" sub-folder holds the given files.
  fs::path MakeWindowsFolder() {
    // The test's name is part of the path, so tests of this fixture do not share a folder.
    folder_ =
        fs::temp_directory_path() / ("qel_ui_fonts_" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
                                     "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    // A test may call this once per case; files from the previous case would otherwise be found
    // again.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "Fonts");
    return folder_;
  }
  void WriteFont(const std::string& name, std::span<const std::uint8_t> bytes) {
    // Binary mode keeps the font bytes unchanged, and the stream closes on return, so the file is
    // complete before a loader opens it.
    std::ofstream out(folder_ / "Fonts" / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  ImFontAtlas atlas_;
  fs::path folder_;
};

// Sets WINDIR (or clears it) for one scope.
class ScopedWindir {
 public:
  explicit ScopedWindir(const std::optional<std::string>& value) {
    // Copies the text, because the pointer from getenv may not survive the _putenv_s call below.
    if (const char* old = std::getenv("WINDIR")) old_ = old;
    _putenv_s("WINDIR", value ? value->c_str() : "");
  }
  ~ScopedWindir() { _putenv_s("WINDIR", old_ ? old_->c_str() : ""); }

 private:
  std::optional<std::string> old_;
};

TEST(EmbeddedFonts, AreWholeFontFiles) {
  struct Case {
    const char* name;
    std::span<const std::uint8_t> data;
    std::size_t size;
  };
  // The exact byte counts catch a font that was cut short or swapped, which the format check alone
  // could miss.
  const Case cases[] = {
      {"Inter Regular", native::InterRegularFontData(), 258992},
      {"Inter SemiBold", native::InterSemiBoldFontData(), 270760},
      {"Font Awesome", native::FontAwesomeSolidFontData(), 165548},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.data.size(), c.size) << c.name;
    EXPECT_TRUE(IsSfntFontData(c.data)) << c.name;
  }
}

TEST_F(UiFontsTest, InterfaceFontsBuildAtTheirSizes) {
  LoadInterfaceFonts(atlas_);
  ASSERT_TRUE(UiFonts.fonts_loaded);
  // Glyphs and the loaded state exist only after the build.
  ASSERT_TRUE(atlas_.Build());
  EXPECT_EQ(atlas_.Fonts.Size, 9);
  // ImGui uses the first font of an atlas as its default, so the smallest body font has to be
  // added before the others.
  EXPECT_EQ(atlas_.Fonts[0], UiFonts.body[0]);
  for (std::size_t i = 0; i < UiFonts.body.size(); ++i) {
    EXPECT_EQ(UiFonts.body[i]->FontSize, kBodyFontSizes[i]);
    EXPECT_TRUE(UiFonts.body[i]->IsLoaded());
  }
  for (std::size_t i = 0; i < UiFonts.heading.size(); ++i) {
    EXPECT_EQ(UiFonts.heading[i]->FontSize, kHeadingFontSizes[i]);
    // FindGlyph returns the fallback for a missing code point, so a different result means the
    // ellipsis is really in the font.
    EXPECT_NE(UiFonts.heading[i]->FindGlyph(0x2026), UiFonts.heading[i]->FallbackGlyph);
  }
}

TEST_F(UiFontsTest, IconsOutsideTheRangesOrTheFontDrawAsTheFallback) {
  LoadInterfaceFonts(atlas_);
  ASSERT_TRUE(atlas_.Build());
  struct Case {
    ImWchar code_point;
    bool drawn;
  };
  const Case cases[] = {
      // Text and icons.
      {'A', true},
      {0x00D7, true},
      {0x2191, true},
      {0xF00C, true},
      {0xF04B, true},
      {0xF11C, true},
      // Icons not in the ranges.
      {0xF000, false},
      {0xF2E0, false},
      // In the ranges, but newer than the embedded Font Awesome 4.7.
      {0xE2CA, false},
      {0xF2F1, false},
      {0xF625, false},
      {0xF8CC, false},
  };
  for (ImFont* font : UiFonts.body) {
    ASSERT_NE(font->FallbackGlyph, nullptr);
    for (const Case& c : cases) {
      const ImFontGlyph* glyph = font->FindGlyph(c.code_point);
      EXPECT_EQ(glyph != font->FallbackGlyph, c.drawn) << std::hex << c.code_point << " at " << font->FontSize;
    }
    // Icons keep at least their minimum advance.
    EXPECT_GE(font->FindGlyph(0xF00C)->AdvanceX, 1.25f * font->FontSize - 0.5f);
  }
}

TEST(ConsoleFontFolder, IsFontsUnderWindirOrCWindows) {
  EXPECT_EQ(ConsoleFontFolder(nullptr).wstring(), L"C:\\Windows\\Fonts");
  EXPECT_EQ(ConsoleFontFolder("D:\\WinNT").wstring(), L"D:\\WinNT\\Fonts");
}

TEST_F(UiFontsTest, ConsoleFontsComeFromTheFirstFileThatBuilds) {
  // Embedded fonts serve as the console font files, so the result does not depend on what is
  // installed on the machine.
  const std::span<const std::uint8_t> ttf = native::FontAwesomeSolidFontData();
  const std::span<const std::uint8_t> otf = native::InterRegularFontData();
  const std::uint8_t garbage[200] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  struct Case {
    const char* what;
    std::optional<std::span<const std::uint8_t>> consola, cascadia, lucon;
    bool expected;
  };
  // The cut-off case keeps 4096 of 165548 bytes: the start of the file is intact, yet the font
  // must be refused.
  const Case cases[] = {
      {"only Cascadia Mono", std::nullopt, ttf, std::nullopt, true},
      {"only Lucida Console", std::nullopt, std::nullopt, otf, true},
      {"none", std::nullopt, std::nullopt, std::nullopt, false},
      {"a broken Consolas, then Cascadia Mono", garbage, ttf, std::nullopt, true},
      {"a cut-off Consolas only", ttf.first(4096), std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path windows = MakeWindowsFolder();
    if (c.consola) WriteFont("consola.ttf", *c.consola);
    if (c.cascadia) WriteFont("CascadiaMono.ttf", *c.cascadia);
    if (c.lucon) WriteFont("lucon.ttf", *c.lucon);
    // A new atlas per case keeps the font count below to what this case added.
    ImFontAtlas atlas;
    {
      ScopedWindir windir(windows.string());
      LoadConsoleFonts(atlas);
    }
    EXPECT_EQ(UiFonts.console_fonts_loaded, c.expected);
    // A refused file must leave no fonts behind: broken Consolas followed by Cascadia Mono still
    // gives 4, not more.
    EXPECT_EQ(atlas.Fonts.Size, c.expected ? 4 : 0);
    if (c.expected) {
      ASSERT_TRUE(atlas.Build());
      for (std::size_t i = 0; i < UiFonts.console.size(); ++i) {
        EXPECT_EQ(UiFonts.console[i]->FontSize, kConsoleFontSizes[i]);
      }
    }
    // The atlas of this case is destroyed at the end of the iteration, so the pointers to its
    // fonts go first.
    UiFonts = {};
  }
}

TEST_F(UiFontsTest, AFolderInPlaceOfAFontFileIsSkipped) {
  const fs::path windows = MakeWindowsFolder();
  // The path exists under the first font's name but cannot be read as a file, so loading has to
  // move on to lucon.ttf.
  fs::create_directory(windows / "Fonts" / "consola.ttf");
  WriteFont("lucon.ttf", native::FontAwesomeSolidFontData());
  LoadConsoleFontsFrom(atlas_, windows / "Fonts");
  EXPECT_TRUE(UiFonts.console_fonts_loaded);
  EXPECT_EQ(atlas_.Fonts.Size, 4);
}

}  // namespace
}  // namespace qel

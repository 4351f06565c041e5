#pragma once

// The program's interface and console fonts in the ImGui font atlas, filled
// once on the UI thread while the atlas is built, read on the UI thread.

#include <array>
#include <filesystem>

struct ImFont;
struct ImFontAtlas;

namespace qel {

struct UiFontTable {
  // Inter Regular at kBodyFontSizes, icons merged in.
  std::array<ImFont*, 4> body{};
  // Inter SemiBold at kHeadingFontSizes.
  std::array<ImFont*, 5> heading{};
  // Every body and heading font was created.
  bool fonts_loaded = false;
  // One monospaced system font at kConsoleFontSizes.
  std::array<ImFont*, 4> console{};
  // All four console fonts came from one file.
  bool console_fonts_loaded = false;
};

extern UiFontTable UiFonts;

// Adds the body and heading sets from the embedded fonts.
void LoadInterfaceFonts(ImFontAtlas& atlas);

// Adds the console set from the first of kConsoleFontFiles in the system
// font folder (ConsoleFontFolder of WINDIR) that ImGui can build. Throws
// std::filesystem::filesystem_error when a file's status cannot be read for
// another reason than its absence.
void LoadConsoleFonts(ImFontAtlas& atlas);
// The same from a given folder.
void LoadConsoleFontsFrom(ImFontAtlas& atlas, const std::filesystem::path& folder);

}  // namespace qel

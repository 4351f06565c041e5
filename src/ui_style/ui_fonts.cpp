/*
 * Queues the interface and console fonts in an ImGui atlas and records the resulting pointers in
 * the shared UiFonts table. The interface sets come from embedded data that the atlas only
 * borrows, while the console set is read from disk and handed over as copies that the atlas frees.
 * A console file first has to build in a throwaway atlas; if it fails there, the next name is
 * tried and the real atlas has gained nothing from it. The table's two flags tell readers whether
 * a set is complete.
 */
#include "ui_style/ui_fonts.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <imgui.h>

#include "ui_style/console_font_folder.h"
#include "ui_style/embedded_fonts.h"
#include "ui_style/font_file_check.h"
#include "ui_style/ui_font_selection.h"

namespace qel {

UiFontTable UiFonts;

namespace {

// Inclusive pairs ending with 0. ImGui keeps pointers to them.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x007E, 0x00B0, 0x00B0, 0x00B7, 0x00B7, 0x00D7, 0x00D7, 0x2013, 0x2014,
    0x2022, 0x2022, 0x2026, 0x2026, 0x2191, 0x2191, 0x2193, 0x2193, 0,
};
constexpr ImWchar kIconRanges[] = {
    0xE2CA, 0xE2CA, 0xF00C, 0xF00D, 0xF017, 0xF017, 0xF021, 0xF021, 0xF028, 0xF028, 0xF03E, 0xF03E,
    0xF04B, 0xF04C, 0xF05A, 0xF05A, 0xF071, 0xF071, 0xF085, 0xF085, 0xF0C7, 0xF0C7, 0xF0E2, 0xF0E2,
    0xF0E4, 0xF0E4, 0xF108, 0xF108, 0xF11B, 0xF11C, 0xF2EA, 0xF2EA, 0xF2F1, 0xF2F1, 0xF625, 0xF625,
    0xF7D9, 0xF7D9, 0xF8CC, 0xF8CC, 0,
};
constexpr ImWchar kConsoleRanges[] = {0x0020, 0x00FF, 0};

ImFontConfig BaseConfig() {
  ImFontConfig config;
  config.PixelSnapH = true;
  config.OversampleH = 1;
  config.OversampleV = 1;
  return config;
}

ImFont* AddEmbedded(ImFontAtlas& atlas, std::span<const std::uint8_t> data, float size, ImFontConfig config,
                    const ImWchar* ranges) {
  // ImGui takes the length as an int, so a longer span would be cut by the cast below.
  if (data.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  // The bytes belong to the program image; with ownership left on, the atlas would try to free
  // them when it is cleared.
  config.FontDataOwnedByAtlas = false;
  // ImGui only reads font data it does not own.
  void* bytes = const_cast<std::uint8_t*>(data.data());
  return atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(data.size()), size, &config, ranges);
}

ImFont* AddBodyFont(ImFontAtlas& atlas, float size) {
  ImFont* font = AddEmbedded(atlas, native::InterRegularFontData(), size, BaseConfig(), kTextRanges);
  if (!font) return nullptr;
  ImFontConfig icons = BaseConfig();
  // Merging adds the icons to the font added last, so this call has to follow the text font
  // directly, with no other font between them.
  icons.MergeMode = true;
  // Offsets and widths follow the text size. For the 18-pixel font the icons are rasterised at
  // 16.56, moved down by 0.36 and given an advance of at least 22.5, which lines up labels after
  // icons of different widths.
  icons.GlyphOffset = ImVec2(0.0f, 0.02f * size);
  icons.GlyphMinAdvanceX = 1.25f * size;
  AddEmbedded(atlas, native::FontAwesomeSolidFontData(), 0.92f * size, icons, kIconRanges);
  return font;
}

// Larger than any console font; keeps the size within ImGui's int.
constexpr std::uintmax_t kMaxConsoleFontBytes = 64u << 20;

std::vector<std::uint8_t> ReadFontFile(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  // An empty vector stands for every failure: an unreadable size, an empty file, one over the
  // limit, or a short read below.
  if (error || size == 0 || size > kMaxConsoleFontBytes) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
  return bytes;
}

// A copy the atlas owns and frees.
ImFont* AddOwnedCopy(ImFontAtlas& atlas, std::span<const std::uint8_t> bytes, float size) {
  // The atlas releases owned data with ImGui's allocator, so the copy must come from IM_ALLOC and
  // not from new or malloc. ImFontConfig leaves ownership with the atlas by default.
  void* copy = IM_ALLOC(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  ImFontConfig config = BaseConfig();
  return atlas.AddFontFromMemoryTTF(copy, static_cast<int>(bytes.size()), size, &config, kConsoleRanges);
}

// ImGui parses font data only when the whole atlas is built, and one bad
// file then fails the build for every font: try it alone first.
bool BuildsAlone(std::span<const std::uint8_t> bytes) {
  // The trial atlas frees its own copy and its font on return, so the result carries no pointer
  // out.
  ImFontAtlas trial;
  return AddOwnedCopy(trial, bytes, kConsoleFontSizes[0]) && trial.Build();
}

bool LoadConsoleFile(ImFontAtlas& atlas, const std::filesystem::path& file) {
  // The throwing overload reports every error except absence.
  if (!std::filesystem::is_regular_file(std::filesystem::status(file))) return false;
  // Read here rather than by ImGui, which would open a narrow path.
  const std::vector<std::uint8_t> bytes = ReadFontFile(file);
  if (!IsSfntFontData(bytes) || !BuildsAlone(bytes)) return false;
  bool all = true;
  for (std::size_t i = 0; i < kConsoleFontSizes.size(); ++i) {
    // Each size gets a copy of its own, because the atlas frees the data of each added font
    // separately; one shared buffer would be freed four times.
    UiFonts.console[i] = AddOwnedCopy(atlas, bytes, kConsoleFontSizes[i]);
    all = all && UiFonts.console[i] != nullptr;
  }
  return all;
}

}  // namespace

void LoadInterfaceFonts(ImFontAtlas& atlas) {
  bool all = true;
  for (std::size_t i = 0; i < kBodyFontSizes.size(); ++i) {
    UiFonts.body[i] = AddBodyFont(atlas, kBodyFontSizes[i]);
    all = all && UiFonts.body[i] != nullptr;
  }
  for (std::size_t i = 0; i < kHeadingFontSizes.size(); ++i) {
    UiFonts.heading[i] =
        AddEmbedded(atlas, native::InterSemiBoldFontData(), kHeadingFontSizes[i], BaseConfig(), kTextRanges);
    all = all && UiFonts.heading[i] != nullptr;
  }
  UiFonts.fonts_loaded = all;
}

void LoadConsoleFontsFrom(ImFontAtlas& atlas, const std::filesystem::path& folder) {
  // Cleared before any file is touched, so an exception from the status check leaves the flag
  // false.
  UiFonts.console = {};
  UiFonts.console_fonts_loaded = false;
  for (std::string_view name : kConsoleFontFiles) {
    UiFonts.console_fonts_loaded = LoadConsoleFile(atlas, folder / name);
    if (UiFonts.console_fonts_loaded) return;
  }
}

void LoadConsoleFonts(ImFontAtlas& atlas) { LoadConsoleFontsFrom(atlas, ConsoleFontFolder(std::getenv("WINDIR"))); }

}  // namespace qel

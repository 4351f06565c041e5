#pragma once

// What the Display page shows and writes, apart from drawing. Portable.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

using SettingPairs = std::vector<std::pair<std::string, std::string>>;

struct WindowSizeEntry {
  const char* label;
  std::int32_t width;
  std::int32_t height;
};
// Nine presets and "Custom" (0 x 0) last.
extern const std::array<WindowSizeEntry, 10> kWindowSizeEntries;
inline constexpr int kCustomWindowSizeEntry = 9;

// The preset with both sides equal, else "Custom".
int WindowSizeEntryFor(std::int32_t width, std::int32_t height);
// The entries offered on a display of `display_width` x `display_height`
// pixels: the presets no larger than it on either side, then "Custom";
// every entry when the display's size is not known (0).
std::vector<int> WindowSizeEntriesFor(std::int32_t display_width, std::int32_t display_height);
// The custom editor's "Apply": 640..16384 x 480..16384 and not the
// configured size.
bool CustomWindowSizeApplies(std::int32_t width, std::int32_t height, std::int32_t configured_width,
                             std::int32_t configured_height);
// The "Custom size" row shows while "Custom" is selected or its flag is set.
bool ShowCustomWindowSize(int entry, bool custom_open);

// Display mode: 1 for "borderless", else 0 (windowed).
int DisplayModeEntry(std::string_view mode);
extern const std::array<const char*, 2> kDisplayModeValues;

// Aspect ratio: "native" 0, "ultrawide" 1, "letterbox" 2, "stretch" 3;
// anything else 0.
int AspectEntry(std::string_view aspect);
extern const std::array<const char*, 4> kAspectValues;
// The "qel_aspect" group for an entry: the aspect and present_letterbox.
SettingPairs AspectGroup(int entry);

// HUD and menus: "full" 1, else 0; scaling filter: "bilinear" 1, else 0.
int HudSafeAreaEntry(std::string_view value);
extern const std::array<const char*, 2> kHudSafeAreaValues;
int PresentFilterEntry(std::string_view value);
extern const std::array<const char*, 2> kPresentFilterValues;

// Menu size in percent, 50..200; 100 for an empty value.
float MenuSizePercent(std::string_view menu_scale);
// The value written when the drag ends: percent / 100 as "%f".
std::string MenuScaleText(float percent);

}  // namespace qel

/*
 * Translates between stored display settings and the entry numbers of the Display page's lists,
 * keeping no state between calls. Lookups turn a size or text into an entry and fall back to a
 * fixed one when nothing matches, so unknown text still selects something. The value tables give
 * the text for an entry, so their order has to agree with the numbers the lookups return.
 */
#include "settings/settings_display_choices.h"

#include <algorithm>

#include "settings/settings_row_values.h"

namespace qel {

// The loops below stop before kCustomWindowSizeEntry, so "Custom" must stay last and that constant
// must follow when a preset is added.
const std::array<WindowSizeEntry, 10> kWindowSizeEntries = {{
    {"1280 x 720 (16:9)", 1280, 720},
    {"1600 x 900 (16:9)", 1600, 900},
    {"1920 x 1080 (16:9)", 1920, 1080},
    {"2560 x 1080 (21:9)", 2560, 1080},
    {"2560 x 1440 (16:9)", 2560, 1440},
    {"3440 x 1440 (21:9)", 3440, 1440},
    {"3840 x 1600 (24:10)", 3840, 1600},
    {"3840 x 2160 (16:9)", 3840, 2160},
    {"5120 x 1440 (32:9)", 5120, 1440},
    {"Custom", 0, 0},
}};

const std::array<const char*, 2> kDisplayModeValues = {"windowed", "borderless"};
const std::array<const char*, 4> kAspectValues = {"native", "ultrawide", "letterbox", "stretch"};
const std::array<const char*, 2> kHudSafeAreaValues = {"16:9", "full"};
const std::array<const char*, 2> kPresentFilterValues = {"auto", "bilinear"};

int WindowSizeEntryFor(std::int32_t width, std::int32_t height) {
  for (int i = 0; i < kCustomWindowSizeEntry; ++i) {
    if (kWindowSizeEntries[i].width == width && kWindowSizeEntries[i].height == height) return i;
  }
  return kCustomWindowSizeEntry;
}

std::vector<int> WindowSizeEntriesFor(std::int32_t display_width, std::int32_t display_height) {
  const bool known = display_width > 0 && display_height > 0;
  std::vector<int> entries;
  for (int i = 0; i < kCustomWindowSizeEntry; ++i) {
    // On a 2560 x 1440 display this keeps entries 0 to 4, and "Custom" follows as 9. A position in
    // the result is therefore not an entry number: position 5 holds entry 9.
    if (!known || (kWindowSizeEntries[i].width <= display_width && kWindowSizeEntries[i].height <= display_height)) {
      entries.push_back(i);
    }
  }
  entries.push_back(kCustomWindowSizeEntry);
  return entries;
}

bool CustomWindowSizeApplies(std::int32_t width, std::int32_t height, std::int32_t configured_width,
                             std::int32_t configured_height) {
  if (width < 640 || width > 16384 || height < 480 || height > 16384) return false;
  return width != configured_width || height != configured_height;
}

bool ShowCustomWindowSize(int entry, bool custom_open) { return entry == kCustomWindowSizeEntry || custom_open; }

int DisplayModeEntry(std::string_view mode) { return mode == "borderless" ? 1 : 0; }

int AspectEntry(std::string_view aspect) {
  // Starts at 1 because "native" and unknown text both end in the 0 below.
  for (int i = 1; i < static_cast<int>(kAspectValues.size()); ++i) {
    if (aspect == kAspectValues[i]) return i;
  }
  return 0;
}

SettingPairs AspectGroup(int entry) {
  const int index = std::clamp(entry, 0, static_cast<int>(kAspectValues.size()) - 1);
  return {{"qel_aspect", kAspectValues[index]}, {"present_letterbox", index == 3 ? "false" : "true"}};
}

int HudSafeAreaEntry(std::string_view value) { return value == "full" ? 1 : 0; }
int PresentFilterEntry(std::string_view value) { return value == "bilinear" ? 1 : 0; }

float MenuSizePercent(std::string_view menu_scale) {
  // "1.25" gives 125, while "3" gives 300 and is held at 200.
  const double scale = SettingDouble(menu_scale, 1.0);
  return std::clamp(static_cast<float>(scale * 100.0), 50.0f, 200.0f);
}

std::string MenuScaleText(float percent) { return SettingFloatText(static_cast<double>(percent) / 100.0); }

}  // namespace qel

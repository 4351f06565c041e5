#pragma once

#include <string_view>

#include "settings/pending_settings.h"

namespace qel {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// ReadSettingValue as a decimal int; `fallback` when the text is empty or
// not wholly a decimal number.
int ReadSettingInt(std::string_view name, int fallback);

// window_width x window_height (pending or live) when both are above 0,
// else video_mode_width x video_mode_height, 1280 x 720 for empty or
// unreadable values.
WindowSize ConfiguredWindowSize();

// qel_native_render_width x qel_native_render_height (pending or live);
// 1920 x 1080 when either is 0 or unreadable.
WindowSize ConfiguredRenderSize();

}  // namespace qel

/*
 * Reads settings as numbers, pending changes included, and derives the window and render sizes
 * from them.
 */
#include "settings/setting_value.h"

#include <charconv>
#include <string>

namespace qel {

int ReadSettingInt(std::string_view name, int fallback) {
  const std::string text = ReadSettingValue(name);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number that fits an int: "1280px", " 1280" and an overflowing value
  // all give the fallback.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return fallback;
  return value;
}

WindowSize ConfiguredWindowSize() {
  const int width = ReadSettingInt("window_width", 0);
  const int height = ReadSettingInt("window_height", 0);
  // The pair counts only when both are positive: 1600 by 0 drops the 1600 as well.
  if (width > 0 && height > 0) return {width, height};
  return {ReadSettingInt("video_mode_width", 1280), ReadSettingInt("video_mode_height", 720)};
}

WindowSize ConfiguredRenderSize() {
  const int width = ReadSettingInt("qel_native_render_width", 0);
  const int height = ReadSettingInt("qel_native_render_height", 0);
  if (width <= 0 || height <= 0) return {1920, 1080};
  return {width, height};
}

}  // namespace qel

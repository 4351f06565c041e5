#include "settings/setting_value.h"

#include <charconv>

#include "kuv/cvar.h"

namespace qel {
namespace {

// Decimal text; `fallback` when empty or not a number.
int DecimalSetting(std::string_view name, const StagedSettings& staged, int fallback) {
  const std::string text = ReadSettingValue(name, staged);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return fallback;
  return value;
}

}  // namespace

std::string ReadSettingValue(std::string_view name, const StagedSettings& staged) {
  if (const auto found = staged.find(std::string(name)); found != staged.end()) return found->second;
  return kuv::cvar::GetFlagByName(name);
}

WindowSize ConfiguredWindowSize(const StagedSettings& staged) {
  const int width = DecimalSetting("window_width", staged, 0);
  const int height = DecimalSetting("window_height", staged, 0);
  if (width > 0 && height > 0) return {width, height};
  return {DecimalSetting("video_mode_width", staged, 1280), DecimalSetting("video_mode_height", staged, 720)};
}

}  // namespace qel

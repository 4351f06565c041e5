#include "ui_style/ui_scale.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qel {

UiScalePair ComputeUiScale(float window_pixels, float display_height, double menu_scale) {
  UiScalePair scale;
  scale.pixel_ratio = window_pixels > 0.0f && display_height > 0.0f ? window_pixels / display_height : 1.0f;
  const float reference = window_pixels > 0.0f ? window_pixels : display_height;
  const float base = std::clamp(reference > 0.0f ? reference / 1080.0f : 1.0f, 0.75f, 4.0f);
  // NaN acts as 1: a damaged option must not hide the menus.
  const double menu = menu_scale == menu_scale ? std::clamp(menu_scale, 0.5, 2.0) : 1.0;
  scale.ui_scale = base * static_cast<float>(menu) / scale.pixel_ratio;
  return scale;
}

double MenuScaleFromText(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // A damaged value shows the menus at their normal size.
  if (copy.empty() || end != copy.c_str() + copy.size()) return 1.0;
  return value;
}

}  // namespace qel

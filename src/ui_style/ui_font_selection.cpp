/*
 * Turns a text role and a scale into a set, an index and a draw size. Body at ui_scale 1.37 and
 * pixel_ratio 1 is 24.66 pixels; the allowance makes it 23.92, so the 24-pixel font still serves.
 */
#include "ui_style/ui_font_selection.h"

#include <span>

namespace qel {
namespace {

// Slightly undersized text still takes the smaller, sharper font.
constexpr float kPixelAllowance = 0.97f;

// Expects a non-empty ascending list, since the first match wins and size() - 1 would wrap on an
// empty one. The last size is never compared: it takes whatever is larger, and NaN too.
std::size_t CoveringIndex(std::span<const float> sizes, float pixel_size) {
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    if (pixel_size <= sizes[i]) return i;
  }
  return sizes.size() - 1;
}

}  // namespace

float UiTextBaseSize(UiTextRole role) {
  switch (role) {
    case UiTextRole::Small:
      return 15.0f;
    case UiTextRole::Body:
      return 18.0f;
    case UiTextRole::Heading:
      return 22.0f;
    case UiTextRole::Title:
      return 30.0f;
  }
  return 30.0f;
}

UiFontChoice SelectUiFont(UiTextRole role, UiScalePair scale) {
  UiFontChoice choice;
  choice.size = UiTextBaseSize(role) * scale.ui_scale;
  const float pixel_size = choice.size * scale.pixel_ratio * kPixelAllowance;
  choice.heading = role == UiTextRole::Heading || role == UiTextRole::Title;
  choice.index =
      choice.heading ? CoveringIndex(kHeadingFontSizes, pixel_size) : CoveringIndex(kBodyFontSizes, pixel_size);
  return choice;
}

}  // namespace qel

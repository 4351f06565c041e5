#pragma once

// The one UI-scale rule of the menus, overlays and the console window: the
// same physical size on any window. Portable.

#include <string_view>

#include "ui_style/ui_font_selection.h"

namespace qel {

// window_pixels: the window's drawable height in pixels (0 when unknown);
// display_height: ImGui's display height; menu_scale: qel_menu_scale.
UiScalePair ComputeUiScale(float window_pixels, float display_height, double menu_scale);

// qel_menu_scale read as text: 1 when empty or not wholly a number.
double MenuScaleFromText(std::string_view text);

}  // namespace qel

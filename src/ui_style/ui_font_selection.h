#pragma once

// Which pre-rasterised interface font draws a text role at a UI scale.
// Portable: no ImGui.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel {

enum class UiTextRole : std::int32_t {
  Small = 0,
  Body = 1,
  Heading = 2,
  Title = 3,
};

// UI scale multiplies sizes in ImGui units; pixel ratio is window pixels per
// ImGui unit.
struct UiScalePair {
  float ui_scale = 1.0f;
  float pixel_ratio = 1.0f;
};

// Rasterised sizes in pixels of the body set (Inter Regular with icons), the
// heading set (Inter SemiBold) and the console set.
inline constexpr std::array<float, 4> kBodyFontSizes = {14.0f, 18.0f, 24.0f, 36.0f};
inline constexpr std::array<float, 5> kHeadingFontSizes = {18.0f, 24.0f, 32.0f, 48.0f, 64.0f};
inline constexpr std::array<float, 4> kConsoleFontSizes = {15.0f, 18.0f, 22.0f, 28.0f};

struct UiFontChoice {
  bool heading = false;   // from the heading set, else the body set
  std::size_t index = 0;  // into that set
  float size = 0.0f;      // ImGui units to draw at
  bool operator==(const UiFontChoice&) const = default;
};

// Base size in ImGui units; unknown roles draw at the title's size.
float UiTextBaseSize(UiTextRole role);

// The smallest font of the role's set whose rasterised size covers the
// on-screen pixel size (with a 3% allowance), else the largest.
UiFontChoice SelectUiFont(UiTextRole role, UiScalePair scale);

}  // namespace qel

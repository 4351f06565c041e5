/*
 * Works out where a source image lands in a target and which constants the compositor's shader
 * gets with it. ComputeNativeCompositorPlacement is the outer call: it clears the constants, fills
 * the gamma table through NativeDisplayGamma::Lookup, and in automatic mode takes rectangle,
 * filter and tap count from ComputeNativeDisplayLayout with snapping on. Without automatic mode it
 * computes an unsnapped rectangle itself and leaves the filter choice at zero. No state is kept
 * between calls.
 */
#include "native_graphics/presentation/native_display_layout.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qel::native {
namespace {

constexpr double kWholeScaleTolerance = 1e-6;
// Just under 1, so float rounding of a same-size image is not taken for shrinking.
constexpr float kShrinkingRatio = 0.999999f;
constexpr std::uint32_t kMinAreaTaps = 2;
constexpr std::uint32_t kMaxAreaTaps = 4;

// Inputs of the 8-bit (mode 0) and 10-bit ramps, and their full scales.
constexpr std::uint32_t kRampInputs8 = 256;
constexpr std::uint32_t kRampInputs10 = 1024;
constexpr float kRampScale10Bit = 1023.0f;
constexpr float kRampScalePiecewise = 65472.0f;

// Shader gamma modes.
constexpr std::uint32_t kShaderGammaTable = 1;
constexpr std::uint32_t kShaderGammaPiecewise = 2;

bool NearWhole(float value) {
  return std::fabs(static_cast<double>(value) - std::round(static_cast<double>(value))) < kWholeScaleTolerance;
}

// Nearest needs a whole scale of at least 2 on both axes, while one shrinking axis is enough for
// the area filter. Taps follow the stronger reduction: at a ratio of 0.4, 1 / 0.4 = 2.5 gives 3
// taps, and a ratio of 0.1 gives 10, clamped to 4. The source sizes must not be zero; the caller
// has already returned in that case.
void ChooseFilter(std::uint32_t source_width, std::uint32_t source_height, NativeDisplayLayout& layout) {
  const float rx = layout.width / static_cast<float>(source_width);
  const float ry = layout.height / static_cast<float>(source_height);
  if (rx >= 2.0f && ry >= 2.0f && NearWhole(rx) && NearWhole(ry)) {
    layout.filter = kNativeDisplayFilterNearest;
    layout.taps = 1;
  } else if (rx < kShrinkingRatio || ry < kShrinkingRatio) {
    layout.filter = kNativeDisplayFilterArea;
    const auto taps = static_cast<std::uint32_t>(std::ceil(1.0f / std::min(rx, ry)));
    layout.taps = std::clamp(taps, kMinAreaTaps, kMaxAreaTaps);
  } else {
    layout.filter = kNativeDisplayFilterBilinear;
    layout.taps = 1;
  }
}

void FillGammaTable(const NativeDisplayGamma& gamma, NativeCompositorConstants& constants) {
  const bool piecewise = gamma.mode != 0;
  constants.gamma_mode[0] = piecewise ? kShaderGammaPiecewise : kShaderGammaTable;
  const std::uint32_t inputs = piecewise ? kRampInputs10 : kRampInputs8;
  const float scale = piecewise ? kRampScalePiecewise : kRampScale10Bit;
  // Mode 0 fills only the first 256 entries; the rest keep the zeros set by the caller.
  for (std::uint32_t input = 0; input < inputs; ++input) {
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
      // A base plus its delta can pass the full scale, so the quotient is capped at 1.
      constants.gamma_values[input][channel] =
          std::min(1.0f, static_cast<float>(gamma.Lookup(channel, input)) / scale);
    }
  }
}

}  // namespace

std::uint32_t NativeDisplayGamma::Lookup(std::uint32_t channel, std::uint32_t input) const {
  if (channel > 2) {
    throw std::out_of_range("display gamma channel");
  }
  if (mode == 0) {
    if (input >= kRampInputs8) {
      throw std::out_of_range("8-bit display gamma input");
    }
    return ramp[channel][input];
  }
  if (input >= kRampInputs10) {
    throw std::out_of_range("10-bit display gamma input");
  }
  // The ramp holds 128 pairs of base and delta, each covering 8 inputs. Input 13 falls in pair 1
  // at step 5: with base 1000 and delta 80 it gives 1000 + ((80 * 5) >> 3) = 1050.
  const std::uint32_t pair = input >> 3;
  const std::uint32_t base = ramp[channel][2 * pair];
  const std::uint32_t delta = ramp[channel][2 * pair + 1];
  return base + ((delta * (input & 7u)) >> 3);
}

NativeDisplayLayout ComputeNativeDisplayLayout(std::uint32_t source_width, std::uint32_t source_height,
                                               std::uint32_t target_width, std::uint32_t target_height,
                                               bool letterbox, bool snap) {
  NativeDisplayLayout layout;
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) {
    return layout;
  }
  const auto sw = static_cast<double>(source_width);
  const auto sh = static_cast<double>(source_height);
  const auto tw = static_cast<double>(target_width);
  const auto th = static_cast<double>(target_height);
  if (letterbox) {
    // The smaller ratio fits the whole image: 1280x720 in 1920x1200 gives min(1.5, 1.667), so
    // 1920x1080 with 60 rows free above and below.
    const double scale = std::min(tw / sw, th / sh);
    if (snap && scale >= 2.0 && std::fabs(scale - std::round(scale)) < kWholeScaleTolerance) {
      layout.width = static_cast<float>(std::round(scale) * sw);
      layout.height = static_cast<float>(std::round(scale) * sh);
    } else if (snap) {
      // Rounding up must not push the image past the target edge.
      layout.width = static_cast<float>(std::min(tw, std::round(scale * sw)));
      layout.height = static_cast<float>(std::min(th, std::round(scale * sh)));
    } else {
      layout.width = static_cast<float>(scale * sw);
      layout.height = static_cast<float>(scale * sh);
    }
    layout.x = (static_cast<float>(target_width) - layout.width) * 0.5f;
    layout.y = (static_cast<float>(target_height) - layout.height) * 0.5f;
    if (snap) {
      // Origins are kept on whole pixels: a width of 1024 in 1365 leaves 170.5, which becomes 170,
      // and the odd column goes to the right.
      layout.x = std::floor(layout.x);
      layout.y = std::floor(layout.y);
    }
  } else {
    layout.width = static_cast<float>(target_width);
    layout.height = static_cast<float>(target_height);
  }
  if (snap) {
    ChooseFilter(source_width, source_height, layout);
  }
  return layout;
}

void ComputeNativeCompositorPlacement(std::uint32_t source_width, std::uint32_t source_height,
                                      std::uint32_t target_width, std::uint32_t target_height, bool letterbox,
                                      const NativeDisplayGamma* gamma, bool automatic,
                                      NativeCompositorPlacement& placement) {
  placement.constants = {};
  if (gamma) {
    FillGammaTable(*gamma, placement.constants);
  }
  const auto tw = static_cast<float>(target_width);
  const auto th = static_cast<float>(target_height);
  placement.constants.fit_filter[2] = static_cast<float>(source_width);
  placement.constants.fit_filter[3] = static_cast<float>(source_height);
  if (automatic) {
    const NativeDisplayLayout layout =
        ComputeNativeDisplayLayout(source_width, source_height, target_width, target_height, letterbox, true);
    placement.x = layout.x;
    placement.y = layout.y;
    placement.width = layout.width;
    placement.height = layout.height;
    placement.constants.gamma_mode[1] = layout.filter;
    placement.constants.gamma_mode[2] = layout.taps;
    // An empty source or target yields the default layout, so the size is checked before it is
    // divided by.
    if (layout.width > 0.0f && layout.height > 0.0f) {
      placement.constants.fit_filter[0] = 1.0f / layout.width;
      placement.constants.fit_filter[1] = 1.0f / layout.height;
    }
  } else if (letterbox) {
    const auto sw = static_cast<float>(source_width);
    const auto sh = static_cast<float>(source_height);
    const float scale = std::min(tw / sw, th / sh);
    placement.width = scale * sw;
    placement.height = scale * sh;
    placement.x = (tw - placement.width) * 0.5f;
    placement.y = (th - placement.height) * 0.5f;
  } else {
    placement.x = 0.0f;
    placement.y = 0.0f;
    placement.width = tw;
    placement.height = th;
  }
}

}  // namespace qel::native

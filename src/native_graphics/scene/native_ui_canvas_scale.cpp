#include "native_graphics/scene/native_ui_canvas_scale.h"

#include <algorithm>
#include <cmath>

namespace qel::native {
namespace {

constexpr double kCanvasWidth = 1280.0;
constexpr double kCanvasHeight = 720.0;
constexpr double kSnap = 0.0001;

// Nearest whole number within the snap distance, else floor or ceiling.
std::int32_t ToPixel(double value, double limit, bool low_edge) {
  value = std::clamp(value, 0.0, limit);
  const double nearest = std::round(value);
  if (std::fabs(value - nearest) <= kSnap) return static_cast<std::int32_t>(nearest);
  return static_cast<std::int32_t>(low_edge ? std::floor(value) : std::ceil(value));
}

}  // namespace

bool NativeUiKeepsSafeArea(std::string_view option) {
  return option == "16:9" || option == "console" || option == "safe";
}

NativeUiCanvasTransform ComputeNativeUiCanvasTransform(std::uint32_t width, std::uint32_t height, bool keep) {
  NativeUiCanvasTransform transform;
  if (width == 0 || height == 0 || !keep || std::uint64_t{width} * 9 == std::uint64_t{height} * 16) return transform;
  const double scale = std::min(height / kCanvasHeight, width / kCanvasWidth);
  const double area_width = std::min<double>(std::round(kCanvasWidth * scale), width);
  const double area_height = std::min<double>(std::round(kCanvasHeight * scale), height);
  const double x = std::floor((width - area_width) / 2.0);
  const double y = std::floor((height - area_height) / 2.0);
  if (area_width == width && area_height == height && x == 0 && y == 0) return transform;
  transform.scale_x = static_cast<float>(area_width / width);
  transform.offset_x = static_cast<float>((2.0 * x + area_width) / width - 1.0);
  transform.scale_y = static_cast<float>(area_height / height);
  transform.offset_y = static_cast<float>(1.0 - (2.0 * y + area_height) / height);
  return transform;
}

NativeBackendScissor MapNativeUiScissor(const NativeBackendScissor& scissor, const NativeUiCanvasTransform& t,
                                        std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || t == NativeUiCanvasTransform{}) return scissor;
  const double w = width;
  const double h = height;
  const auto map_x = [&](std::int32_t x) {
    const double clip = 2.0 * x / w - 1.0;
    return (clip * t.scale_x + t.offset_x + 1.0) / 2.0 * w;
  };
  const auto map_y = [&](std::int32_t y) {
    const double clip = 1.0 - 2.0 * y / h;
    return (1.0 - (clip * t.scale_y + t.offset_y)) / 2.0 * h;
  };
  NativeBackendScissor out;
  out.left = ToPixel(map_x(scissor.left), w, true);
  out.top = ToPixel(map_y(scissor.top), h, true);
  out.right = ToPixel(map_x(scissor.right), w, false);
  out.bottom = ToPixel(map_y(scissor.bottom), h, false);
  if (!(scissor.left < scissor.right)) out.right = out.left;
  if (!(scissor.top < scissor.bottom)) out.bottom = out.top;
  return out;
}

NativeUiCanvasTransform ResolveNativeUiCanvasScale(std::uint32_t width, std::uint32_t height, bool native_size_applies,
                                                   std::string_view safe_area) {
  if (!native_size_applies) return {};
  return ComputeNativeUiCanvasTransform(width, height, NativeUiKeepsSafeArea(safe_area));
}

NativeUiViewportState ApplyNativeUiCanvasScale(const NativeUiViewportState& state,
                                               const NativeUiCanvasTransform& transform, std::uint32_t width,
                                               std::uint32_t height) {
  if (transform == NativeUiCanvasTransform{}) return state;
  NativeUiViewportState out = state;
  out.scissor = MapNativeUiScissor(state.scissor, transform, width, height);
  return out;
}

}  // namespace qel::native

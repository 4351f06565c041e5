/*
 * Turns the requested size, display size, aspect text and upscaling mode into one output size,
 * with log lines that explain it. NativeRenderDimensions gathers the inputs,
 * ChooseNativeRenderSize replaces the request while upscaling is active, and FitNativeRenderSize
 * shapes the size and holds it to the limits. The answer is worked out once per process, so the
 * display provider and the flags must be set before the first call. A result of 0 by 0 stands for
 * the engine's own 1280 by 720.
 */
#include "native_graphics/options/native_render_size_choice.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "kuv/runtime_options.h"
#include "native_graphics/options/native_display_size.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// Halves go away from zero.
std::int64_t RoundNearest(double value) { return static_cast<std::int64_t>(std::round(value)); }

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
std::int32_t ToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// FSR modes as the presentation unit numbers them: 0 off, 1 native_aa,
// 2 to 5 the upscaling modes.
std::optional<std::uint32_t> ParseFsrMode(std::string_view text) {
  // The position in the list is the mode number, so the order must match FsrModeName and the
  // scales in FsrRenderSize.
  constexpr std::string_view kNames[] = {"off", "native_aa", "quality", "balanced", "performance", "ultra_performance"};
  if (text.empty()) return 0;
  for (std::uint32_t mode = 0; mode < std::size(kNames); ++mode) {
    if (text == kNames[mode]) return mode;
  }
  // Unknown text is kept apart from "off", though ChooseNativeRenderSize upscales for neither.
  return std::nullopt;
}

std::string_view FsrModeName(std::uint32_t mode) {
  constexpr std::string_view kNames[] = {"off", "native_aa", "quality", "balanced", "performance", "ultra_performance"};
  return mode < std::size(kNames) ? kNames[mode] : std::string_view("unknown");
}

// Divides each side by the mode's scale and drops the fraction: 1920x1080 gives 1280x720 in mode 2
// and 1129x635 in mode 3. Modes 0 and 1 keep the size, and a non-zero side never falls below 1.
std::pair<std::int32_t, std::int32_t> FsrRenderSize(std::uint32_t mode, std::uint32_t width, std::uint32_t height) {
  float scale = 1.0f;
  if (mode == 2) scale = 1.5f;
  if (mode == 3) scale = 1.7f;
  if (mode == 4) scale = 2.0f;
  if (mode == 5) scale = 3.0f;
  const auto axis = [scale](std::uint32_t size) -> std::int32_t {
    if (size == 0) return 0;
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(static_cast<float>(size) / scale));
  };
  return {axis(width), axis(height)};
}

bool FsrBlocked(bool ab_alternate, bool reuse_off_alternate, bool shadow_render) {
  return ab_alternate || reuse_off_alternate || shadow_render;
}

// Null when the logger is missing or info is disabled, which lets the caller skip building the
// lines.
spdlog::logger* CoreInfoLogger() {
  spdlog::logger* core = kuv::GetLoggerRaw(kuv::RegisterLogCategory("core"));
  return core && core->should_log(spdlog::level::info) ? core : nullptr;
}

}  // namespace

// The match is exact and case-sensitive; any other text, misspellings included, gives kNative.
NativeAspectMode ParseNativeAspectMode(std::string_view text) {
  if (text == "ultrawide") return NativeAspectMode::kUltrawide;
  if (text == "letterbox") return NativeAspectMode::kLetterbox;
  if (text == "stretch") return NativeAspectMode::kStretch;
  return NativeAspectMode::kNative;
}

// Two positive sides are an explicit size, a height of -1 asks for the display's height, and a
// height alone gets its width from the shape. A width without a positive height is ignored.
NativeRenderFit FitNativeRenderSize(std::int32_t requested_width, std::int32_t requested_height,
                                    std::int32_t display_width, std::int32_t display_height, NativeAspectMode aspect,
                                    const NativeRenderSizeLimits& limits) {
  const bool display_known = display_width > 0 && display_height > 0;
  // These two modes always render 16:9, whatever the display's shape; an unknown display falls
  // back to 16:9 as well.
  const bool sixteen_nine = aspect == NativeAspectMode::kLetterbox || aspect == NativeAspectMode::kStretch;
  const bool follows_display = display_known && !sixteen_nine;
  const double shape =
      follows_display ? static_cast<double>(display_width) / static_cast<double>(display_height) : 16.0 / 9.0;

  // Wide enough that a display shape or a minimum scale cannot overflow
  // before the maximum brings the size back.
  std::int64_t width = 0;
  std::int64_t height = 0;
  if (requested_width > 0 && requested_height > 0) {
    width = requested_width;
    height = requested_height;
    // Cross-multiplying in integers tests for 16:9 without rounding. The height is kept and the
    // width replaced: 1920x1200 becomes 2134x1200, as half of 2133.33 rounds to 1067 and is
    // doubled to stay even.
    if (sixteen_nine && std::int64_t{requested_width} * 9 != std::int64_t{requested_height} * 16) {
      width = 2 * RoundNearest(requested_height * 16.0 / 9.0 * 0.5);
    }
  } else if (requested_height == -1 && follows_display) {
    width = display_width;
    height = display_height;
  } else {
    if (requested_height > 0) {
      height = requested_height;
    } else if (requested_height == -1 && display_known) {
      height = display_height;
    } else {
      height = 720;
    }
    // At the display's own height its exact width is used, even an odd one. Otherwise the width is
    // rounded to an even number: a 3440x1440 display with a height of 1080 gives 2580.
    width = follows_display && height == display_height ? display_width
                                                        : 2 * RoundNearest(shape * static_cast<double>(height) * 0.5);
  }

  NativeRenderFit fit;
  // Both sides grow by the larger factor, so the shape holds and neither ends below its minimum.
  // With a minimum of 640x360, 320x200 needs factors 2 and 1.8 and becomes 640x400. A width of 0,
  // possible with a very narrow shape, is divided as 1.
  if (width < limits.min_width || height < limits.min_height) {
    const double scale_width = static_cast<double>(limits.min_width) / static_cast<double>(width < 2 ? 1 : width);
    const double scale_height = static_cast<double>(limits.min_height) / static_cast<double>(height);
    const double m = std::max(scale_width, scale_height);
    width = std::max<std::int64_t>(limits.min_width, RoundNearest(m * static_cast<double>(width)));
    height = std::max<std::int64_t>(limits.min_height, RoundNearest(m * static_cast<double>(height)));
    fit.scaled_to_fit = true;
  }

  // Runs after the minimum so that it also catches a size the step above made too large. The
  // smallest of the three factors satisfies both sides and the pixel count; the root is there
  // because scaling both sides by t scales the pixels by t squared.
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double t = std::min({static_cast<double>(limits.max_side) / w, static_cast<double>(limits.max_side) / h,
                               std::sqrt(static_cast<double>(limits.max_pixels) / (w * h))});
    // Rounded down, to an even width, so that rounding cannot pass the limit again; only the
    // minimum can lift a side back up, which the pixel check below allows for.
    width = std::max<std::int64_t>(limits.min_width, 2 * static_cast<std::int64_t>(std::floor(t * w * 0.5)));
    height = std::max<std::int64_t>(limits.min_height, static_cast<std::int64_t>(std::floor(t * h)));
    // The largest height that keeps width times height within the pixels.
    if (width > 0 && width * height > limits.max_pixels) height = limits.max_pixels / width;
    fit.scaled_to_fit = true;
  }

  fit.width = ToInt32(width);
  fit.height = ToInt32(height);
  // Judged on the final size, so a request that the limits brought to 1280x720 counts too.
  fit.engine_default_size = fit.width == 1280 && fit.height == 720;
  return fit;
}

NativeRenderSizeChoice ChooseNativeRenderSize(const NativeRenderSizeInputs& inputs, bool build_log_lines) {
  const std::optional<std::uint32_t> fsr_mode = ParseFsrMode(inputs.fsr);
  const bool fsr_upscales =
      fsr_mode && *fsr_mode >= 2 && *fsr_mode <= 5 &&
      !FsrBlocked(inputs.ab_alternate > 0, inputs.reuse_off_alternate > 0, inputs.shadow_render > 0);
  // Under upscaling the output follows the display; the scene size is
  // derived from it.
  const std::int32_t request_width = fsr_upscales ? 0 : inputs.render_width;
  // The pair 0 and -1 makes FitNativeRenderSize follow the display: on a 3840x2160 display the
  // output is 3840x2160, and quality mode draws the scene at 2560x1440.
  const std::int32_t request_height = fsr_upscales ? -1 : inputs.render_height;

  NativeRenderSizeChoice choice;
  choice.fit = FitNativeRenderSize(request_width, request_height, inputs.display_width, inputs.display_height,
                                   ParseNativeAspectMode(inputs.aspect), NativeRenderSizeLimits{});
  const NativeRenderFit& fit = choice.fit;
  // Affects only the text; the chosen dimensions are the same with or without it.
  if (build_log_lines) {
    if (fsr_upscales) {
      const auto scene =
          FsrRenderSize(*fsr_mode, static_cast<std::uint32_t>(fit.width), static_cast<std::uint32_t>(fit.height));
      choice.log_lines.push_back(
          fmt::format("Native render size: FSR {} draws the scene at {}x{} and upscales it to the output size below; "
                      "qel_native_render_width/height ({}x{}) are not used while it upscales",
                      FsrModeName(*fsr_mode), scene.first, scene.second, inputs.render_width, inputs.render_height));
    }
    choice.log_lines.push_back(fmt::format(
        "Native render size: {}x{}{} (request {}x{}, display {}x{}, aspect {}){}", fit.width, fit.height,
        fit.engine_default_size ? " (engine original)" : "", request_width, request_height, inputs.display_width,
        inputs.display_height, inputs.aspect, fit.scaled_to_fit ? "; scaled to fit the render size limits" : ""));
  }
  choice.dimensions = fit.engine_default_size ? std::pair<std::int32_t, std::int32_t>{0, 0}
                                              : std::pair<std::int32_t, std::int32_t>{fit.width, fit.height};
  return choice;
}

std::pair<std::int32_t, std::int32_t> NativeRenderDimensions() {
  // Initialisation of a function-local static runs once even when threads race here; the others
  // wait for the result.
  static const std::pair<std::int32_t, std::int32_t> kept = [] {
    NativeRenderSizeInputs inputs;
    // The window's client size, from the provider the application installs.
    const auto display = NativeDisplaySize();
    inputs.display_width = display.first;
    inputs.display_height = display.second;
    inputs.fsr = FLAGS_qel_native_fsr_storage_().Get();
    inputs.render_width = FLAGS_qel_native_render_width_storage_();
    inputs.render_height = FLAGS_qel_native_render_height_storage_();
    inputs.ab_alternate = FLAGS_qel_native_ab_alternate_storage_();
    inputs.reuse_off_alternate = FLAGS_qel_native_reuse_off_alternate_storage_();
    inputs.shadow_render = FLAGS_qel_native_shadow_render_storage_();
    // The application unit owns qel_aspect; by name keeps this library free of it.
    inputs.aspect = kuv::cvar::GetFlagByName("qel_aspect");
    spdlog::logger* core = CoreInfoLogger();
    const NativeRenderSizeChoice choice = ChooseNativeRenderSize(inputs, core != nullptr);
    // Without a logger no lines were built, so the loop body never runs with a null core.
    for (const std::string& line : choice.log_lines) core->info("{}", line);
    return choice.dimensions;
  }();
  return kept;
}

}  // namespace qel::native

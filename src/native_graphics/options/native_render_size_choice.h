#pragma once

// The native render size: a pure fit of a requested size to the display
// and the limits, and the size chosen once per run from the options.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::native {

// From the text of qel_aspect, compared whole and case-sensitive.
enum class NativeAspectMode : std::uint8_t {
  kNative = 0,  // also any text not listed
  kUltrawide = 1,
  kLetterbox = 2,
  kStretch = 3,
};
NativeAspectMode ParseNativeAspectMode(std::string_view text);

struct NativeRenderSizeLimits {
  std::int32_t min_width = 640;
  std::int32_t min_height = 480;
  std::int32_t max_side = 8192;
  std::int64_t max_pixels = 16777216;
};

struct NativeRenderFit {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool engine_default_size = false;  // exactly 1280x720
  bool scaled_to_fit = false;        // the limits changed the size
};

// A display width or height of 0 or less means no display size is known.
// A requested height of -1 asks for the display's size.
NativeRenderFit FitNativeRenderSize(std::int32_t requested_width, std::int32_t requested_height,
                                    std::int32_t display_width, std::int32_t display_height, NativeAspectMode aspect,
                                    const NativeRenderSizeLimits& limits);

// What the run's render size is chosen from.
struct NativeRenderSizeInputs {
  std::int32_t display_width = 0;
  std::int32_t display_height = 0;
  std::string fsr;  // qel_native_fsr
  std::int32_t render_width = 0;
  std::int32_t render_height = -1;
  std::int32_t ab_alternate = 0;
  std::int32_t reuse_off_alternate = 0;
  std::int32_t shadow_render = 0;
  std::string aspect;  // qel_aspect
};

struct NativeRenderSizeChoice {
  // 0x0 when the engine's own 1280x720 applies.
  std::pair<std::int32_t, std::int32_t> dimensions;
  NativeRenderFit fit;
  // The info lines to log, in order; filled only when asked for.
  std::vector<std::string> log_lines;
};
NativeRenderSizeChoice ChooseNativeRenderSize(const NativeRenderSizeInputs& inputs, bool build_log_lines);

// The run's render size, chosen on the first call from any thread and kept;
// 0x0 means the engine's own render-target set-up is left unchanged.
std::pair<std::int32_t, std::int32_t> NativeRenderDimensions();

}  // namespace qel::native

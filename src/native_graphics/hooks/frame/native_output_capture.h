#pragma once

// Output captures: chosen indexed output frames of 0x8219C840 written as
// "<prefix>.output.<n>.bmp", optionally with the scene colour of the same
// frame ("<prefix>.scene-color.<n>.bmp"), and the centre pixel of every small
// ready render target logged. Diagnostics only; runs inside the output step
// with the bridge gate and mutex held.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "native_graphics/hooks/frame/native_full_scene.h"

namespace qel::native {

inline constexpr std::uint64_t kOutputCaptureMilestones[] = {1, 2, 3, 30, 60, 120, 600, 1800};
inline constexpr std::int32_t kMaxOutputCaptures = 128;
inline constexpr std::uint32_t kPostPixelMaxWidth = 40;
inline constexpr std::uint32_t kPostPixelMaxHeight = 22;

struct NativeOutputCaptureOptions {
  std::string prefix;
  std::int32_t limit = 32;
  std::int32_t interval = 0;
  std::int32_t start_frame = 0;
  bool scene_colour = false;
};

// Whether indexed output frame `frame` (1-based) is captured, given the
// captures taken so far. No file work.
bool OutputCaptureSelected(const NativeOutputCaptureOptions& options, std::uint32_t captures_taken,
                           std::uint64_t frame);

struct NativeOutputCaptureServices {
  // The scene's output as a BMP file.
  std::function<std::vector<std::uint8_t>(NativeFullScene&)> capture_output;
  // A colour target read back as a BMP file.
  std::function<std::vector<std::uint8_t>(const NativeBackendRenderTarget&, std::uint32_t format)> read_target;
  // One pixel's four channels.
  std::function<std::array<float, 4>(const NativeBackendTexture&, std::uint32_t format, std::uint32_t x,
                                     std::uint32_t y)>
      read_pixel;
  // Null is an empty table.
  const NativeGuestKeyMap<NativeRenderTargetEntry>* render_targets = nullptr;
  std::function<std::uint64_t()> final_bloom_draws;
};

// The capture step for indexed output frame `frame`: selection, then the
// output image, the scene colour and the post pixels. A selected frame uses
// up one capture before anything else; its failures are logged ("Native
// output capture: {}") and end that capture.
void CaptureNativeOutputLocked(std::uint32_t& captures_taken, const NativeOutputCaptureOptions& options,
                               const NativeOutputCaptureServices& services, std::uint64_t frame,
                               NativeFullScene& scene);

}  // namespace qel::native

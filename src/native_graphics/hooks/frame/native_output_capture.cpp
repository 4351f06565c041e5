/*
 * Decides which output frames are captured and writes them out for diagnosis.
 * CaptureNativeOutputLocked asks OutputCaptureSelected, counts the capture, then writes the output
 * image, the optional scene colour and the post pixel log, in that order. Rendering and readback
 * come from the callbacks in the services struct, and the caller keeps the count of captures taken
 * between frames.
 */
#include "native_graphics/hooks/frame/native_output_capture.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "native_graphics/hooks/frame/native_frame_output.h"
#include "native_graphics/hooks/frame/scene_capture.h"
#include "native_graphics/hooks/frame/scene_log.h"

namespace qel::native {
namespace {

bool IsMilestone(std::uint64_t frame) {
  return std::find(std::begin(kOutputCaptureMilestones), std::end(kOutputCaptureMilestones), frame) !=
         std::end(kOutputCaptureMilestones);
}

std::string CapturePath(const std::string& prefix, const char* kind, std::uint64_t frame) {
  return prefix + "." + kind + "." + std::to_string(frame) + ".bmp";
}

// Does nothing without a target table or a pixel reader, so both services are optional. Targets
// not yet written or larger than 40x22 are passed over; a 40x22 target is sampled at (20, 11).
void LogPostPixels(const NativeOutputCaptureServices& services) {
  if (services.render_targets == nullptr || !services.read_pixel) return;
  for (const auto& [address, entry] : *services.render_targets) {
    const NativeRenderSurface& surface = entry.native;
    const std::uint32_t width = surface.Width();
    const std::uint32_t height = surface.Height();
    if (!surface.written || width > kPostPixelMaxWidth || height > kPostPixelMaxHeight) continue;
    // The texture draws sample: the resolve of a plain surface, the result
    // of a converting one.
    const NativeBackendTexture* texture =
        surface.result.texture ? surface.result.texture.get() : (surface.target ? surface.target->Texture() : nullptr);
    if (texture == nullptr) continue;
    const std::array<float, 4> pixel = services.read_pixel(*texture, surface.result.format, width / 2, height / 2);
    QEL_SCENE_LOG(kFrameOutputName, spdlog::level::info, "Native post pixel: texture={:#x}, {}x{}, center={},{},{},{}",
                  address, width, height, pixel[0], pixel[1], pixel[2], pixel[3]);
  }
}

// A throw skips the steps after it but does not undo those before: if the scene surface has no
// target, the output image is already on disk while the scene colour and the pixel log are
// missing.
void Capture(const NativeOutputCaptureOptions& options, const NativeOutputCaptureServices& services,
             std::uint64_t frame, NativeFullScene& scene) {
  const std::string output_text = CapturePath(options.prefix, "output", frame);
  if (!services.capture_output) throw std::runtime_error("this scene has no output surface to capture");
  WriteNewCaptureFile(std::filesystem::path(output_text), services.capture_output(scene),
                      "native output capture already exists", "native output capture write failed");
  QEL_SCENE_LOG(kFrameOutputName, spdlog::level::info,
                "Native bloom output capture: {}, draws={}, frame_complete=false (UI and scene coverage incomplete)",
                output_text, services.final_bloom_draws ? services.final_bloom_draws() : 0);

  if (options.scene_colour) {
    NativeRenderSurface& surface = scene.render_surface;
    // Checked before the surface is dereferenced; a missing read_target callback counts as a
    // failure only when scene colour was asked for.
    if (!surface.written || !surface.target || !services.read_target) {
      throw std::runtime_error("paired scene-color capture has no valid scene surface");
    }
    const std::string colour_text = CapturePath(options.prefix, "scene-color", frame);
    WriteNewCaptureFile(std::filesystem::path(colour_text),
                        services.read_target(*surface.target, surface.target_format),
                        "paired scene-color capture already exists", "paired scene-color capture write failed");
    QEL_SCENE_LOG(kFrameOutputName, spdlog::level::info,
                  "Native paired scene color capture: {}, output={}, same indexed frame; HDR BMP is diagnostic, not "
                  "display reference",
                  colour_text, output_text);
  }
  LogPostPixels(services);
}

}  // namespace

bool OutputCaptureSelected(const NativeOutputCaptureOptions& options, std::uint32_t captures_taken,
                           std::uint64_t frame) {
  if (options.prefix.empty()) return false;
  // Clamped to 0..128 before the unsigned cast below. A limit of -1 becomes 0 and captures
  // nothing, where a direct cast would turn it into a huge allowance.
  const std::int32_t limit = std::min(std::max(options.limit, 0), kMaxOutputCaptures);
  if (captures_taken >= static_cast<std::uint32_t>(limit)) return false;
  // Zero stands for no interval, negative options included. Both returns below test it before the
  // modulo, which would otherwise divide by zero.
  const std::uint64_t interval = options.interval > 0 ? static_cast<std::uint64_t>(options.interval) : 0;
  // Without a start frame the milestones apply and the interval adds to them: an interval of 500
  // adds frames 500, 1000, 1500 and so on.
  if (options.start_frame <= 0) return IsMilestone(frame) || (interval != 0 && frame % interval == 0);
  const auto start = static_cast<std::uint64_t>(options.start_frame);
  // Start 100 with interval 25 selects 100, 125, 150 and so on; milestones play no part here, and
  // an interval of 0 selects nothing. Testing frame >= start first keeps the unsigned subtraction
  // from wrapping.
  return frame >= start && interval != 0 && (frame - start) % interval == 0;
}

void CaptureNativeOutputLocked(std::uint32_t& captures_taken, const NativeOutputCaptureOptions& options,
                               const NativeOutputCaptureServices& services, std::uint64_t frame,
                               NativeFullScene& scene) {
  if (!OutputCaptureSelected(options, captures_taken, frame)) return;
  // A failed capture still uses up one of the allowed ones.
  ++captures_taken;
  // Failures derived from std::exception end here as a log line, so a failed capture does not
  // break off the output step that called it.
  try {
    Capture(options, services, frame, scene);
  } catch (const std::exception& error) {
    QEL_SCENE_LOG(kFrameOutputName, spdlog::level::err, "Native output capture: {}", error.what());
  }
}

}  // namespace qel::native

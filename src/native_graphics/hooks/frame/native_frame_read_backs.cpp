#include "native_graphics/hooks/frame/native_frame_read_backs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/cvar_define.h"
#include "kuv/logging.h"
#include "diagnostics/diagnostic_paths.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_utility2d_draw.h"
#include "native_graphics/hooks/frame/frame_output_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/hooks/frame/capture_frame_list.h"
#include "native_graphics/hooks/frame/native_demo_corner.h"
#include "native_graphics/hooks/frame/native_full_scene.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/native_scene_backend.h"
#include "native_graphics/presentation/native_backend_readback.h"
#include "native_graphics/resources/native_backend_readback.h"
#include "native_graphics/resources/native_render_surface.h"

KUV_DECLARE_int32(qel_demo_readback_frame);
KUV_DECLARE_string(qel_demo_capture_frames);

namespace qel::native {
namespace {

// Under the bridge mutex.
std::uint64_t g_frames = 0;

std::uint8_t Byte(float value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

std::uint32_t Rgba(const std::optional<NativeDisplayGamma>& gamma, const std::array<float, 4>& colour) {
  std::uint32_t word = 0;
  for (std::uint32_t channel = 0; channel < 4; ++channel) {
    word = word << 8 | ChannelThroughGamma(gamma, channel, Byte(colour[channel]));
  }
  return word;
}

std::array<float, 4> ClearColour(const GuestReader& reader) {
  const std::array<std::uint32_t, 4> words = ReadGuestWords4(reader, kGuestSceneClearColourAddress);
  return {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]), std::bit_cast<float>(words[2]),
          std::bit_cast<float>(words[3])};
}

// The output's corner pixel against the clear colour, as the window shows
// both.
void LogGammaReadBack(Bridge& bridge, NativeRenderBackend& backend, const std::array<float, 4>& clear,
                      NativeRenderSurface& output) {
  const std::array<float, 4> pixel =
      ReadBackendDiagnosticPixel(backend, *output.result.texture, output.result.format, 4, 4);
  kuv::GetLogger("core")->info(
      "Native frame output read back: frame={} backend={} rgba={:08X} expected={:08X} gamma={}", g_frames,
      backend.Name(), Rgba(bridge.captured_gamma, pixel), Rgba(bridge.captured_gamma, clear),
      bridge.captured_gamma ? "captured" : "none");
}

// 0xRRGGBBAA of the pixel at (x, y) of an RGBA8 read-back.
std::uint32_t PixelAt(const std::vector<std::uint8_t>& pixels, const NativeBackendRenderTarget& target,
                      std::uint32_t x, std::uint32_t y) {
  const std::uint64_t at = (std::uint64_t{y} * target.Width() + x) * 4;
  if (pixels.size() < at + 4) throw std::runtime_error("the output's read-back is short");
  return std::uint32_t{pixels[at]} << 24 | std::uint32_t{pixels[at + 1]} << 16 | std::uint32_t{pixels[at + 2]} << 8 |
         pixels[at + 3];
}

// The surface the frame's pixels are in: the converted copy, else (a frame
// the native post drew) the target itself.
const NativeBackendRenderTarget& FrameTarget(const NativeRenderSurface& output) {
  return output.converted_target ? *output.converted_target : *output.target;
}

// Each untextured Utility quad's centre pixel against its first vertex's
// colour, positions in clip space.
void LogUtilityQuadReadBack(const std::vector<NativeUtilityQuadProbe>& quads, const std::vector<std::uint8_t>& pixels,
                            const NativeBackendRenderTarget& target, std::string_view name) {
  for (std::size_t quad = 0; quad < quads.size(); ++quad) {
    const NativeUtilityQuadProbe& probe = quads[quad];
    const double px = std::floor((probe.x + 1.0) / 2.0 * target.Width());
    const double py = std::floor((1.0 - probe.y) / 2.0 * target.Height());
    if (!(px >= 0 && py >= 0 && px < target.Width() && py < target.Height())) continue;
    const auto ux = static_cast<std::uint32_t>(px);
    const auto uy = static_cast<std::uint32_t>(py);
    kuv::GetLogger("core")->info(
        "Native Utility quad read back: frame={} backend={} quad={} x={} y={} rgba={:08X} expected={:08X}", g_frames,
        name, quad, ux, uy, PixelAt(pixels, target, ux, uy), probe.argb << 8 | probe.argb >> 24);
  }
}

// What the demo drew into the scene, as the output holds it: the clear in a
// corner, the centre (where the guest's own draws put its mesh), the corner
// quad's texels and the Utility quads' rectangles.
void LogDrawnReadBack(NativeRenderBackend& backend, const std::vector<NativeUtilityQuadProbe>& quads,
                      const std::array<float, 4>& clear, NativeRenderSurface& output) {
  const NativeBackendRenderTarget& target = FrameTarget(output);
  const std::vector<std::uint8_t> pixels = backend.ReadRenderTarget(target);
  const std::string_view name = backend.Name();
  // The output's alpha is always 1.
  const std::uint32_t expected = Rgba(std::nullopt, clear) | 0xFFu;
  spdlog::logger* core = kuv::GetLogger("core").get();
  core->info("Native demo frame read back: frame={} backend={} rgba={:08X} expected={:08X}", g_frames, name,
             PixelAt(pixels, target, 4, 4), expected);
  core->info("Native demo frame centre read back: frame={} backend={} rgba={:08X}", g_frames, name,
             PixelAt(pixels, target, target.Width() / 2, target.Height() / 2));
  for (std::uint32_t column = 0; column < 2; ++column) {
    const NativeDemoCornerProbe corner = DemoCornerProbeLocked(target.Width(), target.Height(), column);
    core->info("Native demo corner read back: frame={} backend={} texel={} rgba={:08X} expected={:08X}", g_frames,
               name, column, PixelAt(pixels, target, corner.x, corner.y), corner.rgba);
  }
  LogUtilityQuadReadBack(quads, pixels, target, name);
}

// Parsed when the option's text changes, so each item that names no frame
// is reported once, not every frame. Under the bridge locks.
const std::set<std::uint64_t>& CaptureFrames() {
  static std::string parsed_text;
  static CaptureFrameList parsed;
  const std::string text = FLAGS_qel_demo_capture_frames_storage_().Get();
  if (text != parsed_text) {
    parsed_text = text;
    parsed = ParseCaptureFrameList(text);
    for (const std::string& line : parsed.refusals) kuv::GetLogger("core")->warn("{}", line);
  }
  return parsed.frames;
}

// The output as a BMP beside the log, written under a temporary name, then
// moved.
void CaptureOutput(NativeRenderBackend& backend, NativeRenderSurface& output) {
  const NativeBackendRenderTarget& target = FrameTarget(output);
  const std::vector<std::uint8_t> bmp = ReadBackRenderTargetPixels(backend, target, kNativeFormatRgba8Unorm);
  const std::filesystem::path folder = qel::diag::CurrentLogFile().parent_path();
  const std::filesystem::path path = folder / ("demo-frame-" + std::to_string(g_frames) + ".bmp");
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    if (!file) throw std::runtime_error("the demo frame capture could not be written: " + temporary.string());
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) throw std::runtime_error("the demo frame capture could not be moved into place: " + error.message());
  spdlog::logger* core = kuv::GetLogger("core").get();
  core->info("Native demo frame capture: frame={} bytes={} file={}", g_frames, bmp.size(), path.string());
  // Where the guest's placement put the quad's first texel, to find it in the capture.
  const NativeDemoCornerProbe corner = DemoCornerProbeLocked(target.Width(), target.Height(), 0);
  core->info("Native demo corner at capture: frame={} x={} y={} rgba={:08X}", g_frames, corner.x, corner.y,
             corner.rgba);
}

// Read-backs and captures of the frame just posted; they run outside a
// frame, so the open one is submitted first.
void ReadBackOutput(Bridge& bridge, const GuestReader& reader, const std::vector<NativeUtilityQuadProbe>& quads,
                   NativeRenderSurface& output) {
  const bool read_back = g_frames == static_cast<std::uint64_t>(std::max(FLAGS_qel_demo_readback_frame_storage_(), 0));
  const bool capture = CaptureFrames().count(g_frames) != 0;
  if ((!read_back && !capture) || !output.written || (!output.converted_target && !output.target)) return;
  SubmitSceneFrameLocked(bridge);
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
  if (read_back) {
    const std::array<float, 4> clear = ClearColour(reader);
    LogGammaReadBack(bridge, backend, clear, output);
    LogDrawnReadBack(backend, quads, clear, output);
  }
  if (capture) CaptureOutput(backend, output);
}

}  // namespace

void ReadBackNativeFrameLocked(Bridge& bridge, const GuestReader& reader, std::uint32_t owner) {
  // Taken every frame, so a read-back sees only its own frame's quads.
  const std::vector<NativeUtilityQuadProbe> quads = TakeUtilityOutputQuadsLocked();
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  const auto found = scenes.scenes.find(owner);
  if (owner == 0 || scenes.pending_output_owner != owner || found == scenes.scenes.end()) return;
  ++g_frames;
  if (!found->second.output_surface) return;
  NativeRenderSurface& output = *found->second.output_surface;
  try {
    ReadBackOutput(bridge, reader, quads, output);
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native demo frame read-back: {} (frame {})", error.what(), g_frames);
  }
}

void InstallNativeFrameReadBacks() { SetFrameOutputReadBacks(&ReadBackNativeFrameLocked); }

std::uint8_t ChannelThroughGamma(const std::optional<NativeDisplayGamma>& gamma, std::uint32_t channel,
                                     std::uint8_t value) {
  if (!gamma || channel > 2) return value;
  if (gamma->mode == 0) {
    // Ten-bit entries, one per 8-bit input.
    return static_cast<std::uint8_t>(std::lround(std::min(gamma->Lookup(channel, value), 1023u) * 255.0 / 1023.0));
  }
  const auto input = static_cast<std::uint32_t>(std::lround(value * 1023.0 / 255.0));
  return static_cast<std::uint8_t>(std::lround(std::min(gamma->Lookup(channel, input), 65535u) * 255.0 / 65535.0));
}

}  // namespace qel::native

/*
 * Writes the colour of a scene to a new file and logs draw counts, depth figures and visibility
 * results beside it. CaptureSceneLocked finds the scene by owner, takes its pixels from
 * ReadSceneColour, stores them with WriteNewCaptureFile and then logs; an exception on that path
 * ends as one error line. CaptureSceneOutputLocked reads the output surface instead and lets its
 * exceptions reach the caller. Both readers ask the D3D11 capture service first and fall back to a
 * read-back, before which the frame is submitted if that service is set.
 */
#include "native_graphics/hooks/frame/scene_capture.h"

#include <map>
#include <stdexcept>
#include <tuple>

#include "native_graphics/hooks/frame/scene_log.h"
#include "native_graphics/hooks/frame/write_whole_handle.h"
#include "native_graphics/resources/native_backend_readback.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qel::native {
namespace {

// Sums for one combination of shaders and states. Queries without a result never get here, so
// `draws` can be lower than the number of queries.
struct VisibilityTotals {
  std::uint64_t draws = 0;
  std::uint64_t zero_sample_draws = 0;
  std::uint64_t passed_samples = 0;
};

// The capture service may decline by returning no bytes; the resolved texture is then used, but
// only while the result is marked valid.
std::vector<std::uint8_t> ReadSceneColour(const NativeSceneServices& services, NativeFullScene& scene) {
  NativeRenderSurface& surface = scene.render_surface;
  if (services.capture_d3d11_surface) {
    if (std::optional<std::vector<std::uint8_t>> bytes = services.capture_d3d11_surface(surface)) return *bytes;
  }
  if (surface.result.texture && surface.result.valid) {
    // Has to come before the read-back, which would otherwise miss work that was recorded but not
    // yet submitted.
    if (services.submit_frame) services.submit_frame();
    return ReadBackTexturePixels(services.backend(), *surface.result.texture, surface.target_format);
  }
  throw std::runtime_error("this scene has neither a D3D11 surface nor a resolved texture to capture");
}

void LogVisibility(const NativeFullSceneState& state, const NativeSceneServices& services) {
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
  // An ordered map, so the lines come out sorted by vertex shader, pixel shader, raster and depth
  // state, and two captures can be compared line by line.
  std::map<Key, VisibilityTotals> totals;
  std::uint64_t unavailable = 0;
  for (const NativeVisibilityEntry& entry : state.visibility_queries) {
    // An entry without a query and a query without a result both count as unavailable, not as zero
    // samples.
    const std::optional<std::uint64_t> samples = entry.query ? entry.query->TryRead() : std::nullopt;
    if (!samples) {
      ++unavailable;
      continue;
    }
    // The first use of a key creates zeroed sums. Three draws under one key with 0, 50 and 7
    // samples give draws=3, zero_sample_draws=1, passed_samples=57.
    VisibilityTotals& key =
        totals[Key{entry.vertex_shader, entry.pixel_shader, entry.raster_state, entry.depth_state}];
    ++key.draws;
    if (*samples == 0) ++key.zero_sample_draws;
    key.passed_samples += *samples;
  }
  for (const auto& [key, total] : totals) {
    QEL_SCENE_LOG(kSceneCaptureName, spdlog::level::info,
             "Native visibility: VS={:#x}, PS={:#x}, raster={:#x}, depth={:#x}, draws={}, zero_sample_draws={}, "
             "passed_samples={}",
             std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), total.draws,
             total.zero_sample_draws, total.passed_samples);
  }
  const auto [indexed_total, outside_scene] =
      services.indexed_draw_totals ? services.indexed_draw_totals() : std::pair<std::uint64_t, std::uint64_t>{0, 0};
  QEL_SCENE_LOG(kSceneCaptureName, spdlog::level::info,
           "Native visibility coverage: queries={}, unavailable={}, total_indexed={}, outside_scene={}",
           state.visibility_queries.size(), unavailable, indexed_total, outside_scene);
}

}  // namespace

void WriteNewCaptureFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         const char* exists_text, const char* failed_text) {
#if defined(_WIN32)
  // CREATE_NEW makes the existence test and the creation one step. Share mode 0 keeps others from
  // opening the file until it is closed.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Read straight after the failed call, before another API call can replace the error code.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      throw std::runtime_error(exists_text);
    }
    throw std::runtime_error(failed_text);
  }
  bool ok = WriteWholeHandle(file, bytes.data(), bytes.size());
  // The close stands left of the &&, so it runs after a failed write too, and a failed close also
  // counts as a failure.
  ok = CloseHandle(file) != 0 && ok;
#else
  // O_CREAT with O_EXCL fails with EEXIST when the path is taken. O_CLOEXEC keeps the descriptor
  // out of programs started meanwhile.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (file < 0) {
    if (errno == EEXIST) throw std::runtime_error(exists_text);
    throw std::runtime_error(failed_text);
  }
  std::size_t written = 0;
  bool ok = true;
  // write may take fewer bytes than offered: of 10 bytes it may take 6, and the next round offers
  // the last 4. An interrupted call is repeated; any other error, or no progress, ends the loop.
  while (ok && written < bytes.size()) {
    const ssize_t chunk = ::write(file, bytes.data() + written, bytes.size() - written);
    if (chunk < 0 && errno == EINTR) continue;
    ok = chunk > 0;
    if (ok) written += static_cast<std::size_t>(chunk);
  }
  ok = ::close(file) == 0 && ok;
#endif
  if (!ok) throw std::runtime_error(failed_text);
}

void CaptureSceneLocked(NativeFullSceneState& state, const NativeSceneServices& services, const std::string& prefix,
                        std::uint32_t owner) {
  // An empty prefix turns captures off.
  if (prefix.empty() || state.captures_taken >= kMaxSceneCaptures) return;
  const std::uint64_t indexed = services.indexed_draw_count ? services.indexed_draw_count() : 0;
  // With a baseline of 40, a count of 40 means nothing was drawn natively and the scene is passed
  // over, unless a view has begun; 41 is enough by itself.
  if (indexed <= state.indexed_draw_baseline && !state.view_begun) return;
  const auto found = state.scenes.find(owner);
  if (found == state.scenes.end()) return;
  // Counted up before use, so file numbers start at 1. The returns above leave the number free for
  // a later scene.
  const std::uint32_t number = ++state.captures_taken;
  NativeFullScene& scene = found->second;
  try {
    const std::string path_text = prefix + "." + std::to_string(number) + ".bmp";
    const std::filesystem::path path(path_text);
    WriteNewCaptureFile(path, ReadSceneColour(services, scene));
    QEL_SCENE_LOG(kSceneCaptureName, spdlog::level::info,
             "Native partial scene capture: {}, indexed_draws={}, initialized={}, frame_complete={}, linear RGB "
             "clamped; not final tone mapping",
             path_text, indexed - state.indexed_draw_baseline, scene.render_surface.written, scene.frame_complete);
    std::optional<NativeDepthStats> depth;
    // Asked for single-sample scenes only; the other branch also covers a missing service and one
    // that returned nothing.
    if (scene.samples == 1 && services.depth_diagnostic) depth = services.depth_diagnostic(scene.depth_target);
    if (depth) {
      QEL_SCENE_LOG(kSceneCaptureName, spdlog::level::info,
                    "Native scene depth diagnostic: changed_pixels={}, top/middle/bottom={}/{}/{}, min={}, max={}, "
                    "nonfinite={}",
                    depth->changed, depth->top, depth->middle, depth->bottom, depth->min, depth->max,
                    depth->nonfinite);
    } else {
      QEL_SCENE_LOG(kSceneCaptureName, spdlog::level::info,
               "Native scene depth diagnostic unavailable for {} samples; no depth-coverage claim", scene.samples);
    }
    // Last inside the try, so a capture that failed logs no visibility lines.
    LogVisibility(state, services);
  } catch (const std::exception& error) {
    QEL_SCENE_LOG(kSceneCaptureName, spdlog::level::err, "Native scene capture: {}", error.what());
  }
}

std::vector<std::uint8_t> CaptureSceneOutputLocked(const NativeSceneServices& services, NativeFullScene& scene) {
  if (scene.output_surface && services.capture_d3d11_surface) {
    if (std::optional<std::vector<std::uint8_t>> bytes = services.capture_d3d11_surface(*scene.output_surface)) {
      return *bytes;
    }
  }
  // Also reached when the D3D11 service declined a surface; from here on a render target is
  // required.
  if (!scene.output_surface || !scene.output_surface->target) {
    throw std::runtime_error("this scene has no output surface to capture");
  }
  if (services.submit_frame) services.submit_frame();
  return ReadBackRenderTargetPixels(services.backend(), *scene.output_surface->target,
                                    scene.output_surface->target_format);
}

}  // namespace qel::native

/*
 * Logs diagnostics for an indexed draw that has just been recorded, and changes nothing in the
 * draw itself. RunIndexedDrawProbes first offers each draw to the state sampler, then passes
 * submitted draws on to the colour probe, which reads the scene surface and latches off at the
 * first invalid colour or at its draw limit. Both probes keep their counters in g_state, a plain
 * struct guarded by the bridge locks; only the surface source is atomic. Each probe has its own
 * handler, so a failure in one is logged and the steps after it still run.
 */
#include "native_graphics/hooks/draw/native_indexed_probes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/hooks/draw/native_indexed_draw.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"

namespace qel::native {
namespace {

// The log text below spells out 256 as well, so the two must change together.
constexpr std::uint32_t kSamplesPerCandidate = 256;
// Used when neither a start frame nor a positive interval is given.
constexpr std::uint64_t kMilestones[] = {1, 2, 3, 30, 60, 120, 600, 1800};

std::atomic<NativeColourProbeSource> g_source{nullptr};

// Under the bridge locks.
struct ProbeState {
  // Zero means nothing sampled yet: candidates are counted from 1.
  std::uint64_t sampled_candidate = 0;
  std::uint32_t samples = 0;
  // Counts over the whole run, not per frame, so the draw limit is a total.
  std::uint32_t scans = 0;
  // A latch: once set, Armed refuses each later draw until the test reset.
  bool stopped = false;
};
ProbeState g_state;

// The frame being drawn is not counted yet, hence the added one: with 4 frames output, current
// draws belong to candidate 5.
std::uint64_t NextOutputCandidate(const NativeFullSceneState& scenes) { return scenes.indexed_output_frames + 1; }

void SampleCaptureState(const NativeFullSceneState& scenes, const NativeIndexedCall& call) {
  if (!FLAGS_qel_native_capture_indexed_state_storage_() || FLAGS_qel_native_scene_capture_storage_().Get().empty()) {
    return;
  }
  const std::uint64_t candidate = NextOutputCandidate(scenes);
  // The sample budget is per candidate, so a new candidate starts again from zero.
  if (candidate == g_state.sampled_candidate) {
    if (g_state.samples >= kSamplesPerCandidate) return;
  } else {
    g_state.sampled_candidate = candidate;
    g_state.samples = 0;
  }
  // The clamp makes a negative option 0, which turns sampling off, and keeps the unsigned cast
  // below from producing a huge limit.
  const std::int32_t limit = std::clamp(FLAGS_qel_native_output_capture_limit_storage_(), 0, 128);
  if (scenes.output_captures_taken >= static_cast<std::uint32_t>(limit)) return;
  if (!IndexedCaptureCandidateSelected(candidate, FLAGS_qel_native_output_capture_start_frame_storage_(),
                                       FLAGS_qel_native_output_capture_interval_storage_())) {
    return;
  }
  // Counted after all the filters, so only draws that are logged use up the budget.
  ++g_state.samples;
  const auto& key = call.render_state;
  const auto& viewport = call.input.viewport.viewport;
  const auto log = kuv::GetLogger("core");
  log->info(
      "Native indexed capture state: next_output_candidate={}, sample={}/256, scene={:#x}, draw={}, VS={:#x}, "
      "PS={:#x}, VB={:#x}, IB={:#x}, declaration={:#x}, first={}, count={}, base={}, blend={:#x}, depth={:#x}, "
      "raster={:#x}, alpha={:#x}, mask={}, scissor={}, depth_range={}..{}, reversed={}; state before draw, not "
      "proof of output",
      candidate, g_state.samples, call.scene_owner, call.request, call.vertex_shader, call.pixel_shader,
      call.input.vertex_buffer, call.input.index_buffer, call.input.declaration, call.args.first, call.args.count,
      call.args.base, key[0], key[1], key[2], key[3], key[4], key[5], viewport.min_depth, viewport.max_depth,
      call.input.reversed);
  // Stays 0x0 in the log when the scene has no record.
  std::uint32_t width = 0, height = 0;
  if (const auto found = scenes.scenes.find(call.scene_owner); found != scenes.scenes.end()) {
    width = found->second.render_surface.Width();
    height = found->second.render_surface.Height();
  }
  log->info("Native indexed capture viewport: draw={}, xy={},{} extent={}x{}, scene_extent={}x{}", call.request,
            viewport.x, viewport.y, viewport.width, viewport.height, width, height);
}

bool Armed(const NativeFullSceneState& scenes) {
  if (FLAGS_qel_native_probe_x_storage_() < 0 || FLAGS_qel_native_probe_y_storage_() < 0 || g_state.stopped) {
    return false;
  }
  // Zero or less arms the probe at once; 5 holds it back until four output frames have been
  // counted.
  const std::int32_t frame = FLAGS_qel_native_probe_frame_storage_();
  return frame <= 0 || NextOutputCandidate(scenes) >= static_cast<std::uint64_t>(frame);
}

// Looks at red, green and blue only, never alpha. The finite test runs first, so minus infinity is
// reported as nonfinite; with `negative`, -1.0 counts as invalid while -0.5 passes.
const char* InvalidKind(const std::array<float, 4>& rgba, bool negative) {
  for (int c = 0; c < 3; ++c) {
    if (!std::isfinite(rgba[c])) return "nonfinite";
  }
  if (negative) {
    for (int c = 0; c < 3; ++c) {
      if (rgba[c] <= -1.0f) return "negative";
    }
  }
  return nullptr;
}

void DumpInvalidDraw(Bridge& bridge, const NativeIndexedCall& call) {
  // The throw ends in ProbeColour's inner handler, after the frame and origin lines are already
  // logged.
  if (call.seam) {
    throw std::runtime_error(
        "clip positions cannot be replayed for a draw recorded through the backend; run with "
        "--qel_native_seam_draws=false to diagnose this");
  }
  if (auto* dump = IndexedDrawStages().invalid_colour_dump) dump(bridge, call);
}

void ProbeColour(Bridge& bridge, const NativeFullSceneState& scenes, const NativeIndexedCall& call) {
  if (!Armed(scenes)) return;
  const std::int32_t width = FLAGS_qel_native_probe_width_storage_();
  const std::int32_t height = FLAGS_qel_native_probe_height_storage_();
  // Throwing here or for a missing surface leaves `scans` untouched and the probe armed, so the
  // next submitted draw tries again.
  if (width < 1 || height < 1) throw std::runtime_error("invalid diagnostic region size");
  const NativeColourProbeSource source = g_source.load(std::memory_order_acquire);
  std::unique_ptr<NativeColourProbeSurface> surface = source ? source(bridge, call.scene_owner) : nullptr;
  if (!surface) {
    throw std::runtime_error(
        "the colour probe reads the surface through D3D11, which a scene on another backend has not got");
  }
  const bool negative = FLAGS_qel_native_probe_negative_storage_();
  auto x = static_cast<std::uint32_t>(FLAGS_qel_native_probe_x_storage_());
  auto y = static_cast<std::uint32_t>(FLAGS_qel_native_probe_y_storage_());
  // Zeros count as valid, so a region in which FindInvalid finds nothing goes on as a clean scan.
  std::array<float, 4> rgba{};
  // A single pixel is read directly and judged by InvalidKind below; a larger region is searched
  // first, and then x and y move to the pixel found.
  if (width == 1 && height == 1) {
    rgba = surface->ReadPixel(x, y);
  } else if (const auto found = surface->FindInvalid(x, y, static_cast<std::uint32_t>(width),
                                                     static_cast<std::uint32_t>(height), negative)) {
    x = found->first;
    y = found->second;
    rgba = surface->ReadPixel(x, y);
  }
  ++g_state.scans;
  const auto log = kuv::GetLogger("core");
  const std::uint64_t candidate = NextOutputCandidate(scenes);
  if (const char* kind = InvalidKind(rgba, negative)) {
    // Set before the report, so a dump that throws cannot make the probe fire again on the next
    // draw.
    g_state.stopped = true;
    log->info("Native invalid RGB frame: next_output_candidate={}, kind={}, scans={} (scans==1 means the value "
              "predates this draw)",
              candidate, kind, g_state.scans);
    log->info("Native invalid RGB origin: pixel={},{} draw={} VS={:#x} {} source={:#x} PS={:#x} {} source={:#x} "
              "rgba={},{},{},{}",
              x, y, IndexedDrawCounters().submitted, call.vertex_shader, call.vertex_name, call.vertex_source,
              call.pixel_shader, call.pixel_name, call.pixel_source, rgba[0],
              rgba[1], rgba[2], rgba[3]);
    try {
      DumpInvalidDraw(bridge, call);
    } catch (const std::exception& error) {
      log->error("Native invalid RGB probe: {}", error.what());
    }
    return;
  }
  // At least one scan is made even for an option of zero or less. With a limit of 3, the third
  // scan without an invalid colour ends the probe.
  const std::int32_t limit = std::clamp(FLAGS_qel_native_probe_draw_limit_storage_(), 1, 65536);
  if (g_state.scans >= static_cast<std::uint32_t>(limit)) {
    g_state.stopped = true;
    log->info("Native invalid RGB probe exhausted: draws={}, next_output_candidate={}", g_state.scans, candidate);
  }
}

}  // namespace

// The release store pairs with the acquire load in ProbeColour.
void SetIndexedColourProbeSource(NativeColourProbeSource source) { g_source.store(source, std::memory_order_release); }

// With no start frame, interval 30 selects 30, 60, 90 and so on, and interval 0 falls back to the
// milestones. With start 100 and interval 50 it selects 100, 150, 200; a start frame without a
// positive interval selects nothing.
bool IndexedCaptureCandidateSelected(std::uint64_t candidate, std::int32_t start_frame, std::int32_t interval) {
  if (start_frame <= 0) {
    if (interval > 0) return candidate % static_cast<std::uint64_t>(interval) == 0;
    return std::find(std::begin(kMilestones), std::end(kMilestones), candidate) != std::end(kMilestones);
  }
  // The order of the tests matters: the first keeps the unsigned subtraction from wrapping, the
  // second keeps the modulo from dividing by zero.
  return candidate >= static_cast<std::uint64_t>(start_frame) && interval > 0 &&
         (candidate - static_cast<std::uint64_t>(start_frame)) % static_cast<std::uint64_t>(interval) == 0;
}

void RunIndexedDrawProbes(Bridge& bridge, NativeIndexedCall& call) {
  NativeFullSceneState& scenes = FullSceneStateLocked(bridge);
  try {
    SampleCaptureState(scenes, call);
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native indexed capture state: {}", error.what());
  }
  // State is sampled even for a draw that was not submitted, but such a draw added nothing to the
  // scene, so its frame_complete stays as it is.
  if (!call.submitted) return;
  try {
    ProbeColour(bridge, scenes, call);
  } catch (const std::exception& error) {
    kuv::GetLogger("core")->error("Native invalid RGB probe: {}", error.what());
  }
  // The scene drew since its begin, whatever the probes did.
  if (const auto found = scenes.scenes.find(call.scene_owner); found != scenes.scenes.end()) {
    found->second.frame_complete = false;
  }
}

void ResetIndexedDrawProbesForTest() { g_state = ProbeState{}; }

}  // namespace qel::native

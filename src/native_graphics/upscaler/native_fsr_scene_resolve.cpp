/*
 * Takes a frame through FSR in two steps. Arm picks the mode and sizes, prepares the upscaler and
 * fixes the jitter before the scene is drawn; Resolve later copies the scene surface, runs
 * Dispatch if the frame is armed for that owner, and registers the texture that later draws will
 * sample. An armed frame is used up by one Resolve or counted as dropped by Disarm or the next
 * Arm. A failed dispatch falls back to the plain surface, and if the frame was upscaled it also
 * holds rendering at display size until the mode changes.
 */
#include "native_graphics/upscaler/native_fsr_scene_resolve.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/presentation/native_fidelityfx.h"

namespace qel::native {
namespace {

spdlog::logger& Core() { return *kuv::GetLogger("core"); }

// Below the limit, then at powers of two.
bool Cadence(std::uint64_t count, std::uint64_t below) { return count < below || std::has_single_bit(count); }

// Starts with a reset request, so a frame whose motion state nobody fills in restarts the history
// instead of blending with old frames.
NativeFsrMotionState InitialMotionState() {
  NativeFsrMotionState state;
  state.reset_request = true;
  return state;
}

std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// NativeAa is left out on purpose: it runs FSR with render and display size equal.
bool Downscaling(NativeFsrMode mode) {
  return mode == NativeFsrMode::Quality || mode == NativeFsrMode::Balanced || mode == NativeFsrMode::Performance ||
         mode == NativeFsrMode::UltraPerformance;
}

}  // namespace

// The upscaler is held by reference and must outlive this object. An empty clock is replaced by
// the steady clock.
NativeFsrSceneResolve::NativeFsrSceneResolve(NativeFsrUpscaling& upscaler, Clock clock)
    : upscaler_(upscaler), clock_(clock ? std::move(clock) : Clock(&SteadyNow)), motion_(InitialMotionState()) {}

// Unknown text counts as Off and is warned about once per object, since Arm parses the text anew
// for each frame.
NativeFsrMode NativeFsrSceneResolve::RequestedMode(const std::string& text) {
  if (const std::optional<NativeFsrMode> mode = ParseNativeFsrMode(text)) return *mode;
  if (!std::exchange(warned_bad_mode_, true)) {
    Core().warn(
        "qel_native_fsr={} is not a mode (off, native_aa, quality, balanced, performance, ultra_performance); FSR "
        "stays off",
        text);
  }
  return NativeFsrMode::Off;
}

void NativeFsrSceneResolve::PublishStatus(std::string status) {
  status_ = std::move(status);
  SetNativeFsrStatus(status_);
}

// Messages are taken from the queue even when they are not printed. The cap of 32 lines counts
// over the object's lifetime and applies to the limited calls only, so messages around a failure
// still get through.
void NativeFsrSceneResolve::LogMessages(bool limited) {
  for (const std::string& message : TakeNativeFsrMessages()) {
    if (limited && ++fidelityfx_lines_ > 32) continue;
    Core().warn("FidelityFX: {}", message);
  }
}

// True means the scene is to be drawn at the armed render size with the stored jitter; false means
// FSR takes no part in this frame.
bool NativeFsrSceneResolve::Arm(NativeRenderBackend* scene_backend, const NativeFsrFrameOptions& options,
                                std::uint32_t owner, const NativeFsrSceneTarget& target, std::int64_t frame_value) {
  // Still armed here means that no resolve used the previous frame.
  if (armed_) {
    ++counters_.dropped;
    armed_ = false;
  }
  // Cleared ahead of the early returns so that nothing from the previous frame carries over. The
  // renderer fills both in after Arm, and values set before it are lost.
  reactive_ = false;
  motion_ = InitialMotionState();

  const NativeFsrMode previous = mode_;
  const NativeFsrMode mode = RequestedMode(options.mode_text);
  if (mode == NativeFsrMode::Off) {
    if (previous != NativeFsrMode::Off) {
      Core().info("FSR off (dispatched={} dropped={} failures={})", counters_.dispatched, counters_.dropped,
                  counters_.failures);
      active_ = false;
    }
    mode_ = NativeFsrMode::Off;
    return false;
  }
  if (const char* blocking =
          NativeFsrBlockingAlternate(options.ab_alternate, options.reuse_off_alternate, options.shadow_render)) {
    if (!std::exchange(warned_alternate_, true)) {
      Core().warn("FSR disabled: {} is set (validation runs compare unjittered frames)", blocking);
    }
    return false;
  }
  // FSR reads the scene depth as a texture, so a multisampled scene or a depth target without a
  // texture cannot be used.
  if (target.sample_count != 1 || !target.depth || !target.depth->Texture()) {
    if (!std::exchange(warned_restart_, true)) {
      Core().warn(
          "FSR needs a restart: the scene has {} sample(s) and {} depth; qel_native_fsr on at startup makes them 1x "
          "and sampled",
          target.sample_count, target.depth && target.depth->Texture() ? "sampled" : "unsampled");
    }
    return false;
  }
  if (!scene_backend) return false;
  // A changed mode lifts the lock set by a failed dispatch. Going to off and back counts, because
  // off is stored in mode_ too.
  if (disabled_after_failure_ && mode != previous) disabled_after_failure_ = false;

  const std::uint32_t display_width = target.width;
  const std::uint32_t display_height = target.height;
  std::uint32_t render_width = display_width;
  std::uint32_t render_height = display_height;
  // After a failure the render size stays at the display size, so FSR goes on without upscaling. A
  // display axis of 0 also leaves both sizes as they are.
  if (Downscaling(mode) && !disabled_after_failure_) {
    const auto [width, height] = NativeFsrRenderSize(mode, display_width, display_height);
    if (width != 0 && height != 0) {
      render_width = width;
      render_height = height;
    }
  }
  std::string error;
  if (!upscaler_.Prepare(*scene_backend, render_width, render_height, display_width, display_height, target.format,
                         &error)) {
    ++unavailable_lines_;
    if (Cadence(unavailable_lines_, 5)) {
      Core().warn("FSR unavailable: {}; the scene is drawn at the output size {}x{} without FSR (count={})", error,
                  display_width, display_height, unavailable_lines_);
    }
    LogMessages(false);
    // Preparing is tried again with each Arm, so the status is published only when its text
    // changes.
    if (status_ != error) PublishStatus(error);
    return false;
  }
  // Success clears an earlier error, but the notice about a failed dispatch stays up for as long
  // as upscaling is disabled.
  if (!status_.empty() && !disabled_after_failure_) PublishStatus({});
  if (upscaler_.Fresh()) {
    const std::string provider = upscaler_.ProviderName();
    Core().info(
        "FSR context: mode={} render={}x{} display={}x{} (ratio {:.2f}) provider={} "
        "flags=HDR|DEPTH_INVERTED|AUTO_EXPOSURE jitter_phases={} ({}) mip_bias={:.3f} gpu_memory={:.1f}MB "
        "contexts={} retired={}",
        NativeFsrModeName(mode), render_width, render_height, display_width, display_height,
        static_cast<double>(display_width) / static_cast<double>(render_width), provider.empty() ? "?" : provider,
        upscaler_.JitterPhaseCount(), upscaler_.PhasesFromProvider() ? "ffx" : "local",
        NativeFsrMipBiasFixed(render_width, display_width) / 32.0,
        static_cast<double>(upscaler_.GpuMemory()) / 1048576.0, upscaler_.ContextsCreated(),
        upscaler_.RetiredCount());
  }
  // At least 1, because the count is used as a divisor below.
  const std::int32_t phases = std::max(1, upscaler_.JitterPhaseCount());
  // The stored phase can lie beyond the end after the count shrinks: 20, left from 32 phases,
  // becomes 2 with 18.
  const std::int32_t phase = ((jitter_phase_ % phases) + phases) % phases;
  jitter_ = NativeFsrJitterOffsets(upscaler_.JitterOffset(phase), render_width, render_height);
  // The phase moves on when the frame is armed, not when it is dispatched, so a dropped frame uses
  // up its jitter. From here on jitter_phase_ names the next frame's phase.
  jitter_phase_ = (phase + 1) % phases;

  // Stored after the last early return, so a refused frame leaves the armed sizes and owner alone.
  // Dispatch checks the upscaler against this render size.
  mode_ = mode;
  armed_render_width_ = render_width;
  armed_render_height_ = render_height;
  armed_display_width_ = display_width;
  armed_display_height_ = display_height;
  owner_ = owner;
  frame_value_ = frame_value;
  armed_ = true;
  active_ = true;
  ++counters_.armed;
  return true;
}

// Does nothing once Resolve has used the frame, so it can be called after every frame. The log
// shows drops 1 to 4, then 8, 16 and so on.
void NativeFsrSceneResolve::Disarm() {
  if (!armed_) return;
  armed_ = false;
  ++counters_.dropped;
  if (counters_.dropped <= 4 || std::has_single_bit(counters_.dropped)) {
    Core().info(
        "FSR frame not dispatched: nothing resolved the scene to owner+104 (direct frame or post failure; "
        "dropped={})",
        counters_.dropped);
  }
}

void NativeFsrSceneResolve::Resolve(NativeSceneResolveSources& sources, NativeRenderBackend* scene_backend,
                                    NativeBackendRecorder* scene_recorder, const NativeFsrFrameOptions& options,
                                    std::uint32_t owner, std::uint8_t ab_side) {
  NativeSceneSurface* surface = sources.Surface(owner);
  if (!surface) throw std::out_of_range("invalid unordered_map<K, T> key");
  // Added in 64 bits so that a wrap shows: owner 0xFFFFFFA0 + 104 gives 0x100000008 and throws
  // instead of reading a low address.
  const std::uint64_t pointer = static_cast<std::uint64_t>(owner) + 104;
  if (pointer > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  const std::uint32_t destination = sources.ReadGuestWord(static_cast<std::uint32_t>(pointer));
  const std::optional<NativeGuestTextureFacts> facts =
      destination != 0 ? sources.GuestTexture(destination) : std::nullopt;
  // The destination must match the surface's full size, not the render size. Address 0 skips the
  // lookup and ends here as well.
  if (!facts || facts->format_word != kNativeGuestHdrTextureFormat || facts->width != surface->width ||
      facts->height != surface->height) {
    throw std::runtime_error("scene resolve destination is not the expected full-frame HDR texture");
  }
  if (!scene_recorder) throw std::runtime_error("scene resolve without a scene recorder");
  sources.UnbindD3D11ShaderResources();
  sources.RecordSurfaceResolve(*surface, *scene_recorder);
  // Called after the resolve and again after the upscaler's dispatch, since both record into the
  // scene's recorder and later draws must bind their state anew.
  sources.ForgetRecorderState();

  bool dispatch = false;
  if (armed_ && owner_ == owner) {
    // Cleared before the attempt, so a frame is dispatched at most once even if it fails; a second
    // resolve of this owner takes the plain path. A resolve of another owner leaves the frame
    // armed.
    armed_ = false;
    dispatch = surface->initialized && surface->texture && scene_backend;
  }
  bool upscaled = false;
  if (dispatch) {
    try {
      Dispatch(*surface, *scene_backend, *scene_recorder, sources, options, destination, ab_side);
      upscaled = true;
    } catch (const std::exception& failure) {
      // FSR counts as inactive until the next successful Arm, and the frame still gets its texture
      // from the fallback below.
      active_ = false;
      ++counters_.failures;
      if (Cadence(counters_.failures, 9)) {
        Core().error("FSR dispatch failed, the plain resolve is used: {} (failures={})", failure.what(),
                     counters_.failures);
      }
      // Only a failure at differing sizes sets the lock. At equal sizes there is nothing to step
      // back to, and the next frame simply tries again.
      const bool downscaled = armed_render_width_ != 0 && armed_render_height_ != 0 && armed_display_width_ != 0 &&
                              armed_display_height_ != 0 &&
                              (armed_render_width_ != armed_display_width_ ||
                               armed_render_height_ != armed_display_height_);
      if (downscaled && !disabled_after_failure_) {
        disabled_after_failure_ = true;
        Core().error(
            "FSR upscaling ({}) disabled after a failed dispatch: the scene is drawn at the output size {}x{} until "
            "the mode changes",
            NativeFsrModeName(mode_), armed_display_width_, armed_display_height_);
        PublishStatus(std::string("upscaling failed (") + failure.what() + "), drawn at full resolution");
      }
      LogMessages(false);
    }
  }
  // Exactly one registration happens per resolve: Dispatch makes it as its last step, so an
  // exception there leaves it to this line.
  if (!upscaled) sources.RegisterNativeTexture(destination, nullptr, surface->texture);

  ++counters_.resolves;
  if (counters_.resolves <= 5 || counters_.resolves % 1000 == 0) {
    Core().info("Native HDR scene resolve: count={}, texture={:#x}, initialized={}, frame_complete={}",
                counters_.resolves, destination, surface->initialized, surface->frame_complete);
  }
}

void NativeFsrSceneResolve::Dispatch(NativeSceneSurface& surface, NativeRenderBackend& backend,
                                     NativeBackendRecorder& recorder, NativeSceneResolveSources& sources,
                                     const NativeFsrFrameOptions& options, std::uint32_t destination,
                                     std::uint8_t ab_side) {
  // The surface or the upscaler may have been rebuilt between Arm and Resolve. The throw lands in
  // Resolve's catch and so counts as a failed dispatch.
  if (upscaler_.RenderWidth() != armed_render_width_ || upscaler_.RenderHeight() != armed_render_height_ ||
      upscaler_.DisplayWidth() != surface.width || upscaler_.DisplayHeight() != surface.height) {
    throw std::runtime_error("the scene or the upscaler changed size since the frame was armed");
  }
  const NativeFsrViewInputs view = NativeFsrCameraInputs(motion_, default_camera_);
  NativeFsrHistoryKey key;
  // Built on the caller's frame value, so a frame that never reached this point leaves a gap: 12
  // after 10 resets the history.
  key.sequence = static_cast<std::uint64_t>(frame_value_);
  key.render_width = armed_render_width_;
  key.render_height = armed_render_height_;
  key.format = surface.format;
  key.mode = static_cast<std::uint32_t>(mode_);
  key.side = ab_side;
  key.camera = view.camera;
  key.reset_request = view.reset;
  const std::uint32_t reasons = UpdateNativeFsrHistory(history_, key);

  const std::int64_t now = clock_();
  // Nanoseconds to milliseconds: 33,300,000 becomes 33.3. A stored 0 means no dispatch yet, and
  // one 60 Hz frame is assumed.
  const float frame_time = last_dispatch_ == 0 ? 16.6667f : static_cast<float>(now - last_dispatch_) / 1.0e6f;
  last_dispatch_ = now;
  last_frame_time_ = frame_time;

  NativeFsrDispatchInputs inputs;
  inputs.colour = surface.texture;
  inputs.depth = surface.depth;
  inputs.motion_vectors = view.motion_vectors;
  inputs.reactive = reactive_;
  inputs.jitter_x = jitter_.dispatch_x;
  inputs.jitter_y = jitter_.dispatch_y;
  inputs.clip_jitter_x = jitter_.clip_x;
  inputs.clip_jitter_y = jitter_.clip_y;
  // Scaling by the render size turns motion given as a fraction of the frame into render pixels:
  // 0.01 across 1280 is 12.8.
  inputs.motion_vector_scale_x = static_cast<float>(armed_render_width_);
  inputs.motion_vector_scale_y = static_cast<float>(armed_render_height_);
  inputs.sharpness = options.sharpness;
  inputs.frame_time_delta = frame_time;
  inputs.reset = reasons != 0;
  inputs.camera = view.camera;
  upscaler_.Dispatch(backend, recorder, inputs);
  sources.ForgetRecorderState();

  ++counters_.dispatched;
  if (inputs.reset) ++counters_.history_resets;
  // Resets caused by motion alone are not logged, because without motion vectors they come with
  // every frame.
  if ((reasons & ~kNativeFsrResetMotion) != 0) {
    ++history_reset_lines_;
    if (Cadence(history_reset_lines_, 9)) {
      Core().info("FSR history reset: {} (frame={} count={})", NativeFsrResetReasonNames(reasons), frame_value_,
                  history_reset_lines_);
    }
  }
  if (counters_.dispatched < 5 || counters_.dispatched % 1000 == 0) {
    const std::int32_t phases = std::max(1, upscaler_.JitterPhaseCount());
    // The default camera has valid false while one taken from the motion state has it true, so
    // equal numbers alone do not print "(defaults)".
    const bool defaults = view.camera.near_plane == default_camera_.near_plane &&
                          view.camera.far_plane == default_camera_.far_plane &&
                          view.camera.vertical_fov == default_camera_.vertical_fov &&
                          view.camera.valid == default_camera_.valid;
    // The jitter is negated back to the sample's own sign. The phase is the stored one minus 1,
    // since Arm has already moved on: a stored 0 of 18 prints 17.
    Core().info(
        "FSR dispatch: count={} mode={} {}x{} -> {}x{} jitter=({:.4f},{:.4f})px phase={}/{} reset={} reactive={} "
        "motion={} near={} far={} fov_y={:.4f}{} sharpness={:.2f} dropped={} failures={}",
        counters_.dispatched, NativeFsrModeName(mode_), armed_render_width_, armed_render_height_, surface.width,
        surface.height, -jitter_.dispatch_x, -jitter_.dispatch_y, (jitter_phase_ + phases - 1) % phases, phases,
        NativeFsrResetReasonNames(reasons), reactive_, view.motion_vectors ? "workstream_b" : "zero",
        view.camera.near_plane, view.camera.far_plane, view.camera.vertical_fov, defaults ? " (defaults)" : "",
        options.sharpness, counters_.dropped, counters_.failures);
  }
  LogMessages(true);
  // The output goes in as the shared pointer with the plain one null, the reverse of the fallback
  // in Resolve.
  sources.RegisterNativeTexture(destination, upscaler_.Output(), nullptr);
}

}  // namespace qel::native

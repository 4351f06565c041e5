/*
 * Keeps one native scene per guest owner address and takes it through begin, end, output and
 * release. Begin makes or reuses the colour and depth targets, clears them and marks the owner as
 * open. End accepts only that open owner, closes it, and resolves the colour when asked.
 * PrepareOrdinaryOutputLocked needs a scene record from an earlier begin and names the owner whose
 * output is pending; release drops the record and both marks. All of them share one
 * NativeFullSceneState. Begin and output preparation turn exceptions into a false result and a
 * thinned-out log line, so a failure does not stop the frame.
 */
#include "native_graphics/hooks/frame/native_full_scene.h"

#include <bit>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/logging.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/bridge/hook_timing/hook_timing.h"
#include "native_graphics/hooks/frame/scene_capture.h"
#include "native_graphics/hooks/frame/scene_gpu_span.h"
#include "native_graphics/hooks/frame/scene_log.h"

namespace qel::native {
namespace {

constexpr std::uint32_t kOutputFormatA = 0x18280186;
constexpr std::uint32_t kOutputFormatB = 0x1A220186;
constexpr std::uint64_t kSceneLinesInFull = 5;
constexpr int kPhaseSceneClear = 22;  // "scene.clear"

// Counts 1 to 5 are logged, then 1000, 2000 and so on; 6 to 999 stay silent.
bool CountLogged(std::uint64_t count) { return count <= kSceneLinesInFull || count % 1000 == 0; }

}  // namespace

std::uint32_t GuestField(std::uint32_t record, std::uint32_t offset) {
  // Added in 64 bits so that a wrap is seen: record 0xFFFFFFF0 with offset 16 gives 0x100000000
  // and throws, where a 32-bit sum would give address 0.
  const std::uint64_t address = std::uint64_t{record} + offset;
  if (address > 0xFFFFFFFFull) throw std::runtime_error("guest shader reference overflow");
  return static_cast<std::uint32_t>(address);
}

NativeFsrStartupDecision DecideFsrAtStartup(const NativeSceneTargetOptions& options) {
  NativeFsrStartupDecision decision;
  // The message stays empty here, which BeginScene takes as nothing to log.
  if (options.fsr == NativeFsrMode::Off) return decision;
  // A null result means that none of the three options stands in the way; otherwise it is the text
  // naming the one that does.
  const char* blocking = NativeFsrBlockingAlternate(options.ab_alternate > 0, options.reuse_off_alternate > 0,
                                                    options.shadow_render > 0);
  const std::string_view mode = NativeFsrModeName(options.fsr);
  if (blocking == nullptr) {
    decision.fsr = true;
    decision.message = fmt::format(
        "FSR requested at startup (qel_native_fsr={}): scene MSAA forced to 1x (qel_native_msaa={} not used) and "
        "the scene depth made sampled (qel_native_scene_depth_srv); both hold until restart",
        mode, options.msaa);
  } else {
    // decision.fsr keeps its default here, so the request changes nothing but the log, where it
    // appears as a warning.
    decision.warning = true;
    decision.message = fmt::format(
        "FSR requested (qel_native_fsr={}) but {} is set: FSR stays off and the scene targets are not changed", mode,
        blocking);
  }
  return decision;
}

NativeSceneTargetRules ChooseSceneTargetRules(const NativeSceneTargetOptions& options, bool fsr_at_startup) {
  NativeSceneTargetRules rules;
  rules.fsr_at_startup = fsr_at_startup;
  rules.motion_vectors = options.motion_vectors;
  // Motion vectors or FSR override the MSAA option: with msaa=4 and motion vectors on, the setting
  // is 1; with both off it stays 4. The depth option below makes the depth sampled without
  // touching the sample count.
  rules.sample_setting = (options.motion_vectors || fsr_at_startup) ? 1 : options.msaa;
  rules.sampled_depth = options.motion_vectors || options.scene_depth_srv || fsr_at_startup;
  return rules;
}

std::uint32_t SceneSampleCount(std::int32_t sample_setting, std::uint32_t guest_sample_mode) {
  // Checked first, so an unknown guest mode is refused even when the setting would override it.
  if (guest_sample_mode > 2) throw std::runtime_error("unsupported guest scene sample mode");
  // Setting 0 follows the guest, whose mode is an exponent: modes 0, 1 and 2 give 1, 2 and 4
  // samples. Any accepted nonzero setting wins over the mode, so setting 2 with mode 2 gives 2.
  if (sample_setting == 0) return 1u << guest_sample_mode;
  if (sample_setting != 1 && sample_setting != 2 && sample_setting != 4) {
    throw std::runtime_error("native MSAA must be 0 (game default), 1 (off), 2 or 4");
  }
  return static_cast<std::uint32_t>(sample_setting);
}

bool OrdinaryOutputFailureLogged(std::uint64_t scene_end_count, std::uint64_t late_failures) {
  // After the fifth scene end only power-of-two failure counts pass: 1, 2, 4 and 8 are logged, 3
  // and 5 are not.
  return scene_end_count <= kSceneLinesInFull || std::has_single_bit(late_failures);
}

bool OrdinaryOutputContractHolds(const NativeSurfaceDescription& surface, std::uint32_t scene_width,
                                 std::uint32_t scene_height) {
  // The guest surface must be single-sampled, exactly as large as the scene, and in one of the two
  // accepted formats; nothing is scaled or converted to make it fit.
  return surface.multisample == 0 && surface.width == scene_width && surface.height == scene_height &&
         (surface.format == kOutputFormatA || surface.format == kOutputFormatB);
}

namespace {

// The keyed lookup's out-of-range error for an undescribed surface.
const NativeSurfaceDescription& DescribedSurface(const NativeSceneServices& services, std::uint32_t address) {
  // A missing table is treated as an empty one, so both cases end in the same exception from at().
  static const NativeGuestSurfaceDescriptions kNone;
  return (services.surface_descriptions != nullptr ? *services.surface_descriptions : kNone).at(address);
}

// Steps 6 to 16 of the begin; throws.
void BeginScene(NativeFullSceneState& state, const NativeSceneServices& services, const NativeSceneOptions& options,
                const GuestReader& reader, std::uint32_t owner) {
  // Every field's address is checked before the first read.
  const std::uint32_t width_field = GuestField(owner, kSceneOwnerWidthOffset);
  const std::uint32_t height_field = GuestField(owner, kSceneOwnerHeightOffset);
  const std::uint32_t device_field = GuestField(owner, kSceneOwnerDeviceOffset);
  const std::uint32_t width = ReadGuestU32(reader, width_field);
  const std::uint32_t height = ReadGuestU32(reader, height_field);
  const std::uint32_t device = ReadGuestU32(reader, device_field);
  // The colour surface is two steps away: the owner names the device, and the device names the
  // surface. The second address can only be checked once the device has been read.
  const std::uint32_t surface = ReadGuestU32(reader, GuestField(device, kGuestDeviceColourSurfaceOffset));
  const NativeSurfaceDescription& description = DescribedSurface(services, surface);

  // The rules are chosen at the first begin that gets this far and then kept, so later option
  // changes do not alter the sample setting or the depth kind of running scenes.
  if (!state.rules) {
    const NativeFsrStartupDecision fsr = DecideFsrAtStartup(options.targets);
    if (!fsr.message.empty()) {
      QEL_SCENE_LOG("NativeFsrSceneAtStartup", fsr.warning ? spdlog::level::warn : spdlog::level::info, "{}",
               fsr.message);
    }
    state.rules = ChooseSceneTargetRules(options.targets, fsr.fsr);
  }
  const std::uint32_t samples = SceneSampleCount(state.rules->sample_setting, description.multisample);

  auto found = state.scenes.find(owner);
  // Targets are kept from frame to frame while size and sample count stay the same. An owner going
  // from 1280x720 to 1920x1080, or from 1 to 4 samples, gets new ones.
  if (found == state.scenes.end() || found->second.render_surface.Width() != width ||
      found->second.render_surface.Height() != height || found->second.samples != samples) {
    NativeRenderBackend& backend = services.backend();
    // The upscaler's availability is told once per state, at the first allocation, because only
    // then is a back end needed.
    if (!state.fsr_availability_logged) {
      const bool raw = backend.RawAccess() != nullptr;
      const std::string availability =
          services.describe_upscaler ? services.describe_upscaler(backend) : std::string("FidelityFX not available");
      QEL_SCENE_LOG(kSceneBeginName, spdlog::level::info, "{} (scene backend {}{}; qel_native_fsr={})", availability,
               backend.Name(), raw ? "" : ", no D3D12 raw access: FSR unavailable", options.fsr_text);
      state.fsr_availability_logged = true;
    }
    // A count the device cannot make is told as such, not as a surface failure.
    if (!backend.SupportsSampleCount(kNativeSceneColourFormat, samples) ||
        !backend.SupportsSampleCount(kNativeSceneDepthFormat, samples)) {
      throw std::runtime_error(fmt::format(
          "the {} scene back end cannot make {}-sample scene targets (colour format {}, depth format {}); "
          "frames go on without a native scene",
          backend.Name(), samples, kNativeSceneColourFormat, kNativeSceneDepthFormat));
    }
    // Both targets are made before the map is touched, so if either throws, the owner's earlier
    // record is still there.
    NativeRenderSurface colour(backend, width, height, kNativeSceneColourFormat, samples);
    NativeDepthTarget depth(backend, width, height, kNativeSceneDepthFormat, samples, 0.0f,
                            state.rules->sampled_depth);
    // This replaces the whole record, not only its two targets, so the output surface is made anew
    // by the next PrepareOutput.
    state.scenes.insert_or_assign(owner, NativeFullScene(std::move(colour), std::move(depth), samples));
    found = state.scenes.find(owner);
    QEL_SCENE_LOG(kSceneBeginName, spdlog::level::info,
             "Native full scene allocated: owner={:#x}, {}x{}, samples={}, guest_surface={:#x}", owner, width, height,
             samples, surface);
  }
  NativeFullScene& scene = found->second;
  // Set before the clears, which can throw; BeginNativeFullSceneLocked sets it back to 0 if they
  // do.
  state.open_owner = owner;
  // begin_count is raised only at the end of this function, so the span gets the number of begins
  // completed before this one: 0 for the first.
  if (options.hook_timings) BeginSceneGpuSpanLocked(state, services, owner, state.begin_count);

  // What the previous scene left in the shared state is reset here, so a pending output not taken
  // by now is dropped.
  state.pending_output_owner = 0;
  state.indexed_draw_baseline = services.indexed_draw_count ? services.indexed_draw_count() : 0;
  state.full_frame_scene_output = false;
  state.view_begun = false;
  state.visibility_queries.clear();

  scene.guest_surface = surface;
  const std::array<std::uint32_t, 4> colour_words = ReadGuestWords4(reader, kGuestSceneClearColourAddress);
  // The words hold float bit patterns, so they are reinterpreted, not converted: 0x3F800000
  // becomes 1.0.
  const std::array<float, 4> colour = {std::bit_cast<float>(colour_words[0]), std::bit_cast<float>(colour_words[1]),
                                       std::bit_cast<float>(colour_words[2]), std::bit_cast<float>(colour_words[3])};
  {
    // The block bounds the timing: it covers the clears but not the restore and viewport calls
    // after it.
    HookTiming clear(kPhaseSceneClear);
    NativeBackendRecorder& recorder = services.recorder();
    if (!scene.render_surface.target) throw std::runtime_error("invalid native color clear target");
    recorder.ClearColor(*scene.render_surface.target, colour);
    scene.render_surface.written = true;
    const float clear_depth = ReadGuestFloat(reader, kGuestSceneClearDepthAddress);
    // Depth is always cleared, stencil only where the target has one.
    ClearNativeDepthStencil(recorder, scene.depth_target, true, scene.depth_target.has_stencil, clear_depth, 0);
  }
  scene.render_surface.written = true;
  scene.frame_complete = false;
  // The guest's targets come back before its viewport is applied; either service may be absent,
  // and its step is then left out.
  if (services.restore_guest_targets) services.restore_guest_targets();
  if (services.apply_device_viewport) {
    services.apply_device_viewport(reader, ReadGuestU32(reader, GuestField(owner, kSceneOwnerDeviceOffset)));
  }
  // Reached only when nothing above threw, so failed begins are not counted.
  ++state.begin_count;
  if (CountLogged(state.begin_count)) {
    QEL_SCENE_LOG(kSceneBeginName, spdlog::level::info, "Native full scene begin: count={}, clear_depth={}, color={},{},{},{}",
             state.begin_count, ReadGuestFloat(reader, kGuestSceneClearDepthAddress), colour[0], colour[1], colour[2],
             colour[3]);
  }
}

}  // namespace

bool BeginNativeFullSceneLocked(NativeFullSceneState& state, const NativeSceneServices& services,
                                const NativeSceneOptions& options, const GuestReader& reader, std::uint32_t owner) {
  // Exceptions stop here and become false, so the caller can go on without a native scene.
  try {
    BeginScene(state, services, options, reader, owner);
    state.last_begin_failure.clear();
    return true;
  } catch (const std::exception& error) {
    // With no owner open, the matching end is refused as well and does not resolve a scene that
    // was not fully begun.
    state.open_owner = 0;
    // A new message is logged in full. The same one again is logged at repeats 1, 2, 4, 8, so six
    // equal failures in a row give four lines. A successful begin clears the text, and the next
    // failure counts as new.
    if (state.last_begin_failure != error.what()) {
      state.last_begin_failure = error.what();
      state.begin_failure_repeats = 0;
      QEL_SCENE_LOG(kSceneBeginName, spdlog::level::err, "Native full scene begin: {}", error.what());
    } else if (std::has_single_bit(++state.begin_failure_repeats)) {
      QEL_SCENE_LOG(kSceneBeginName, spdlog::level::err, "Native full scene begin: {} (repeated {} times)",
                    error.what(), state.begin_failure_repeats);
    }
    return false;
  }
}

bool EndNativeFullSceneLocked(NativeFullSceneState& state, const NativeSceneServices& services,
                              const NativeSceneOptions& options, const GuestReader& reader, std::uint32_t owner,
                              std::uint32_t resolve_mode) {
  // Owner 0 is never a scene; it would match the cleared open owner.
  if (owner == 0 || state.open_owner != owner) return false;
  // Closed before the work below, so a second end for the same owner returns false, even if a step
  // here throws.
  state.open_owner = 0;
  if (services.restore_guest_targets) services.restore_guest_targets();
  if (resolve_mode == 1) {
    // The lookup finds its record because begin opens an owner only once the record exists, and
    // release clears both together.
    NativeFullScene& scene = state.scenes.at(owner);
    // Only mode 1 resolves. The service, when present, takes the place of the plain surface
    // resolve and does not run in addition to it.
    if (services.resolve_scene) {
      services.resolve_scene(reader, owner, scene);
    } else {
      ResolveNativeRenderSurface(services.recorder(), scene.render_surface);
    }
  }
  EndSceneGpuSpanLocked(state, owner, resolve_mode);
  // Comes after the resolve, so that the capture sees its result.
  CaptureSceneLocked(state, services, options.capture_prefix, owner);
  ++state.end_count;
  if (CountLogged(state.end_count)) {
    QEL_SCENE_LOG(kSceneEndName, spdlog::level::info, "Native full scene end: count={}, resolve_mode={}, frame_complete=false",
             state.end_count, resolve_mode);
  }
  return true;
}

namespace {

// An owner without a native scene, as after a refused begin or an end
// without one; told once, then at powers of two.
class NoNativeScene final : public std::runtime_error {
 public:
  // A type of its own lets PrepareOrdinaryOutputLocked tell this expected case from real failures;
  // its handler must stand before the one for std::exception, which would otherwise catch it.
  explicit NoNativeScene(std::uint32_t owner)
      : std::runtime_error(fmt::format("scene owner {:#x} has no native scene (no begin of it was drawn natively)",
                                       owner)) {}
};

void PrepareOutput(NativeFullSceneState& state, const NativeSceneServices& services, const GuestReader& reader,
                   std::uint32_t owner) {
  const auto found = state.scenes.find(owner);
  if (found == state.scenes.end()) throw NoNativeScene(owner);
  NativeFullScene& scene = found->second;
  const std::uint32_t address = ReadGuestU32(reader, GuestField(owner, kSceneOwnerOutputSurfaceOffset));
  const NativeSurfaceDescription& surface = DescribedSurface(services, address);
  // Logged before the check, so that the first lines also show the values of a surface that is
  // refused.
  if (state.end_count <= kSceneLinesInFull) {
    QEL_SCENE_LOG(kSceneEndName, spdlog::level::info,
             "Native ordinary output contract: owner={:#x}, surface={:#x}, {}x{}, format={:#x}, MSAA={}", owner,
             address, surface.width, surface.height, surface.format, surface.multisample);
  }
  if (!OrdinaryOutputContractHolds(surface, scene.render_surface.Width(), scene.render_surface.Height())) {
    throw std::runtime_error("unsupported ordinary output surface contract");
  }
  // The output surface is kept while the guest names the same address. Its size needs no test
  // here: the check above ties it to the scene's, and a scene of another size starts with a new
  // record.
  if (scene.output_surface_address != address || !scene.output_surface || !scene.output_surface->target) {
    NativeRenderSurface output(services.backend(), surface.width, surface.height, kNativeSceneOutputFormat, 1);
    scene.output_surface.emplace(std::move(output));
    scene.output_surface_address = address;
  }
  // A reused surface still carries the mark of its last frame, so it is cleared until this frame's
  // output is written.
  scene.output_surface->written = false;
  // Set only after every check and allocation has succeeded, so a pending owner has an output
  // surface to go with it.
  state.pending_output_owner = owner;
  if (services.restore_guest_targets) services.restore_guest_targets();
}

}  // namespace

bool PrepareOrdinaryOutputLocked(NativeFullSceneState& state, const NativeSceneServices& services,
                                 const GuestReader& reader, std::uint32_t owner) {
  // Cleared first, so an earlier owner does not stay pending if this one fails.
  state.pending_output_owner = 0;
  try {
    PrepareOutput(state, services, reader, owner);
    return true;
  } catch (const NoNativeScene& error) {
    // Needed again because the restore call at the end of PrepareOutput runs after the owner was
    // marked and may throw.
    state.pending_output_owner = 0;
    if (std::has_single_bit(++state.sceneless_outputs)) {
      QEL_SCENE_LOG(kSceneEndName, spdlog::level::info, "Native ordinary output pending: {} (frame {} without one)",
                    error.what(), state.sceneless_outputs);
    }
    return false;
  } catch (const std::exception& error) {
    state.pending_output_owner = 0;
    LogOrdinaryOutputFailureLocked(state, error.what());
    return false;
  }
}

void LogOrdinaryOutputFailureLocked(NativeFullSceneState& state, const char* what) {
  // A frame without output is logged in full for the first scenes, then at
  // every power-of-two failure with its count, so it never goes silent.
  if (state.end_count <= kSceneLinesInFull) {
    // These early failures do not raise late_output_failures, so the late count starts at 1 after
    // the fifth scene end.
    QEL_SCENE_LOG(kSceneEndName, spdlog::level::info, "Native ordinary output pending: {}", what);
  } else if (OrdinaryOutputFailureLogged(state.end_count, ++state.late_output_failures)) {
    QEL_SCENE_LOG(kSceneEndName, spdlog::level::info, "Native ordinary output pending: {} (failure {} after scene end {})",
             what, state.late_output_failures, kSceneLinesInFull);
  }
}

bool ReleaseNativeFullSceneLocked(NativeFullSceneState& state, const NativeSceneServices& services,
                                  std::uint32_t owner) {
  // Both marks are dropped even when the owner has no record, so neither can go on naming a
  // released owner.
  if (state.open_owner == owner) state.open_owner = 0;
  if (state.pending_output_owner == owner) state.pending_output_owner = 0;
  const auto found = state.scenes.find(owner);
  if (found == state.scenes.end()) return false;
  // The destinations first: they were converted from the scene's surface.
  ClearNativeRenderSurfaceList(found->second.direct_frame_targets);
  state.scenes.erase(found);
  // Runs once the scene's targets are gone, and only if there was a record to release.
  if (services.restore_guest_targets) services.restore_guest_targets();
  return true;
}

}  // namespace qel::native

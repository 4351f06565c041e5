#pragma once

// The native full scene: one colour and depth target pair per guest scene
// owner, opened by the full scene begin, closed by the scene end, read by the
// scene capture and timed by the scene GPU span. Everything here runs with
// the bridge mutex held; the scene overrides (full_scene_overrides.cpp) take
// it and hand in the services below, so the steps themselves stay portable
// and run against fake back ends in tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "native_graphics/backend/native_render_backend.h"
#include "native_graphics/backend/native_viewport.h"
#include "native_graphics/resources/native_depth_target.h"
#include "native_graphics/resources/native_diagnostic_texels.h"
#include "native_graphics/resources/native_gpu_timer.h"
#include "native_graphics/resources/native_render_surface.h"
#include "native_graphics/resources/native_resource_registries.h"
#include "native_graphics/upscaler/native_fsr.h"

namespace qel::native {

class GuestReader;

inline constexpr std::uint32_t kNativeSceneColourFormat = 10;  // R16G16B16A16_FLOAT
inline constexpr std::uint32_t kNativeSceneDepthFormat = 20;   // D32_FLOAT_S8X24_UINT
inline constexpr std::uint32_t kNativeSceneOutputFormat = 28;  // R8G8B8A8_UNORM

// Guest records the scene steps read.
inline constexpr std::uint32_t kSceneOwnerDeviceOffset = 0x08;
inline constexpr std::uint32_t kSceneOwnerWidthOffset = 0x54;
inline constexpr std::uint32_t kSceneOwnerHeightOffset = 0x58;
inline constexpr std::uint32_t kSceneOwnerOutputSurfaceOffset = 0x70;
inline constexpr std::uint32_t kGuestDeviceColourSurfaceOffset = 0x2F88;
inline constexpr std::uint32_t kGuestSceneClearColourAddress = 0x8257BFC0;
inline constexpr std::uint32_t kGuestSceneClearDepthAddress = 0x820009A4;

// What the guest told of its surfaces when it allocated them (the resource
// hooks' registry); multisample is the guest's 0, 1 or 2 for one, two or
// four samples.
using NativeGuestSurfaceDescriptions = NativeGuestKeyMap<NativeSurfaceDescription>;

// Movable, not copyable; owns all its surfaces.
struct NativeFullScene {
  NativeFullScene(NativeRenderSurface colour, NativeDepthTarget depth, std::uint32_t sample_count)
      : render_surface(std::move(colour)), depth_target(std::move(depth)), samples(sample_count) {}
  NativeFullScene(NativeFullScene&&) noexcept = default;
  NativeFullScene& operator=(NativeFullScene&&) noexcept = default;
  NativeFullScene(const NativeFullScene&) = delete;
  NativeFullScene& operator=(const NativeFullScene&) = delete;

  // `written` is the ready flag.
  NativeRenderSurface render_surface;
  NativeDepthTarget depth_target;
  // Empty until the ordinary output makes it; its `written` is the
  // output-valid flag.
  std::optional<NativeRenderSurface> output_surface;
  std::uint32_t output_surface_address = 0;
  std::uint32_t guest_surface = 0;
  std::uint32_t samples = 1;
  bool frame_complete = false;
  // Destination buffer address to converting surface (the direct frame
  // output fills it).
  NativeRenderSurfaceList direct_frame_targets;
};

// An occlusion query the indexed draw path measured during the scene.
class NativeVisibilityQuery {
 public:
  virtual ~NativeVisibilityQuery() = default;
  // The sample count once ready; never flushes.
  virtual std::optional<std::uint64_t> TryRead() = 0;
};
struct NativeVisibilityEntry {
  std::shared_ptr<NativeVisibilityQuery> query;
  std::uint32_t vertex_shader = 0;
  std::uint32_t pixel_shader = 0;
  std::uint32_t raster_state = 0;
  std::uint32_t depth_state = 0;
};

// The options the target rules are fixed from at the first scene.
struct NativeSceneTargetOptions {
  std::int32_t msaa = 0;
  bool motion_vectors = false;
  bool scene_depth_srv = false;
  NativeFsrMode fsr = NativeFsrMode::Off;
  std::int32_t ab_alternate = 0;
  std::int32_t reuse_off_alternate = 0;
  std::int32_t shadow_render = 0;
};

// Fixed for the run at the first native scene begin.
struct NativeSceneTargetRules {
  bool fsr_at_startup = false;
  std::int32_t sample_setting = 0;  // 0: the guest surface's
  bool motion_vectors = false;
  bool sampled_depth = false;
};

struct NativeFsrStartupDecision {
  bool fsr = false;
  // Empty when FSR was not asked for; else logged (a warning when refused).
  std::string message;
  bool warning = false;
};
NativeFsrStartupDecision DecideFsrAtStartup(const NativeSceneTargetOptions& options);
NativeSceneTargetRules ChooseSceneTargetRules(const NativeSceneTargetOptions& options, bool fsr_at_startup);
// 1, 2 or 4. "unsupported guest scene sample mode" above mode 2 (whatever
// the setting), "native MSAA must be 0 (game default), 1 (off), 2 or 4".
std::uint32_t SceneSampleCount(std::int32_t sample_setting, std::uint32_t guest_sample_mode);

// Whether the "Native ordinary output pending" line is written: for every
// failure while the scene end count is at most 5, then at the failures
// after those whose count is a power of two.
bool OrdinaryOutputFailureLogged(std::uint64_t scene_end_count, std::uint64_t late_failures);

// The scene state of the bridge, for the whole run.
struct NativeFullSceneState {
  std::unordered_map<std::uint32_t, NativeFullScene> scenes;
  std::uint32_t open_owner = 0;
  std::uint32_t pending_output_owner = 0;
  std::uint64_t begin_count = 0;
  std::uint64_t end_count = 0;
  std::uint64_t indexed_draw_baseline = 0;
  // The native full frame produced this frame's scene output (cleared when
  // a scene begins).
  bool full_frame_scene_output = false;
  bool view_begun = false;
  std::uint64_t indexed_output_frames = 0;
  // Ordinary output failures after the fifth scene end.
  std::uint64_t late_output_failures = 0;
  // A refused begin is told once per reason, then at powers of two of its
  // repeats; so is an output of an owner that has no native scene.
  std::string last_begin_failure;
  std::uint64_t begin_failure_repeats = 0;
  std::uint64_t sceneless_outputs = 0;

  std::optional<NativeSceneTargetRules> rules;
  bool fsr_availability_logged = false;

  std::uint32_t captures_taken = 0;
  // Output captures attempted (the output capture's own count).
  std::uint32_t output_captures_taken = 0;
  std::vector<NativeVisibilityEntry> visibility_queries;

  std::unique_ptr<NativeGpuTimer> gpu_timer;
  std::uint32_t span_owner = 0;
  bool span_marked = false;

  // Devices between their untiled scene begin and end.
  std::set<std::uint32_t> untiled_devices;
};

// What the scene steps reach beyond their state. Empty functions are
// absent services (no Direct3D 11 context, no indexed draw path yet).
struct NativeSceneServices {
  // Filled by the surface allocation hook; null is an empty registry.
  const NativeGuestSurfaceDescriptions* surface_descriptions = nullptr;
  std::function<NativeRenderBackend&()> backend;
  std::function<NativeBackendRecorder&()> recorder;
  std::function<void()> restore_guest_targets;
  // Submits the open scene frame (before a read-back).
  std::function<void()> submit_frame;
  // Puts the device's current viewport and scissor on the Direct3D 11
  // context.
  std::function<void(const GuestReader&, std::uint32_t device)> apply_device_viewport;
  // Puts a native viewport on the Direct3D 11 guest device's context; empty
  // without that context.
  std::function<void(const NativeViewport&)> apply_viewport;
  // The upscaler's availability text for the back end.
  std::function<std::string(NativeRenderBackend&)> describe_upscaler;
  std::function<std::uint64_t()> indexed_draw_count;
  // Indexed draws in total and outside a scene (the coverage line).
  std::function<std::pair<std::uint64_t, std::uint64_t>()> indexed_draw_totals;
  // The scene GPU timer for the back end (d3d12 timestamps or the Direct3D
  // 11 context).
  std::function<NativeGpuTimer(NativeRenderBackend&)> make_gpu_timer;
  // The BMP of a surface that has a Direct3D 11 texture; empty when it has
  // none.
  std::function<std::optional<std::vector<std::uint8_t>>(NativeRenderSurface&)> capture_d3d11_surface;
  // The statistics of a one-sample Direct3D 11 depth target against its
  // clear depth; empty when it has no Direct3D 11 texture.
  std::function<std::optional<NativeDepthStats>(NativeDepthTarget&)> depth_diagnostic;
  // The scene resolve into the owner's HDR texture, through FSR when the
  // frame is armed; empty resolves the surface alone.
  std::function<void(const GuestReader&, std::uint32_t owner, NativeFullScene&)> resolve_scene;
};

struct NativeSceneOptions {
  NativeSceneTargetOptions targets;
  std::string fsr_text = "off";
  bool hook_timings = false;
  std::string capture_prefix;
};

// Steps 6 to 17 of the full scene begin. False, logged as "Native full
// scene begin: {}", with no open scene owner, when it fails.
bool BeginNativeFullSceneLocked(NativeFullSceneState& state, const NativeSceneServices& services,
                                const NativeSceneOptions& options, const GuestReader& reader, std::uint32_t owner);
// The native scene end (resolve, span mark, capture, count) of the open
// owner; false when the owner is not the open one. Failures of the target
// restore and of the resolve pass through.
bool EndNativeFullSceneLocked(NativeFullSceneState& state, const NativeSceneServices& services,
                              const NativeSceneOptions& options, const GuestReader& reader, std::uint32_t owner,
                              std::uint32_t resolve_mode);
// The ordinary output after the guest's scene end; false, logged by the
// failure rule, when the contract or anything else fails.
bool PrepareOrdinaryOutputLocked(NativeFullSceneState& state, const NativeSceneServices& services,
                                 const GuestReader& reader, std::uint32_t owner);
// The failure rule of the ordinary output, for failures found before it
// could start (the guest memory check).
void LogOrdinaryOutputFailureLocked(NativeFullSceneState& state, const char* what);
// Drops the owner's scene; true when one was there.
bool ReleaseNativeFullSceneLocked(NativeFullSceneState& state, const NativeSceneServices& services,
                                  std::uint32_t owner);

// The ordinary output contract: one sample, the scene's size, format
// 0x18280186 or 0x1A220186.
bool OrdinaryOutputContractHolds(const NativeSurfaceDescription& surface, std::uint32_t scene_width,
                                 std::uint32_t scene_height);

}  // namespace qel::native

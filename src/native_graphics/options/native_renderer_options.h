#pragma once

// The native renderer's options, and the feature gates that switch its
// native paths. A gate is on when its own option is true or the renderer
// preset's mask has its bit, so the preset only ever adds paths.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/cvar_define.h"

// Registered by the shader bridge, in this order.
KUV_DECLARE_bool(qel_native_shader_bridge);
KUV_DECLARE_bool(qel_native_scene_material_owned);
KUV_DECLARE_bool(qel_native_scene_activation_owned);
KUV_DECLARE_bool(qel_native_scene_geometry_owned);
KUV_DECLARE_bool(qel_native_scene_instance_owned);
KUV_DECLARE_bool(qel_native_scene_pass_owned);
KUV_DECLARE_bool(qel_native_scene_geometry_deferred);
KUV_DECLARE_bool(qel_native_scene_material_deferred);
KUV_DECLARE_bool(qel_native_scene_view_owned);
KUV_DECLARE_bool(qel_native_scene_camera_owned);
KUV_DECLARE_bool(qel_native_scene_sources_owned);
KUV_DECLARE_bool(qel_native_scene_selection_owned);
KUV_DECLARE_bool(qel_native_scene_membership_owned);
KUV_DECLARE_bool(qel_native_owned_render_state);
KUV_DECLARE_bool(qel_native_scene_queued);
KUV_DECLARE_bool(qel_native_scene_preload);
KUV_DECLARE_bool(qel_native_scene_visibility);
KUV_DECLARE_bool(qel_native_bucket_dispatch);
KUV_DECLARE_bool(qel_native_scene_static_walk);
KUV_DECLARE_bool(qel_native_model_publication);
KUV_DECLARE_bool(qel_native_render_registry);
KUV_DECLARE_bool(qel_native_model_pass);
KUV_DECLARE_bool(qel_native_model_pass_skinned);
KUV_DECLARE_bool(qel_native_seam_draws);
KUV_DECLARE_bool(qel_native_post_finish);
KUV_DECLARE_bool(qel_native_scene_tree);
KUV_DECLARE_bool(qel_native_scene_tree_published);
KUV_DECLARE_bool(qel_native_scene_group_order);
KUV_DECLARE_bool(qel_native_full_frame);
KUV_DECLARE_bool(qel_native_full_frame_post);
KUV_DECLARE_bool(qel_native_map_effect_list);
KUV_DECLARE_bool(qel_native_frame_dispatch);
KUV_DECLARE_bool(qel_native_material_activation);
KUV_DECLARE_bool(qel_native_static_world_pass);
KUV_DECLARE_string(qel_native_renderer);
KUV_DECLARE_string(qel_native_backend);
KUV_DECLARE_string(qel_native_scene_backend);
KUV_DECLARE_string(qel_native_cache_dir);
KUV_DECLARE_int32(qel_native_upload_megabytes);
KUV_DECLARE_int32(qel_native_geometry_workers);
KUV_DECLARE_int32(qel_native_frame_operations);
KUV_DECLARE_bool(qel_native_d3d12_debug_layer);
KUV_DECLARE_bool(qel_native_backend_present);
KUV_DECLARE_int32(qel_native_shader_workers);
KUV_DECLARE_int32(qel_native_shader_precompile);
KUV_DECLARE_bool(qel_native_backend_preview);
KUV_DECLARE_int32(qel_native_frame_latency);
KUV_DECLARE_int32(qel_native_anisotropic_filtering);
KUV_DECLARE_int32(qel_native_render_width);
KUV_DECLARE_int32(qel_native_msaa);
KUV_DECLARE_bool(qel_native_scene_depth_srv);
KUV_DECLARE_string(qel_native_fsr);
KUV_DECLARE_double(qel_native_fsr_sharpness);
KUV_DECLARE_bool(qel_native_motion_vectors);
KUV_DECLARE_int32(qel_native_motion_vectors_debug);
KUV_DECLARE_int32(qel_native_render_height);
KUV_DECLARE_bool(qel_native_pixel_centers);
KUV_DECLARE_int32(qel_native_geometry_verify_interval);
KUV_DECLARE_int32(qel_native_geometry_verify_initial);
KUV_DECLARE_bool(qel_native_render_registry_idle_skip);
KUV_DECLARE_bool(qel_native_reuse_material);
KUV_DECLARE_int32(qel_native_preload_workers);
KUV_DECLARE_bool(qel_native_registry_overlap);
KUV_DECLARE_bool(qel_native_owned_mesh_hit);
KUV_DECLARE_bool(qel_native_world_instancing);
KUV_DECLARE_bool(qel_native_world_constant_reuse);
KUV_DECLARE_bool(qel_native_transient_batching);
KUV_DECLARE_bool(qel_native_prepared_geometry);
KUV_DECLARE_bool(qel_native_effect_mesh_buckets);
KUV_DECLARE_bool(qel_native_effect_activation_share);
KUV_DECLARE_int32(qel_native_effect_lock_slice_us);
KUV_DECLARE_int32(qel_native_wait_stall_ms);
KUV_DECLARE_bool(qel_native_unlock_framerate);
KUV_DECLARE_bool(qel_native_camera_interpolation);
KUV_DECLARE_bool(qel_native_model_interpolation);
KUV_DECLARE_int32(qel_native_thread_qos);
KUV_DECLARE_bool(qel_native_untiled_scene);
KUV_DECLARE_bool(qel_native_guest_heap_reads);
KUV_DECLARE_bool(qel_native_fence_probe);
KUV_DECLARE_bool(qel_native_validate_wait);
KUV_DECLARE_bool(qel_native_publish_frames);
KUV_DECLARE_bool(qel_native_preview_window);
KUV_DECLARE_bool(qel_native_render_state_audit);
KUV_DECLARE_bool(qel_native_material_sampler_audit);
KUV_DECLARE_bool(qel_native_material_state_audit);
KUV_DECLARE_bool(qel_native_scene_material_audit);
KUV_DECLARE_bool(qel_native_scene_reject_compatibility);
KUV_DECLARE_bool(qel_native_worker_callback_audit);
KUV_DECLARE_bool(qel_native_retirement_audit);
KUV_DECLARE_bool(qel_native_scene_adapter_audit);
KUV_DECLARE_bool(qel_native_scene_transform_audit);
KUV_DECLARE_bool(qel_native_scene_visibility_audit);
KUV_DECLARE_bool(qel_native_bucket_dispatch_audit);
KUV_DECLARE_bool(qel_native_scene_static_walk_audit);
KUV_DECLARE_bool(qel_native_model_publication_audit);
KUV_DECLARE_bool(qel_native_render_registry_audit);
KUV_DECLARE_bool(qel_native_model_source_audit);
KUV_DECLARE_bool(qel_native_render_registry_idle_audit);
KUV_DECLARE_bool(qel_native_batch_audit);
KUV_DECLARE_int32(qel_native_contract_limit);
KUV_DECLARE_string(qel_native_contract_export);
KUV_DECLARE_bool(qel_native_contract_coverage);
KUV_DECLARE_int32(qel_native_shared_constant_audit);
KUV_DECLARE_bool(qel_native_mesh_watch_audit);
KUV_DECLARE_bool(qel_native_post_finish_audit);
KUV_DECLARE_bool(qel_native_scene_group_order_audit);
KUV_DECLARE_bool(qel_native_map_effect_census);
KUV_DECLARE_string(qel_native_scene_capture);
KUV_DECLARE_int32(qel_native_output_capture_interval);
KUV_DECLARE_int32(qel_native_output_capture_limit);
KUV_DECLARE_int32(qel_native_output_capture_start_frame);
KUV_DECLARE_bool(qel_native_output_capture_scene_color);
KUV_DECLARE_int32(qel_native_shadow_render);
KUV_DECLARE_int32(qel_native_shadow_render_start_frame);
KUV_DECLARE_int32(qel_native_shadow_render_limit);
KUV_DECLARE_string(qel_native_shadow_render_prefix);
KUV_DECLARE_bool(qel_native_shadow_render_constants);
KUV_DECLARE_bool(qel_native_capture_indexed_state);
KUV_DECLARE_int32(qel_native_probe_x);
KUV_DECLARE_int32(qel_native_probe_y);
KUV_DECLARE_int32(qel_native_probe_frame);
KUV_DECLARE_int32(qel_native_probe_width);
KUV_DECLARE_int32(qel_native_probe_height);
KUV_DECLARE_int32(qel_native_probe_draw_limit);
KUV_DECLARE_bool(qel_native_probe_negative);
KUV_DECLARE_bool(qel_native_reuse_off);
KUV_DECLARE_int32(qel_native_reuse_off_alternate);
KUV_DECLARE_int32(qel_native_ab_alternate);
KUV_DECLARE_int32(qel_native_loop_trace);
KUV_DECLARE_int32(qel_native_motion_trace);
KUV_DECLARE_int32(qel_native_instance_motion_trace);
KUV_DECLARE_string(qel_native_frame_trace);
KUV_DECLARE_int32(qel_native_hook_sample_period);
KUV_DECLARE_bool(qel_native_hook_timings);
KUV_DECLARE_bool(qel_native_gpu_timings);
KUV_DECLARE_bool(qel_native_coverage_census);
KUV_DECLARE_int32(qel_native_coverage_census_interval);
KUV_DECLARE_bool(qel_native_frame_times);
KUV_DECLARE_bool(qel_native_first_use_log);
KUV_DECLARE_bool(qel_native_loading_trace);
KUV_DECLARE_bool(qel_native_load_timings);
KUV_DECLARE_bool(qel_native_load_trace);

// Registered by the native host unit.
KUV_DECLARE_bool(qel_native_host);
KUV_DECLARE_bool(qel_native_vsync);
KUV_DECLARE_bool(qel_native_host_timings);
KUV_DECLARE_string(qel_native_host_capture);
KUV_DECLARE_int32(qel_native_host_capture_after_ms);
KUV_DECLARE_bool(qel_native_host_capture_require_image);

namespace qel::native {

// Bit order of the feature-gate mask; each gate's option is qel_native_<name>.
enum class NativeGate : std::uint32_t {
  kHost = 0,
  kShaderBridge,
  kSeamDraws,
  kMaterialActivation,
  kSceneQueued,
  kScenePreload,
  kSceneSourcesOwned,
  kSceneMembershipOwned,
  kSceneSelectionOwned,
  kSceneCameraOwned,
  kSceneGeometryOwned,
  kSceneMaterialOwned,
  kSceneTree,
  kSceneTreePublished,
  kSceneVisibility,
  kFrameDispatch,
  kSceneGroupOrder,
  kStaticWorldPass,
  kModelPublication,
  kModelPass,
  kPostFinish,
  kFullFrame,
};
inline constexpr std::size_t kNativeGateCount = 22;

using NativeGateMask = std::uint32_t;

constexpr NativeGateMask NativeGateBit(NativeGate gate) {
  return NativeGateMask{1} << static_cast<std::uint32_t>(gate);
}

enum class NativeRendererPreset : std::uint8_t { kOff, kWorld, kFull, kNative };

// The gate's name as the preset log line lists it ("host", "shader_bridge", ...).
std::string_view NativeGateName(NativeGate gate);
// The gate's own option, "qel_native_" followed by the gate's name.
std::string NativeGateOptionNameForTest(NativeGate gate);
// The current value of the gate's own option.
bool NativeGateOption(NativeGate gate);

// Exact and case-sensitive; the empty text is off. None for any other text.
std::optional<NativeRendererPreset> ParseNativeRendererPreset(std::string_view text);
std::string_view NativeRendererPresetName(NativeRendererPreset preset);
NativeGateMask NativeRendererPresetMask(NativeRendererPreset preset);

struct NativePresetResolution {
  NativeRendererPreset preset = NativeRendererPreset::kOff;
  NativeGateMask mask = 0;
  // The native preset asked for on a scene back end other than d3d12.
  bool off_on_scene_backend = false;
};
// What ResolveNativeRendererPreset decides for these option texts; throws
// std::runtime_error for a text that is not a preset word.
NativePresetResolution ResolveNativeRendererPresetFor(std::string_view preset_text, std::string_view scene_backend);
// Turns qel_native_renderer into the feature-gate mask; once per run.
void ResolveNativeRendererPreset();
// The mask for these option texts, logged as the start-up logs it; stores
// nothing.
std::uint32_t ResolveAndLogNativeRendererPreset(std::string_view preset_text, std::string_view scene_backend);

// The process-wide mask: 0 until the preset is resolved, fixed afterwards.
NativeGateMask NativeFeatureGateMask();
bool NativeGateEnabled(NativeGate gate);
// For tests: the mask a resolved preset would leave.
void SetNativeFeatureGateMaskForTest(NativeGateMask mask);

// The comma-separated on and off lists of the preset log line, for a mask
// and the gates' option values (bit i of option_bits is gate i's option).
struct NativeGateLists {
  std::string on;
  std::string off;
};
NativeGateLists NativeGateStateLists(NativeGateMask mask, NativeGateMask option_bits);

// Option combinations the shader bridge refuses at start-up.
struct NativeStartupOptions {
  bool preview_window = false;
  bool publish_frames = false;
  bool shader_bridge_gate = false;
  bool seam_draws_gate = false;
  std::string scene_backend;
  bool validate_wait = false;
  bool fence_probe = false;
  bool backend_preview = false;
};
// The error text of the first refused combination, or none.
std::optional<std::string> RefusedNativeOptionCombination(const NativeStartupOptions& options);
// The live options and gates.
NativeStartupOptions CurrentNativeStartupOptions();
// Checks the live options and gates; throws std::runtime_error with the text.
void CheckNativeStartupOptions();

}  // namespace qel::native

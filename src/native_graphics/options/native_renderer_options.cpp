/*
 * Registers the renderer's options and turns a preset name plus those options into one yes or no
 * per gate. ResolveNativeRendererPreset maps the preset text and scene backend to a bit mask once
 * and keeps it in an atomic; NativeGateEnabled answers from the gate's own option or its bit in
 * that mask. A gate's enum value is both its row in the gate table and its bit in the mask.
 * CheckNativeStartupOptions reads gates the same way, so the preset has to be resolved first for
 * its gates to count. An unknown preset name or a refused combination ends in std::runtime_error.
 */
#include "native_graphics/options/native_renderer_options.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "diagnostic_switches.h"
#include "kuv/logging.h"

// The renderer's options, registered in this order during static
// initialisation. Help texts keep the words "restart" and "at startup":
// the settings window decides from them which changes need a restart.

KUV_DEFINE_bool(qel_native_shader_bridge, false, "QELVANE",
                "Validate native shader resources against live guest loads (development)");
// Row 11 of kGates. An option with a row there can be false while its feature is on, because a
// preset sets a mask bit and leaves the option's value alone. Code that needs to know whether the
// feature is active has to ask NativeGateEnabled; reading the option by itself misses the preset.
KUV_DEFINE_bool(qel_native_scene_material_owned, false, "QELVANE",
                "Construct queued rigid scene materials from published programs and native pass inputs");
// Has no row in kGates, so no preset has a bit for it, and even the native preset leaves it at the
// value set here or by the user.
KUV_DEFINE_bool(qel_native_scene_activation_owned, false, "QELVANE",
                "Activate queued scene shader bindings from published material inputs");
KUV_DEFINE_bool(qel_native_scene_geometry_owned, false, "QELVANE",
                "Use published geometry for the first native group draw, retaining the indexed CPU tail");
// This option and the next four (pass, geometry deferred, material deferred, view) have no row in
// kGates either, so the world, full and native masks leave them as they are.
KUV_DEFINE_bool(qel_native_scene_instance_owned, false, "QELVANE",
                "Use lifecycle-owned world-only instance register metadata");
KUV_DEFINE_bool(qel_native_scene_pass_owned, false, "QELVANE",
                "Carry explicit render and sampler pass state between native groups");
KUV_DEFINE_bool(qel_native_scene_geometry_deferred, false, "QELVANE",
                "Submit eligible native groups before installing compatibility geometry bindings");
KUV_DEFINE_bool(qel_native_scene_material_deferred, false, "QELVANE",
                "Submit eligible native groups before CPU material activation and restore state at handoff");
KUV_DEFINE_bool(qel_native_scene_view_owned, false, "QELVANE",
                "Carry viewport, scissor and native target selection across native material groups");
// Camera, sources, selection and membership are rows 9, 6, 8 and 7 of kGates, all below bit 18, so
// the world preset and both larger ones open them. The order of registration here has no bearing
// on the masks; the order of the rows does.
KUV_DEFINE_bool(qel_native_scene_camera_owned, false, "QELVANE",
                "Consume immutable producer camera matrices at native render entry");
KUV_DEFINE_bool(qel_native_scene_sources_owned, false, "QELVANE",
                "Select native static sources, LOD, visibility and world from one scene publication");
KUV_DEFINE_bool(qel_native_scene_selection_owned, false, "QELVANE",
                "Resolve published static instances without mutating the current scene database");
KUV_DEFINE_bool(qel_native_scene_membership_owned, false, "QELVANE",
                "Select spatial lists and hierarchy from the same publication as native scene sources and assets");
// True by default and without a row in kGates, so setting it to false takes effect under every
// preset: no mask bit exists that could hold it on.
KUV_DEFINE_bool(qel_native_owned_render_state, true, "QELVANE",
                "Use native setter-owned render words, scissor enable and blend factors; false enables "
                "diagnostic legacy reads");
// Queued, preload and visibility are rows 4, 5 and 14, all part of the world preset.
KUV_DEFINE_bool(qel_native_scene_queued, false, "QELVANE",
                "Render supported queued static-world groups from retained native scene objects (development)");
KUV_DEFINE_bool(qel_native_scene_preload, false, "QELVANE",
                "Publish static-group geometry and owned material inputs without draw callbacks (development)");
KUV_DEFINE_bool(qel_native_scene_visibility, false, "QELVANE",
                "Use native visibility and static LOD selection within the opt-in native scene path (development)");
// Neither this nor the static walk option below has a row in kGates, so both stay off under the
// native preset until they are set by hand.
KUV_DEFINE_bool(qel_native_bucket_dispatch, false, "QELVANE",
                "Insert sort-mode 1/2 objects into the guest depth buckets natively instead of sub_821C0C00 "
                "(development)");
KUV_DEFINE_bool(qel_native_scene_static_walk, false, "QELVANE",
                "Publish a per-world static walk plan at the simulation step and drive the native visibility "
                "walk from it: planned membership, vtable slot and source candidates; mode, hidden flag and "
                "vtable stay live (development)");
// Row 18, the first bit that the full preset adds to world. The model pass below depends on it:
// someone who turns that pass on by hand has to set this too, while the full and native masks
// bring both bits together.
KUV_DEFINE_bool(qel_native_model_publication, false, "QELVANE",
                "Capture model draw layouts at first sight and publish per-tick pose snapshots; draws are "
                "unchanged (development)");
KUV_DEFINE_bool(qel_native_render_registry, false, "QELVANE",
                "Track render objects from the base constructor/destructor and update subscription, and publish "
                "a per-tick renderable snapshot at the end of 821A4DE8 for the full-frame renderer; draws are "
                "unchanged (development)");
KUV_DEFINE_bool(qel_native_model_pass, false, "QELVANE",
                "Draw rigid published models natively at 821C9C20; any unsupported object runs the original "
                "draw. Requires qel_native_model_publication and the static world pass scene flags (development)");
// Has no row in kGates. The full and native presets open the rigid model pass (row 19) but leave
// skinned models to this option.
KUV_DEFINE_bool(qel_native_model_pass_skinned, false, "QELVANE",
                "Also draw palette-skinned models (instance+12 set) in the native model pass, binding the packed "
                "bone palette as g_mWorldArray; requires qel_native_model_pass (development)");
// Row 2 of kGates and true by default, so the gate is open even with preset off. Setting it to
// false closes the gate only when the mask lacks bit 2 as well: with the default native preset on
// d3d12 the mask is 0x3FFFFF, bit 2 is set, and NativeGateEnabled still returns true. The direct
// path therefore needs preset off together with false here, and RefusedNativeOptionCombination
// then accepts no scene backend but d3d11.
KUV_DEFINE_bool(qel_native_seam_draws, true, "QELVANE",
                "Record the scene's draws through the backend interface instead of calling the D3D11 context "
                "directly. True by default, and required by --qel_native_scene_backend=d3d12: a draw issued "
                "straight to the D3D11 context cannot bind a resource that lives on another device. False keeps "
                "the old direct path, which only works with the d3d11 scene backend and exists as the A/B "
                "control - with both on d3d11 the two draw the same thing on the same device, so a difference is "
                "a wiring mistake rather than a backend one");
// Row 20, the highest bit of the full preset; the world preset stops at row 17 and leaves it off.
KUV_DEFINE_bool(qel_native_post_finish, false, "QELVANE",
                "Replace the post chain 820B09B0 (and the bloom quad of 821A8F20) of the finish stage 820B0B80 "
                "with a native loop issuing the planned passes; with qel_native_post_finish_audit on, only after "
                "a clean audited guest frame. Any preflight failure, missing target or exception runs the "
                "original for that frame");
KUV_DEFINE_bool(qel_native_scene_tree, false, "QELVANE",
                "Use native spatial tree traversal and culling; leaf callbacks remain explicit.");
KUV_DEFINE_bool(qel_native_scene_tree_published, false, "QELVANE",
                "Read immutable spatial hierarchy published by the world producer.");
KUV_DEFINE_bool(qel_native_scene_group_order, false, "QELVANE",
                "Publish each world owner's static group walk order (owner+240) at simulation step.");
// Row 21, the single bit by which the native preset exceeds full. ResolveNativeRendererPresetFor
// tests the scene backend for the preset, not for this option, so a true value set by hand opens
// the gate whatever the backend is.
KUV_DEFINE_bool(qel_native_full_frame, false, "QELVANE",
                "Full-frame native renderer: the render helper 821A5080 runs a native frame (scene begin, native "
                "static world, native post, then the guest HUD phase loop on the output) instead of the guest "
                "helper. Needs qel_native_host and qel_native_shader_bridge; qel_native_ab_alternate guest-side "
                "frames keep the guest helper (development)");
KUV_DEFINE_bool(qel_native_full_frame_post, true, "QELVANE",
                "With qel_native_full_frame: record the frame's post natively at its Finish step. Off runs the guest "
                "finish stage 820B0B80 in every full frame, so its post takes the guest path (qel_native_post_finish "
                "and its audit) over the same scene (development: compares the two posts)");
KUV_DEFINE_bool(qel_native_map_effect_list, false, "QELVANE",
                "Walk the map-effect list (sub_820B35A0) natively; each object still goes through the hooked "
                "sub_821C0C00.");
// Frame dispatch and material activation are rows 15 and 3, so the world preset already turns them
// on although they are not named as scene flags.
KUV_DEFINE_bool(qel_native_frame_dispatch, false, "QELVANE",
                "Own outer render phase dispatch in native code; remaining phase callbacks are retained.");
KUV_DEFINE_bool(qel_native_material_activation, false, "QELVANE",
                "Run material activation from a native operation list with native sampler resolution");
KUV_DEFINE_bool(qel_native_static_world_pass, false, "QELVANE",
                "Draw the static opaque world pass natively in published group order; unsupported groups run "
                "their guest group callback (development)");
// Parsed as exact, case-sensitive text by ParseNativeRendererPreset. An empty value means off, not
// the default, and any other unknown word makes start-up throw. The value is turned into a mask
// once per process, so a later change has no effect on the gates until the next run, whereas the
// individual options are read afresh at each gate test.
KUV_DEFINE_string(qel_native_renderer, "native", "QELVANE",
                  "Native renderer preset (default native; off restores the guest renderer): off, world (static "
                  "world pass and every scene flag it requires), full (world plus model publication, the rigid "
                  "model pass and the native post finish) or native (full plus the full-frame renderer, "
                  "qel_native_full_frame). Adds to the individual qel_native_* cvars and never turns one off; read "
                  "once at startup");
KUV_DEFINE_string(qel_native_backend, "d3d12", "QELVANE",
                  "Backend used by everything that draws through the renderer's backend interface: d3d12 "
                  "(default), d3d12-warp, d3d11, d3d11-warp, or empty for none. Built on first use, so selecting "
                  "one costs nothing until something draws through it. An unknown name is refused rather than "
                  "silently falling back");
// Separate from qel_native_backend: the preset and the start-up check look at this one alone. They
// compare it as exact text in two ways. The native preset accepts d3d12 or d3d12-warp and
// otherwise falls back to an empty mask, while the seam-draws rule exempts exactly d3d11. Adding a
// backend name means looking at both tests.
KUV_DEFINE_string(qel_native_scene_backend, "d3d12", "QELVANE",
                  "Scene rendering backend: d3d12 (default) or d3d11 for comparison. D3D12 publishes a fenced GPU "
                  "snapshot through the host compositor, preserving display gamma and overlays. D3D11 is an "
                  "explicit fallback; backend initialization failures do not silently change this setting");
KUV_DEFINE_string(qel_native_cache_dir, "", "QELVANE",
                  "Directory for the renderer's persistent caches: compiled shader bytecode "
                  "(shaders/<sha256>.dxbc) and the scene backend's D3D12 pipeline manifest (d3d12_pipelines.bin), "
                  "which the next run prebuilds in the background. Empty (default) uses native_cache beside the "
                  "executable; off disables both, leaving only this run's in-memory caches. Entries are keyed by "
                  "SHA-256 of everything their output depends on, so a stale file is a miss, never a wrong shader "
                  "or pipeline. The files' digests only catch damage: whoever can write this folder can plant "
                  "shaders, so keep it writable by this user only");
// The size is a total for all frames in flight, not a size per frame. With the default of two
// frame credits in qel_native_frame_latency, two equally heavy frames in flight share the 256 MB
// and have about 128 MB each.
KUV_DEFINE_int32(qel_native_upload_megabytes, 256, "QELVANE",
                 "Upload-ring megabytes for a D3D12 backend. Every recorded draw stages its constants here and "
                 "the ring is retired by fence, so it has to hold every frame still in flight. A frame that does "
                 "not fit is refused with the high water it reached, which is what to set this from");
KUV_DEFINE_int32(qel_native_geometry_workers, 4, "QELVANE",
                 "D3D12 geometry recording workers (0 direct, 1 serial packets, 2..32 parallel); restart required");
KUV_DEFINE_int32(qel_native_frame_operations, 8192, "QELVANE",
                 "Recorded operations after which the scene's frame is submitted and a new one opened, rather "
                 "than waiting for the guest's swap. The guest swaps once a frame but begins render targets far "
                 "more often than that - measured at 1,000 begins across 8 swaps - so a frame tied only to the "
                 "swap accumulates without bound during loading, which is one command list, one ring's worth of "
                 "uploads, and eventually a GPU with more work in one submission than it will accept");
KUV_DEFINE_bool(qel_native_d3d12_debug_layer, false, "QELVANE",
                "Turn the D3D12 debug layer, and GPU-based validation with it, on for every backend this process "
                "builds - including the hardware one. Very slow. Worth it when something removes the device: the "
                "plain layer names an invalid call, and GPU-based validation names what a shader did with a "
                "valid one, which is the half that presents as a hang with nothing in the log");
KUV_DEFINE_bool(qel_native_backend_present, true, "QELVANE",
                "Use a separate presenting backend for the D3D11 fallback. D3D12 always uses its native host and "
                "presenter");
KUV_DEFINE_int32(qel_native_shader_workers, -1, "QELVANE",
                 "Threads used to compile a shader registration's entries: -1 picks one per core up to eight, 0 "
                 "compiles inline on the calling thread. Compilation is the load cost worth threading - the "
                 "entries are a real batch and each takes milliseconds, unlike the per-draw work, which has "
                 "neither property");
KUV_DEFINE_int32(qel_native_shader_precompile, -1, "QELVANE",
                 "Compile every effect in the game folder's Shader/*.dxsl into the shader cache on background "
                 "threads at startup, so no first load of an effect (and no effect first loaded mid-mission) "
                 "waits for FXC: -1 on, with half the cores up to four; N on with N threads; 0 off. Skipped when "
                 "the cache already holds this build's pass (shaders/precompile.stamp), and off when "
                 "qel_native_cache_dir is off");
// Refused at start-up without qel_native_publish_frames, which in turn needs the shader bridge
// gate.
KUV_DEFINE_bool(qel_native_backend_preview, false, "QELVANE",
                "Open a second window drawn and presented entirely by the selected backend. Needs "
                "--qel_native_backend and --qel_native_publish_frames. The renderer's own window is untouched");
KUV_DEFINE_int32(qel_native_frame_latency, 2, "QELVANE",
                 "D3D12 frame credits: 1 drains each frame, 2 overlaps next-frame preparation; restart required.");
KUV_DEFINE_int32(qel_native_anisotropic_filtering, -1, "QELVANE",
                 "Native material filtering: -1 game default, 0 off, 1..5 for 1x..16x; preserves point/base-only "
                 "sampling");
// Read as a pair with qel_native_render_height. The defaults, 0 here and -1 there, are the same as
// those of NativeRenderSizeInputs, so an untouched configuration and a default-built input ask for
// the same size; change them together.
KUV_DEFINE_int32(qel_native_render_width, 0, "QELVANE",
                 "Native render width at startup; 0 takes the width from the window's shape "
                 "(native_display_layout), a positive width with a positive height renders exactly that size "
                 "(restart required)");
KUV_DEFINE_int32(qel_native_msaa, 0, "QELVANE",
                 "Native scene samples: 0 game default, 1 off, 2 or 4 MSAA (restart required)");
KUV_DEFINE_bool(qel_native_scene_depth_srv, false, "QELVANE",
                "Create a single-sampled native scene depth shader-readable (typeless, with a depth SRV) for "
                "FSR; ignored with MSAA (restart required)");
// The ratios apply per axis, so the pixel count falls by their square. For an output of 1920x1080,
// performance draws the 3D scene at 960x540, a quarter of the pixels, and ultra_performance at
// 640x360, a ninth.
KUV_DEFINE_string(qel_native_fsr, "off", "QELVANE",
                  "FSR 3.1 on the native full-frame scene (native_fsr): off; native_aa (1.0x temporal "
                  "anti-aliasing); quality, balanced, performance or ultra_performance (the 3D scene drawn at "
                  "1/1.5, 1/1.7, 1/2 or 1/3 of the output per axis and upscaled; the output is then the window's "
                  "size and qel_native_render_width/height are not used). On at startup it forces 1x scene MSAA "
                  "and the sampled scene depth (qel_native_msaa, qel_native_scene_depth_srv; restart-time), so "
                  "turning it on later needs a restart unless those already hold. Off while "
                  "qel_native_ab_alternate, qel_native_reuse_off_alternate or qel_native_shadow_render is set");
KUV_DEFINE_double(qel_native_fsr_sharpness, 0.2, "QELVANE", "FSR sharpening (RCAS) strength, 0 (off) to 1",
                  .range(0, 1));
KUV_DEFINE_bool(qel_native_motion_vectors, false, "QELVANE",
                "FSR motion vectors: camera reprojection from the scene depth plus a velocity re-render of "
                "moving models, per view before post; forces a single-sampled, shader-readable scene depth "
                "(restart required)");
KUV_DEFINE_int32(qel_native_motion_vectors_debug, 0, "QELVANE",
                 "Motion vector debug view over the output before the HUD: 0 off, 1 motion as colour, 2 "
                 "history-valid mask",
                 .range(0, 2));
// Here -1 and 0 mean different things: -1 asks for the display's size, 0 for the engine's 720
// lines. Clearing the option to 0 therefore does not bring back the default.
KUV_DEFINE_int32(qel_native_render_height, -1, "QELVANE",
                 "Native render height at startup: -1 (default) the window's size, 0 the engine's original 720 "
                 "lines (with width 0, exactly 1280x720 on a 16:9 window), otherwise the line count; paired with "
                 "render width (restart required)");
KUV_DEFINE_bool(qel_native_pixel_centers, true, "QELVANE",
                "Apply the guest PA_SU_VTX_CNTL half-pixel offset to the audited retail post passes; false "
                "restores the unshifted viewport for regression diagnosis");
// Works together with qel_native_geometry_verify_initial below. With the defaults, the first 8
// observations of a subscription all compare the bytes, and after that about one in 256 does. Note
// that 0 is the strictest setting here, not an off switch.
KUV_DEFINE_int32(qel_native_geometry_verify_interval, 256, "QELVANE",
                 "Sample the guest geometry byte comparison once per N snapshot observations of an owner once its "
                 "revision proves the retained candidate; 0 compares every draw. A detected miss permanently "
                 "restores full comparison");
KUV_DEFINE_int32(qel_native_geometry_verify_initial, 8, "QELVANE",
                 "Snapshot observations of each subscription lifetime that always compare guest geometry bytes "
                 "before the sampled schedule applies (0..65536)");
KUV_DEFINE_bool(qel_native_render_registry_idle_skip, true, "QELVANE",
                "On an unlocked render-only iteration (no simulation step) the render registry applies its "
                "events and reads only new, resubscribed and retrying objects plus a round-robin probe of the "
                "update members (and those a probe found changing on such iterations), not every scene+100 "
                "member, animated object and round-robin refresh; false re-reads them every iteration");
KUV_DEFINE_bool(qel_native_reuse_material, true, "QELVANE",
                "Skip re-binding the shader pair, textures and samplers when the previous indexed draw already "
                "bound the same ones and nothing has bound since. Set false if repeated objects ever show "
                "another material's textures; that is what a wrong guard here looks like");
// The automatic choice by core count: 2 cores give 0 helpers, 4 or 6 give 1, and 8 or more give 3.
// The range lets -1 through because it is the automatic value, and caps a manual choice at 16.
KUV_DEFINE_int32(qel_native_preload_workers, -1, "QELVANE",
                 "Threads that help the engine thread check the static preloads' groups each step (821A4DE8, "
                 "between frames): -1 picks 3 on 8+ cores, 1 on 4+, else 0; 0 checks every group on the engine "
                 "thread. Read once, at the first preload",
                 .range(-1, 16));
KUV_DEFINE_bool(qel_native_registry_overlap, true, "QELVANE",
                "Run the render registry's per-step tick on its own thread beside the step's scene publication "
                "and preloads (joined before 821A4DE8 returns); false runs it after them on the engine thread");
KUV_DEFINE_bool(qel_native_owned_mesh_hit, true, "QELVANE",
                "Reuse consecutive mesh hits with identical owned geometry snapshots");
KUV_DEFINE_bool(qel_native_world_instancing, true, "QELVANE",
                "Combine compatible queued world-matrix draws into GPU instances");
KUV_DEFINE_bool(qel_native_world_constant_reuse, true, "QELVANE",
                "Retain shared vertex constants when only an instance world matrix changes");
KUV_DEFINE_bool(qel_native_transient_batching, true, "QELVANE",
                "Record a UI/immediate list draw (XUI brush, font run, Utility 2D quad or line) as the "
                "continuation of the draw before it when the two differ only in their vertices; the Utility 2D "
                "path then records its quads non-indexed. Set false to record every draw as its own");
KUV_DEFINE_bool(qel_native_prepared_geometry, true, "QELVANE",
                "Reuse prepared queued geometry after guarded snapshot validation");
KUV_DEFINE_bool(qel_native_effect_mesh_buckets, true, "QELVANE",
                "Record the full frame's effect draws (particles, ribbons, colour strips, grass blades) on "
                "immediate meshes built for a power-of-two vertex count (at least 64) and drawn over their first "
                "vertices with their own count's indices (the same vertices and primitives), so a particle count "
                "that changes every frame reuses one mesh per bucket instead of building a GPU buffer per new "
                "count; false keys one mesh per exact count");
KUV_DEFINE_bool(qel_native_effect_activation_share, true, "QELVANE",
                "Full-frame effect recording (transparent, effects and map-effect passes): an effect activation "
                "(program, constants, samplers, render state) carries from one effect item to the next alike one "
                "within a hold of the bridge locks, so a run of alike items (a collapse's dust) activates once, "
                "and the transparent and effects passes' vertices are encoded before the locks are taken; false "
                "activates each item on its own and encodes under the locks. Reuse off (qel_native_reuse_off) "
                "also activates each draw on its own");
// A pass that needs about 1000 microseconds of recording is split into roughly four holds at the
// default of 250. A smaller value shortens the longest wait for a simulation step's hooks but
// repeats the target validation more often.
KUV_DEFINE_int32(qel_native_effect_lock_slice_us, 250, "QELVANE",
                 "Full-frame effect recording (transparent, effects and map-effect passes) holds the bridge locks "
                 "in slices of about this many microseconds, re-validating the targets between them, so a "
                 "simulation step's hooks wait at most one slice; 0 records a pass's items in one hold",
                 .range(0, 1000000));
KUV_DEFINE_int32(qel_native_wait_stall_ms, 5000, "QELVANE",
                 "Native wait no-progress deadline in host milliseconds (1..600000); failure does not fake GPU "
                 "completion");
KUV_DEFINE_bool(qel_native_unlock_framerate, false, "QELVANE",
                "Experimental independent render loop with 60 Hz step dispatch; motion interpolation and timing "
                "validation are in progress");
KUV_DEFINE_bool(qel_native_camera_interpolation, true, "QELVANE",
                "Interpolate published camera poses in experimental unlocked mode; false permits diagnostic "
                "comparison");
KUV_DEFINE_bool(qel_native_model_interpolation, true, "QELVANE",
                "Interpolate model pose uploads in experimental unlocked mode; false permits diagnostic "
                "comparison");
KUV_DEFINE_int32(qel_native_thread_qos, 2, "QELVANE",
                 "Engine and render helper thread QoS: 0 OS default (a hidden or occluded window gets low QoS, "
                 "which on hybrid CPUs prefers efficiency cores), 1 opt out of execution-speed throttling "
                 "(HighQoS), 2 also prefer performance-core CPU sets",
                 .range(0, 2));
KUV_DEFINE_bool(qel_native_untiled_scene, true, "QELVANE",
                "Deprecated compatibility setting; native untiled scene lifecycle is always used");
KUV_DEFINE_bool(qel_native_guest_heap_reads, true, "QELVANE",
                "Validate committed readable SDK regions; Windows validation remains fallback (false forces OS "
                "checks)");
// Needed by qel_native_validate_wait: RefusedNativeOptionCombination turns down a start with that
// option on and this one off.
KUV_DEFINE_bool(qel_native_fence_probe, false, "QELVANE",
                "Observe native event-query completion at guest fence boundaries; never writes guest counters");
// Needs two things at once, the shader bridge gate and the fence probe. A preset can supply the
// first, but the probe has no row in kGates and has to be set by hand.
KUV_DEFINE_bool(qel_native_validate_wait, false, "QELVANE",
                "Development: await native completion after original guest waits; requires native bridge and "
                "fence probe");
// The shader bridge it needs is tested as a gate, so a world, full or native preset satisfies it.
// With preset off, qel_native_shader_bridge has to be set as well or start-up is refused.
KUV_DEFINE_bool(qel_native_publish_frames, false, "QELVANE",
                "Publish native movie/partial scene GPU snapshots for host presentation; requires native bridge");
// Depends on qel_native_publish_frames, which no preset turns on, so both options have to be
// given.
KUV_DEFINE_bool(qel_native_preview_window, false, "QELVANE",
                "Show native frames in a separate development window; requires frame publication");
KUV_DEFINE_bool(qel_native_render_state_audit, false, "QELVANE",
                "Compare setter-owned render-state snapshots with live draw state (diagnostic; does not bypass "
                "reads)");
KUV_DEFINE_bool(qel_native_material_sampler_audit, false, "QELVANE",
                "Compare explicit native material sampler programs with original activation (diagnostic)");
KUV_DEFINE_bool(qel_native_material_state_audit, false, "QELVANE",
                "Compare explicit native material render-state programs with original activation (diagnostic)");
KUV_DEFINE_bool(qel_native_scene_material_audit, false, "QELVANE",
                "Compare published programs with explicit pass-time constants and visible group setup "
                "(diagnostic)");
KUV_DEFINE_bool(qel_native_scene_reject_compatibility, false, "QELVANE",
                "Diagnostic: reject counted static-group compatibility boundaries before calling them");
KUV_DEFINE_bool(qel_native_worker_callback_audit, false, "QELVANE",
                "Log up to 256 render-worker callback registrations for writer provenance (diagnostic)");
KUV_DEFINE_bool(qel_native_retirement_audit, false, "QELVANE",
                "Sample completed native setter retirement branches and descriptor identity (diagnostic)");
KUV_DEFINE_bool(qel_native_scene_adapter_audit, false, "QELVANE",
                "Log bounded world-object dispatch samples for native scene lifetime integration (development)");
KUV_DEFINE_bool(qel_native_scene_transform_audit, false, "QELVANE",
                "Compare event-published native static transforms with every queued guest matrix (development)");
KUV_DEFINE_bool(qel_native_scene_visibility_audit, false, "QELVANE",
                "Compare native visibility against original culling routines and live bounds (development)");
KUV_DEFINE_bool(qel_native_bucket_dispatch_audit, false, "QELVANE",
                "Compare the native sort-mode 1/2 bucket key and insert with sub_821C0C00 (development)");
KUV_DEFINE_bool(qel_native_scene_static_walk_audit, false, "QELVANE",
                "Publish the static walk plan and compare its classification with the live walk reads, counting "
                "mismatches; the walk itself stays live (development)");
KUV_DEFINE_bool(qel_native_model_publication_audit, false, "QELVANE",
                "Compare published model layouts and poses with live memory at model draw entry (development)");
KUV_DEFINE_bool(qel_native_render_registry_audit, false, "QELVANE",
                "Walk scene+84 and scene+100 each tick and count mismatches against the render registry's "
                "records and subscriptions; requires qel_native_render_registry (development)");
KUV_DEFINE_bool(qel_native_model_source_audit, false, "QELVANE",
                "Full-frame Models pass: fetch the program and geometry of every draw kept at the current source "
                "generation afresh from the providers and log each one that differs (a provider input the source "
                "generation missed) (development)");
KUV_DEFINE_bool(qel_native_render_registry_idle_audit, false, "QELVANE",
                "Follow each render-only light registry tick with a compare-only read of every update member and "
                "log the entries a full tick would change (what the light tick left unread); publishes nothing "
                "(development)");
KUV_DEFINE_bool(qel_native_batch_audit, false, "QELVANE",
                "Measure runs of consecutive indexed draws that differ only in per-instance constants; the mean "
                "run length is the draw-call reduction instancing would give");
KUV_DEFINE_int32(qel_native_contract_limit, 4096, "QELVANE",
                 "Distinct draw contracts the coverage ledger retains (1..1048576); reaching it is counted, never "
                 "silently dropped");
KUV_DEFINE_string(qel_native_contract_export, "", "QELVANE",
                  "Write the captured draw-contract catalog to this path; the offline geometry check replays it");
KUV_DEFINE_bool(qel_native_contract_coverage, false, "QELVANE",
                "Also record every submitted draw contract, so a run can enumerate what the content exercises; "
                "costs a set lookup per draw");
KUV_DEFINE_int32(qel_native_shared_constant_audit, 0, "QELVANE",
                 "Audit Common.fx globals a stage's native shader consumes but the material never lists for that "
                 "stage, for this many activations; 0 disables (development)");
KUV_DEFINE_bool(qel_native_mesh_watch_audit, false, "QELVANE",
                "Audit physical mesh write versions against exact bytes; never skips validation (development)");
KUV_DEFINE_bool(qel_native_post_finish_audit, false, "QELVANE",
                "Compare the native finish plan with the setters, targets and quads 820B0B80 actually issues, "
                "and log mismatches (development). With qel_native_post_finish on, audited guest frames and "
                "native frames alternate");
KUV_DEFINE_bool(qel_native_scene_group_order_audit, false, "QELVANE",
                "Compare the published static group order with a live walk at world-pass entry (development).");
KUV_DEFINE_bool(qel_native_map_effect_census, false, "QELVANE",
                "Tally map-effect objects by (vtable, mode, slot-4 method) before each map-effect walk; log the "
                "top classes every 600 frames.");
KUV_DEFINE_string(qel_native_scene_capture, "", "QELVANE",
                  "Optional prefix for partial scene, font/movie and output-frame BMP diagnostics (not "
                  "presentation)");
KUV_DEFINE_int32(qel_native_output_capture_interval, 0, "QELVANE",
                 "Additional output capture interval in indexed frames; 0 disables periodic captures (development)");
KUV_DEFINE_int32(qel_native_output_capture_limit, 32, "QELVANE",
                 "Maximum diagnostic output BMPs per run, clamped to 0..128; requires scene capture prefix "
                 "(development)");
// Also the origin for the alternating diagnostics: qel_native_ab_alternate and
// qel_native_reuse_off_alternate count their runs from this frame, so moving it shifts which
// frames fall in an odd run.
KUV_DEFINE_int32(qel_native_output_capture_start_frame, 0, "QELVANE",
                 "Positive indexed frame starts interval captures and disables startup milestones; 0 preserves "
                 "defaults (development)");
KUV_DEFINE_bool(qel_native_output_capture_scene_color, false, "QELVANE",
                "Also capture scene color at each selected output frame to diagnose post-processing differences "
                "(development)");
// Together with the start frame and the limit below this fixes the frames taken. With N = 100, a
// start of 500 and the default limit of 16, the shadow frames are 500, 600 and so on up to 2000.
KUV_DEFINE_int32(qel_native_shadow_render, 0, "QELVANE",
                 "Shadow render: every Nth indexed output frame, after the native full frame, also render the "
                 "guest helper path for the same state into offscreen targets and write both pre-HUD images and "
                 "draw lists (tools/shadow-diff); 0 off (development)",
                 .range(0, 100000));
KUV_DEFINE_int32(qel_native_shadow_render_start_frame, 0, "QELVANE",
                 "First indexed output frame a shadow render may take; shadow frames are start, start+N, ... "
                 "(development)",
                 .range(0, 100000000));
KUV_DEFINE_int32(qel_native_shadow_render_limit, 16, "QELVANE", "Maximum shadow frames written per run (development)",
                 .range(0, 4096));
KUV_DEFINE_string(qel_native_shadow_render_prefix, "native-shadow/shadow", "QELVANE",
                  "Path prefix of shadow render output: <prefix>.<frame>.native.bmp/.guest.bmp, "
                  ".native.draws.jsonl/.guest.draws.jsonl and .shadow.json; its directory is created (development)");
KUV_DEFINE_bool(qel_native_shadow_render_constants, false, "QELVANE",
                "Shadow render: also write every draw's constant bytes and its transient vertex uploads of up to "
                "4 KB into the draw lists, so tools/shadow-diff can say which registers and vertices differ "
                "(large; development)");
KUV_DEFINE_bool(qel_native_capture_indexed_state, false, "QELVANE",
                "Trace up to 256 indexed draw states per selected capture frame; requires scene capture prefix "
                "(development)");
KUV_DEFINE_int32(qel_native_probe_x, -1, "QELVANE", "Optional native scene invalid-RGB probe pixel X");
KUV_DEFINE_int32(qel_native_probe_y, -1, "QELVANE", "Optional native scene invalid-RGB probe pixel Y");
KUV_DEFINE_int32(qel_native_probe_frame, 0, "QELVANE",
                 "First indexed output candidate to probe; 0 retains first-scene diagnostics");
KUV_DEFINE_int32(qel_native_probe_width, 1, "QELVANE", "Invalid-RGB diagnostic region width");
KUV_DEFINE_int32(qel_native_probe_height, 1, "QELVANE", "Invalid-RGB diagnostic region height");
KUV_DEFINE_int32(qel_native_probe_draw_limit, 4096, "QELVANE", "Maximum invalid-RGB diagnostic draws, capped at 65536");
KUV_DEFINE_bool(qel_native_probe_negative, false, "QELVANE",
                "Also stop the invalid-RGB probe on a scene channel at or below -1; the tone curve maps a large "
                "negative to white");
KUV_DEFINE_bool(qel_native_reuse_off, false, "QELVANE",
                "Correctness diagnostics: disable every cross-frame reuse of the full-frame renderer "
                "(native_reuse): the models' draw states, carried objects, material rows and caches, source memo "
                "and pose-blend cache; the static world's frame, group memos, material cache, instance reuse, "
                "selection cache, flattened tree, cluster cull and uniform recording; the sky's material, layout "
                "and hierarchy caches; the registry's render-only light ticks, frame-pose memo and "
                "unchanged-entry/constant pointer sharing; shared effect activation, transient batching (implies "
                "qel_native_transient_batching off) and the UI lookup memos. Output should be identical, only "
                "slower (development)");
// Uses the same run arithmetic as qel_native_ab_alternate but swaps reuse instead of the renderer.
// Only one of the two can drive a run, and the guest/native one wins when both are set.
KUV_DEFINE_int32(qel_native_reuse_off_alternate, 0, "QELVANE",
                 "Correctness diagnostics: render with reuse off (qel_native_reuse_off) in runs of N indexed "
                 "output frames from the capture start frame, the qel_native_ab_alternate rule: even runs (the "
                 "reference, logged reuse_alternate frame=F native=0) reuse off, odd runs (judged, native=1) "
                 "reuse on; 0 off, ignored while qel_native_ab_alternate is on (development)",
                 .range(0, 1000));
// With N = 3 and a capture start at frame 600, frames 600 to 602 form run 0 and take the guest
// path, 603 to 605 form run 1 and are native, and 606 starts a guest run again.
KUV_DEFINE_int32(qel_native_ab_alternate, 0, "QELVANE",
                 "A/B diagnostics: alternate guest and native passes in runs of N indexed output frames from the "
                 "capture start frame; odd runs are native, 0 off (development)",
                 .range(0, 1000));
// In the _IN forms the second argument is the variable that holds the value, not a default. The
// option's value lives in qel::g_diagnostic_switches, where code can read it without going through
// this option, and its starting value is whatever that struct gives the field. The hook sample
// period, hook timings and load timings below are tied to the same struct, so renaming or retyping
// a field there has to be matched here.
KUV_DEFINE_int32_IN(qel_native_loop_trace, qel::g_diagnostic_switches.loop_trace, "QELVANE",
                    "Trace the first N engine heartbeat/update/helper calls with thread and timing for frame-rate "
                    "decoupling; 0 disables (development)",
                    .range(0, 10000));
KUV_DEFINE_int32(qel_native_motion_trace, 0, "QELVANE",
                 "Trace the first N scene camera submissions and matrix fingerprints; 0 disables (development)",
                 .range(0, 10000));
KUV_DEFINE_int32(qel_native_instance_motion_trace, 0, "QELVANE",
                 "Observe transforms for N scene frames, up to 256 instance and 64 palette sources; 0 disables "
                 "(development)",
                 .range(0, 10000));
KUV_DEFINE_string(qel_native_frame_trace, "", "QELVANE",
                  "Optional CSV of swap-boundary wall times; restart to change the output path.");
KUV_DEFINE_int32_IN(qel_native_hook_sample_period, qel::g_diagnostic_switches.hook_sample_period, "QELVANE",
                    "Sample one in N bridge timing scopes (0 disables); independent of full hook/load instrumentation",
                    .range(0, 4096));
KUV_DEFINE_bool_IN(qel_native_hook_timings, qel::g_diagnostic_switches.hook_timings, "QELVANE",
                   "Log inclusive CPU wall times for native/original graphics hook phases (development)");
KUV_DEFINE_bool(qel_native_gpu_timings, false, "QELVANE",
                "Log GPU time per full-frame pass (sky, models, static_world, effects, transparent, post, view "
                "overlays, HUD phases) and per frame from scene-backend timestamps, read back frames later "
                "without stalling (development)");
KUV_DEFINE_bool(qel_native_coverage_census, false, "QELVANE",
                "Full-frame coverage census: count, per class and reason, what the native passes draw and every "
                "object, pass or view they skip that the guest render helper would have drawn; logs 'Native "
                "coverage' summaries every qel_native_coverage_census_interval seconds and at exit "
                "(tools/coverage-report; development)");
// The lower bound of 1 keeps the interval from becoming zero; the census is switched off with
// qel_native_coverage_census, not from here.
KUV_DEFINE_int32(qel_native_coverage_census_interval, 30, "QELVANE",
                 "Seconds between qel_native_coverage_census summaries", .range(1, 3600));
KUV_DEFINE_bool(qel_native_frame_times, false, "QELVANE",
                "Log present-to-present frame-time percentiles and one line per spike frame (over 25 ms or twice "
                "the rolling median) with its pipeline, shader, geometry and texture creations, declined passes "
                "and largest hook phases (development)");
KUV_DEFINE_bool(qel_native_first_use_log, false, "QELVANE",
                "Log one 'Native first use' line per shader compile, shader disk-cache read, shader wait, "
                "pipeline built or waited for on the thread that needed it, and boot precompile batch, with its "
                "duration, key and swap number (tools/frame-time-report sorts them by mission phase; development)");
KUV_DEFINE_bool(qel_native_loading_trace, false, "QELVANE",
                "Sample end-frame publication eligibility and cumulative UI draws; does not capture pixels "
                "(development)");
KUV_DEFINE_bool_IN(qel_native_load_timings, qel::g_diagnostic_switches.load_timings, "QELVANE",
                   "Log each texture/shader load phase CPU duration, including nested work (development)");
KUV_DEFINE_bool(qel_native_load_trace, false, "QELVANE",
                "Loading-screen trace: log the load's phase transitions (mission begin, BeginLoading/EndLoading "
                "requests, the engine's resource transition, LoadMap, the loading presenter's start and exit) "
                "and, per phase and every 250 ms while loading, the time per category (file reads and bytes, "
                "texture snapshot/guest/create, shaders, model construction/publication/retirement, preloads, "
                "guest and bridge-mutex waits) split engine thread / other threads, plus the engine thread's CPU "
                "time; aggregated, no per-call lines (development)");

namespace qel::native {
namespace {

// One gate: its short name and the way to its option. Both are needed because the log prints the
// name while the gate test reads the option.
struct GateInfo {
  // The option's name without the qel_native_ prefix. NativeGateOptionNameForTest puts the prefix
  // back, so a name that differs from its option would yield an option name that does not exist.
  std::string_view name;
  // A function returning a reference to the option's storage, not a copy of its value. The table
  // can thus be constexpr, and each call sees the value the option has at that moment, including
  // changes made after start-up.
  bool& (*option)();
};

// Row i belongs to the gate with enum value i and to bit i of every mask, so the rows have to stay
// in the order of NativeGate. The preset masks also rely on the grouping: rows 0 to 17 are world,
// 18 to 20 are added by full and 21 by native. Inserting a row in the middle shifts the bits after
// it and calls for new constants in NativeRendererPresetMask. A count larger than the number of
// rows would leave a null option pointer at the end, which the loops over kNativeGateCount would
// call.
constexpr std::array<GateInfo, kNativeGateCount> kGates{{
    {"host", &FLAGS_qel_native_host_storage_},
    {"shader_bridge", &FLAGS_qel_native_shader_bridge_storage_},
    {"seam_draws", &FLAGS_qel_native_seam_draws_storage_},
    {"material_activation", &FLAGS_qel_native_material_activation_storage_},
    {"scene_queued", &FLAGS_qel_native_scene_queued_storage_},
    {"scene_preload", &FLAGS_qel_native_scene_preload_storage_},
    {"scene_sources_owned", &FLAGS_qel_native_scene_sources_owned_storage_},
    {"scene_membership_owned", &FLAGS_qel_native_scene_membership_owned_storage_},
    {"scene_selection_owned", &FLAGS_qel_native_scene_selection_owned_storage_},
    {"scene_camera_owned", &FLAGS_qel_native_scene_camera_owned_storage_},
    {"scene_geometry_owned", &FLAGS_qel_native_scene_geometry_owned_storage_},
    {"scene_material_owned", &FLAGS_qel_native_scene_material_owned_storage_},
    {"scene_tree", &FLAGS_qel_native_scene_tree_storage_},
    {"scene_tree_published", &FLAGS_qel_native_scene_tree_published_storage_},
    {"scene_visibility", &FLAGS_qel_native_scene_visibility_storage_},
    {"frame_dispatch", &FLAGS_qel_native_frame_dispatch_storage_},
    {"scene_group_order", &FLAGS_qel_native_scene_group_order_storage_},
    {"static_world_pass", &FLAGS_qel_native_static_world_pass_storage_},
    {"model_publication", &FLAGS_qel_native_model_publication_storage_},
    {"model_pass", &FLAGS_qel_native_model_pass_storage_},
    {"post_finish", &FLAGS_qel_native_post_finish_storage_},
    {"full_frame", &FLAGS_qel_native_full_frame_storage_},
}};

// Read with a plain load on every gate test; written once at start-up.
std::atomic<NativeGateMask> g_feature_gate_mask{0};
// Guards the one resolution of the preset across threads. It is separate from the mask, so the
// mask alone cannot tell "not resolved yet" from "resolved to off": both read as 0.
std::once_flag g_preset_resolved;

// Uses at() so that an enum value beyond the table throws std::out_of_range instead of reading
// past its end.
const GateInfo& Gate(NativeGate gate) { return kGates.at(static_cast<std::size_t>(gate)); }

// Exact, case-sensitive match. Every other text, the empty one included, counts as not D3D12 and
// makes the native preset fall back to an empty mask.
bool IsD3D12SceneBackend(std::string_view backend) { return backend == "d3d12" || backend == "d3d12-warp"; }

// Returns a raw logger pointer that may be null; the caller has to test it before logging.
spdlog::logger* CoreLogger() { return kuv::GetLoggerRaw(kuv::RegisterLogCategory("core")); }

// Runs under std::call_once. If the preset text is unknown this throws before the store, so the
// mask stays 0, the once flag stays unset and the next call tries again.
void ResolveOnce() {
  const NativeGateMask mask = ResolveAndLogNativeRendererPreset(FLAGS_qel_native_renderer_storage_().Get(),
                                                                FLAGS_qel_native_scene_backend_storage_().Get());
  // Relaxed order is enough because the mask is a single word and no other data is published
  // through it; a reader sees either 0 or the complete mask.
  g_feature_gate_mask.store(mask, std::memory_order_relaxed);
}

}  // namespace

std::string_view NativeGateName(NativeGate gate) { return Gate(gate).name; }

// Builds, for example, "qel_native_scene_tree" from "scene_tree".
std::string NativeGateOptionNameForTest(NativeGate gate) { return "qel_native_" + std::string(Gate(gate).name); }

// The option alone, without the preset. It can be false while NativeGateEnabled is true for the
// same gate.
bool NativeGateOption(NativeGate gate) { return Gate(gate).option(); }

// Matches the whole text with no trimming or case folding: "native" is accepted, "Native" and
// "native " give nullopt. The caller decides what an unknown name means;
// ResolveNativeRendererPresetFor throws.
std::optional<NativeRendererPreset> ParseNativeRendererPreset(std::string_view text) {
  // An empty option is read as off, so clearing the text selects the guest renderer and is not an
  // error.
  if (text.empty() || text == "off") return NativeRendererPreset::kOff;
  if (text == "world") return NativeRendererPreset::kWorld;
  if (text == "full") return NativeRendererPreset::kFull;
  if (text == "native") return NativeRendererPreset::kNative;
  return std::nullopt;
}

// Gives the canonical name for the log, so an empty option text shows up there as "off".
std::string_view NativeRendererPresetName(NativeRendererPreset preset) {
  switch (preset) {
    case NativeRendererPreset::kWorld:
      return "world";
    case NativeRendererPreset::kFull:
      return "full";
    case NativeRendererPreset::kNative:
      return "native";
    // kOff leaves the switch and shares the return below with values outside the enum. Without a
    // default label the compiler can warn when a new preset has no case here.
    case NativeRendererPreset::kOff:
      break;
  }
  return "off";
}

// Each preset is a run of low bits in kGates order, so a larger preset contains the smaller ones
// completely. Changing the table's order or length means working these constants out again.
NativeGateMask NativeRendererPresetMask(NativeRendererPreset preset) {
  switch (preset) {
    case NativeRendererPreset::kWorld:
      // 18 ones, bits 0 to 17: host up to static_world_pass.
      return 0x3FFFF;
    case NativeRendererPreset::kFull:
      // 21 ones: the world bits plus 18 model_publication, 19 model_pass and 20 post_finish.
      return 0x1FFFFF;
    case NativeRendererPreset::kNative:
      // 22 ones, the whole table; bit 21 adds full_frame.
      return 0x3FFFFF;
    case NativeRendererPreset::kOff:
      break;
  }
  return 0;
}

// A pure function of its two texts: it reads no option, writes no log and leaves the stored mask
// alone, so it can be tried with any pair of values. The result keeps the preset as asked for even
// when the mask is cleared, which lets the log name what the user chose.
NativePresetResolution ResolveNativeRendererPresetFor(std::string_view preset_text, std::string_view scene_backend) {
  const std::optional<NativeRendererPreset> preset = ParseNativeRendererPreset(preset_text);
  // An unknown name stops here instead of falling back to off, so a typing error cannot silently
  // select the guest renderer.
  if (!preset) {
    throw std::runtime_error("qel_native_renderer must be off, world, full or native, not '" +
                             std::string(preset_text) + "'");
  }
  NativePresetResolution resolution;
  resolution.preset = *preset;
  resolution.mask = NativeRendererPresetMask(*preset);
  // The full frame has only ever run on the D3D12 scene back end.
  if (*preset == NativeRendererPreset::kNative && !IsD3D12SceneBackend(scene_backend)) {
    // Clears all bits, not just full_frame, so native on d3d11 does not become full. World and
    // full are not touched by this test and keep their masks on any backend. Gates whose own
    // option is true stay open; seam_draws is one by default.
    resolution.mask = 0;
    // Tells this case apart from a plain off, which has the same zero mask.
    // ResolveAndLogNativeRendererPreset bases its warning on it.
    resolution.off_on_scene_backend = true;
  }
  return resolution;
}

// Resolves first and logs afterwards, so an unknown preset name throws before anything is logged.
// It returns the mask without storing it; ResolveOnce does that.
std::uint32_t ResolveAndLogNativeRendererPreset(std::string_view preset_text, std::string_view scene_backend) {
  const NativePresetResolution resolution = ResolveNativeRendererPresetFor(preset_text, scene_backend);
  spdlog::logger* core = CoreLogger();
  const std::string_view shown = NativeRendererPresetName(resolution.preset);
  // Comes before the test of the info level, so the fallback is reported even when info lines are
  // filtered out.
  if (resolution.off_on_scene_backend && core) {
    core->warn(
        "Native renderer: preset {} needs the d3d12 scene backend (the full frame has never run on '{}'); using "
        "preset off, the guest renderer",
        shown, scene_backend);
  }

  // Also covers a null logger. The mask is returned either way, so logging settings do not change
  // which gates open, and the work of building the lists is saved when nobody would see them.
  if (!core || !core->should_log(spdlog::level::info)) return resolution.mask;
  NativeGateMask option_bits = 0;
  for (std::size_t i = 0; i < kNativeGateCount; ++i) {
    // Collects the options in the same bit layout as the preset mask, so that the two can be
    // combined. With seam_draws as the one option set, option_bits is 0x4.
    if (kGates[i].option()) option_bits |= NativeGateMask{1} << i;
  }
  // The lists show the state at this moment. The preset part stays fixed afterwards, while an
  // option changed later alters its gate without a new log line.
  const NativeGateLists lists = NativeGateStateLists(resolution.mask, option_bits);
  core->info("Native renderer: preset={}{} on=[{}] off=[{}]", shown,
             resolution.off_on_scene_backend ? " (off on this scene backend)" : "", lists.on, lists.off);
  // Leaves option_bits out on purpose. Merging them into the stored mask would freeze them: an
  // option switched off later would still be held on by its bit.
  return resolution.mask;
}

// Can be called from several threads: one resolves, the others wait until the mask is stored.
// Later calls return at once and do not look at the options again. Exceptions from ResolveOnce
// reach the caller.
void ResolveNativeRendererPreset() { std::call_once(g_preset_resolved, ResolveOnce); }

// The preset's share of the gates alone. It is 0 until the preset has been resolved, and options
// set by hand do not appear in it.
NativeGateMask NativeFeatureGateMask() { return g_feature_gate_mask.load(std::memory_order_relaxed); }
// Replaces the mask for the whole process without marking the preset as resolved, so a first
// ResolveNativeRendererPreset afterwards overwrites the value. A test has to put the old mask back
// for the tests that follow.
void SetNativeFeatureGateMaskForTest(NativeGateMask mask) { g_feature_gate_mask.store(mask, std::memory_order_relaxed); }

// The option and the preset can each open a gate, and neither can close what the other opened.
// Under preset full the mask is 0x1FFFFF, so full_frame (0x200000) depends on its own option,
// while model_pass stays on even if its option is false. Before the preset is resolved the answer
// comes from the option alone.
bool NativeGateEnabled(NativeGate gate) {
  return Gate(gate).option() || (NativeFeatureGateMask() & NativeGateBit(gate)) != 0;
}

// Puts every gate into exactly one of two comma-separated lists, in table order. It works on the
// masks it is given and reads no option itself. With mask 0x3 and option_bits 0x4, the on list is
// "host,shader_bridge,seam_draws" and all the rest is in the off list.
NativeGateLists NativeGateStateLists(NativeGateMask mask, NativeGateMask option_bits) {
  NativeGateLists lists;
  for (std::size_t i = 0; i < kNativeGateCount; ++i) {
    const NativeGateMask bit = NativeGateMask{1} << i;
    // Uses the same OR as NativeGateEnabled, so the logged state agrees with the gate tests. The
    // reference picks the string that the lines below append to.
    std::string& list = ((mask | option_bits) & bit) != 0 ? lists.on : lists.off;
    // Puts the comma before every name but the first, so there is none at the end and an empty
    // list stays empty.
    if (!list.empty()) list += ',';
    list += NativeGateName(static_cast<NativeGate>(i));
  }
  return lists;
}

// Returns the message for the first rule broken, or nullopt when the combination is accepted. It
// works on the struct alone, so combinations can be tried without setting options. When several
// rules are broken just one is named, and the next shows up on the following start.
std::optional<std::string> RefusedNativeOptionCombination(const NativeStartupOptions& options) {
  // Tested before the bridge rule so that a preview without publication names the nearest missing
  // option. Once publication is on, the next rule asks for the bridge.
  if (options.preview_window && !options.publish_frames) return "native preview requires native frame publication";
  if (options.publish_frames && !options.shader_bridge_gate) {
    return "native frame publication requires native shader bridge";
  }
  // Any text other than exactly "d3d11" needs the gate, the empty text and "d3d11-warp" included.
  // As the default backend is d3d12, preset off with qel_native_seam_draws=false is refused unless
  // d3d11 is chosen too.
  if (options.scene_backend != "d3d11" && !options.seam_draws_gate) {
    return "--qel_native_scene_backend=" + options.scene_backend +
           " needs --qel_native_seam_draws=true: a draw issued straight to the D3D11 context cannot bind a "
           "resource that lives on another device";
  }
  // One message serves for either missing part, so it names both.
  if (options.validate_wait && (!options.shader_bridge_gate || !options.fence_probe)) {
    return "native wait validation requires native shader bridge and fence probe";
  }
  if (options.backend_preview && !options.publish_frames) {
    return "--qel_native_backend_preview needs --qel_native_publish_frames: it draws the frames the renderer "
           "publishes";
  }
  return std::nullopt;
}

// Takes one snapshot of the options and gates for RefusedNativeOptionCombination. Later changes to
// an option do not reach the returned struct.
NativeStartupOptions CurrentNativeStartupOptions() {
  NativeStartupOptions options;
  options.preview_window = FLAGS_qel_native_preview_window_storage_();
  options.publish_frames = FLAGS_qel_native_publish_frames_storage_();
  // Asks for the gate and not the option, so a preset that brings the bridge counts. That needs
  // ResolveNativeRendererPreset to have run: otherwise the mask is still 0, and
  // qel_native_publish_frames under the default preset would be refused for a missing bridge.
  options.shader_bridge_gate = NativeGateEnabled(NativeGate::kShaderBridge);
  options.seam_draws_gate = NativeGateEnabled(NativeGate::kSeamDraws);
  options.scene_backend = FLAGS_qel_native_scene_backend_storage_().Get();
  options.validate_wait = FLAGS_qel_native_validate_wait_storage_();
  options.fence_probe = FLAGS_qel_native_fence_probe_storage_();
  options.backend_preview = FLAGS_qel_native_backend_preview_storage_();
  return options;
}

// Turns a refusal into an exception carrying its message and returns quietly when the combination
// is accepted. Call it after ResolveNativeRendererPreset, since two of the values it checks are
// gates.
void CheckNativeStartupOptions() {
  if (auto refused = RefusedNativeOptionCombination(CurrentNativeStartupOptions())) {
    throw std::runtime_error(*refused);
  }
}

}  // namespace qel::native

# The hooks layer: overrides of guest routines, the one boundary every
# override's body runs inside, and their installation in the guest function
# table. Portable. The families of overrides go in folders of their own
# below this one.
add_library(qel_hooks STATIC
  native_graphics/hooks/override_boundary.cpp
  native_graphics/hooks/override_install.cpp)
target_include_directories(qel_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_hooks PUBLIC qel_presentation_core kuv_runtime kuv_core qel_build_flags)

include(native_graphics/hooks/fences/fences.cmake)

if(WIN32)
  # The demo title's frame on the scene back end, and the application that
  # installs it.
  add_library(qel_demo_frame_hook STATIC
    native_graphics/hooks/frame/native_demo_frame.cpp
    native_graphics/hooks/frame/capture_frame_list.cpp
    native_graphics/hooks/frame/native_demo_corner.cpp
    native_graphics/hooks/frame/native_demo_draw.cpp
    native_graphics/hooks/frame/scene_fsr_frame.cpp
    native_graphics/hooks/draw/native_mesh_watch_observation.cpp
    native_graphics/hooks/frame/native_frame_read_backs.cpp
    native_graphics/hooks/frame/scene_render_state_audit.cpp
    native_graphics/hooks/frame/full_scene_fsr_resolver.cpp)
  target_include_directories(qel_demo_frame_hook PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_demo_frame_hook PUBLIC qel_native_bridge qel_coverage_census kuv_runtime qel_build_flags
    qel_native_surfaces qel_meshes qel_mesh_shaders qel_shaders qel_bridge qel_diagnostics_core
    qel_fsr_scene_resolve qel_fsr_upscaler qel_render_state_publication qel_shader_bindings qel_buffer_hooks
    qel_guest_target_state)
  target_link_libraries(qel_demo_frame_hook PUBLIC qel_gpu_sync_d3d11 qel_d3d11_backend qel_hooks qel_fence_hooks
    qelvane_guest_records qel_full_scene_overrides qel_material_activation qel_page_watch)
  # The frame's read-backs check the Utility quads the output was given.
  target_link_libraries(qel_demo_frame_hook PUBLIC qel_utility_draw_override)
  target_link_libraries(qel_app PUBLIC qel_demo_frame_hook)

  # The retained scene's draw seam: observation of the demo's box draws and
  # the recording of each frame's publication; and where the static geometry
  # preload builds its meshes (the scene back end and the seam's shader).
  add_library(qel_scene_draw_seam STATIC native_graphics/hooks/scene/native_scene_draw_seam.cpp
    native_graphics/hooks/frame/static_geometry_meshes.cpp)
  target_include_directories(qel_scene_draw_seam PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_scene_draw_seam PUBLIC qel_native_scene qel_scene_hooks qel_frame_loop_hooks qel_native_bridge qel_meshes qel_mesh_shaders
    qel_shaders qel_bridge kuv_core qel_build_flags)
  target_link_libraries(qel_demo_frame_hook PUBLIC qel_scene_draw_seam)
endif()

# The frame loop's engine side: pacing clock and heartbeat, step dispatch,
# render helper, the loop trace, the seams of later subsystems, and the
# between-frame step with its stand-ins. Portable.
add_library(qel_frame_loop_hooks STATIC
  native_graphics/hooks/frame/native_pacing_clock.cpp
  native_graphics/hooks/frame/native_swap_pacing.cpp
  native_graphics/hooks/frame/frame_loop_seams.cpp
  native_graphics/hooks/frame/native_loop_trace.cpp
  native_graphics/hooks/frame/engine_pacing_overrides.cpp
  native_graphics/hooks/frame/engine_step_dispatch.cpp
  native_graphics/hooks/frame/native_render_helper.cpp
  native_graphics/hooks/frame/between_frame_step.cpp
  native_graphics/hooks/frame/between_frame_model_poses.cpp
  native_graphics/hooks/frame/between_frame_step_override.cpp
  native_graphics/hooks/frame/between_frame_scene.cpp
  native_graphics/hooks/frame/scene_sources_for_pass.cpp
  native_graphics/hooks/frame/native_demo_static_groups.cpp
  native_graphics/hooks/draw/native_scene_shader_reference.cpp)
target_include_directories(qel_frame_loop_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_frame_loop_hooks PUBLIC qel_native_passes qel_hooks qel_hook_timing qel_bridge qel_menu qel_build_flags
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_input_latency>"
  qel_render_registry_tick qel_console qel_scene_hooks qel_static_scene_preloads qel_load_trace qel_frame_stats
  qel_shader_bindings qel_model_registry
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_guest_state_hash>")

# Overrides that only observe the guest. The audio exclusion reports to the
# mesh-watch audit, which exists on Windows only.
add_library(qel_diagnostic_overrides STATIC
  native_graphics/hooks/diagnostics/diagnostic_overrides.cpp
  native_graphics/hooks/diagnostics/timed_guest_waits.cpp
  native_graphics/hooks/diagnostics/worker_callback_audit.cpp)
target_include_directories(qel_diagnostic_overrides PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_diagnostic_overrides PUBLIC qel_hooks qel_hook_timing qel_build_flags)
if(WIN32)
  target_sources(qel_diagnostic_overrides PRIVATE native_graphics/hooks/diagnostics/audio_output_pages.cpp)
  target_link_libraries(qel_diagnostic_overrides PUBLIC qel_native_bridge qel_page_watch qel_bridge)
endif()
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_frame_loop_hooks qel_diagnostic_overrides)
endif()

# The loading hooks: diagnostics around the guest's load routines.
add_library(qel_loading_overrides STATIC
  native_graphics/hooks/loading/loading_overrides.cpp
  native_graphics/hooks/loading/resource_callback_snapshot.cpp
  native_graphics/hooks/loading/script_load_timing.cpp)
target_include_directories(qel_loading_overrides PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_loading_overrides PUBLIC qel_hooks qel_hook_timing qel_load_trace qel_bridge qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_loading_overrides)
endif()

# The buffer hooks: guest writes into mirrored memory, buffer locks and
# unlocks, and the buffer-update notification. Portable.
add_library(qel_buffer_hooks STATIC
  native_graphics/hooks/buffers/buffer_overrides.cpp
  native_graphics/hooks/buffers/guest_buffer_routines.cpp
  native_graphics/hooks/buffers/native_buffer_update.cpp
  native_graphics/hooks/buffers/native_deferred_write_batch.cpp
  native_graphics/hooks/buffers/native_model_buffers.cpp
  native_graphics/hooks/buffers/native_tracked_model_objects.cpp
  native_graphics/hooks/buffers/native_guest_free_overrides.cpp
  native_graphics/bridge/native_tracked_model_buffers.cpp)
target_include_directories(qel_buffer_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_buffer_hooks PUBLIC qel_hooks qel_bridge qel_native_bridge qel_hook_timing qel_load_trace
  qel_model_registry qel_model_hook_services kuv_runtime qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_buffer_hooks)
endif()
# The between-frame step's guest readers: the render registry's entry
# readers (render objects, model layouts, node trees, attachments and mother
# spheres, through the tick's page cache) and the camera view publication.
add_library(qel_render_entry_readers STATIC
  native_graphics/hooks/frame/guest_model_pose_readers.cpp
  native_graphics/hooks/frame/native_model_layout_capture.cpp
  native_graphics/hooks/frame/native_model_node_tree.cpp
  native_graphics/hooks/frame/native_render_attachments.cpp
  native_graphics/hooks/frame/native_render_entry_reader.cpp
  native_graphics/hooks/frame/native_camera_views.cpp
  native_graphics/hooks/frame/native_model_pose_read.cpp)
target_include_directories(qel_render_entry_readers PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_render_entry_readers PUBLIC qel_bridge "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_bridge_core>"
  qel_model_registry qel_hook_timing qel_build_flags)
# The render registry's tick over the entry readers, with its audits and
# coverage report. Portable.
add_library(qel_render_registry_tick STATIC
  native_graphics/hooks/frame/native_render_registry_tick.cpp
  native_graphics/hooks/frame/native_render_registry_audits.cpp)
target_include_directories(qel_render_registry_tick PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_render_registry_tick PUBLIC qel_render_entry_readers qel_coverage_census qel_hook_timing
  qel_bridge qel_build_flags)

# The between-frame step's static preloads (geometry and materials) with
# their parallel checks over the preload workers. Portable.
add_library(qel_static_preloads STATIC
  native_graphics/hooks/frame/native_preload_slices.cpp
  native_graphics/hooks/frame/static_geometry_preload.cpp
  native_graphics/hooks/frame/static_material_preload.cpp)
target_include_directories(qel_static_preloads PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_static_preloads PUBLIC qel_bridge "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_bridge_core>"
  qel_material_constants qel_resources qel_hook_timing qel_build_flags)
# The preloads over the native scene: the scene sources' groups, the write
# hub's registrations and lookups, the bridge's registries, the indexed mesh
# cache, and the retained scene store for group geometry and materials.
# Portable.
add_library(qel_static_scene_preloads STATIC native_graphics/hooks/frame/static_geometry_scene.cpp
  native_graphics/hooks/frame/static_material_scene.cpp)
target_include_directories(qel_static_scene_preloads PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_static_scene_preloads PUBLIC qel_static_preloads qel_native_scene qel_meshes qel_resources
  qel_shader_bindings qel_build_flags)

# The resource hooks: shader sets, textures, render targets, device
# surfaces, the render resolution and the device's render state, mirrored
# into the bridge's registries. Portable; shader compilation is Direct3D 11
# on Windows and a test's compiler elsewhere.
add_library(qel_resource_hooks STATIC
  native_graphics/hooks/resources/render_state_hooks.cpp
  native_graphics/hooks/resources/render_target_hooks.cpp
  native_graphics/hooks/resources/resource_hook_gates.cpp
  native_graphics/hooks/resources/resource_overrides.cpp
  native_graphics/hooks/resources/shader_hooks.cpp
  native_graphics/hooks/resources/shader_registration.cpp
  native_graphics/hooks/resources/target_clear_hooks.cpp
  native_graphics/hooks/resources/texture_hooks.cpp)
target_include_directories(qel_resource_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_resource_hooks PUBLIC qel_hooks qel_native_bridge qel_native_surfaces qel_meshes
  qel_shader_bindings qel_shader_precompile qel_guest_targets qel_guest_target_state qel_resources qel_render_state_publication qel_bridge
  qel_hook_timing qel_load_trace qel_build_flags)
if(WIN32)
  target_link_libraries(qel_resource_hooks PUBLIC qel_shaders)
  target_link_libraries(qel_app PUBLIC qel_resource_hooks)
endif()

include(native_graphics/hooks/frame/full_scene.cmake)
include(native_graphics/hooks/post/post_hooks.cmake)

# The guest GPU's bookkeeping without a GPU: display gamma capture, worker
# signals and present-profiling markers. Portable.
add_library(qel_gpu_work_hooks STATIC
  native_graphics/hooks/frame/native_display_gamma_capture.cpp
  native_graphics/hooks/frame/native_gpu_work_overrides.cpp
  native_graphics/hooks/frame/native_present_markers.cpp
  native_graphics/hooks/fences/native_worker_signals.cpp)
target_include_directories(qel_gpu_work_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_gpu_work_hooks PUBLIC qel_hooks qel_bridge qel_native_bridge qel_resources kuv_runtime
  qel_build_flags)
if(WIN32)
  target_link_libraries(qel_gpu_work_hooks PUBLIC qel_gpu_sync_d3d11)
  target_link_libraries(qel_app PUBLIC qel_gpu_work_hooks)
endif()

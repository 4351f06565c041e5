# The native full scene: its steps (scene per owner, scene end and output,
# untiled pairing and viewport, capture, GPU span) are portable and tested
# against fake back ends; the overrides take the bridge's locks and hand the
# steps its back end and Direct3D 11 context.
add_library(qel_full_scene STATIC
  native_graphics/hooks/frame/native_full_scene.cpp
  native_graphics/hooks/frame/native_frame_output.cpp
  native_graphics/hooks/frame/native_output_capture.cpp
  native_graphics/hooks/frame/scene_capture.cpp
  native_graphics/hooks/frame/scene_gpu_span.cpp
  native_graphics/hooks/frame/untiled_scene.cpp)
target_include_directories(qel_full_scene PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_full_scene PUBLIC qel_native_surfaces qel_resources qel_fsr_math qel_bridge qel_hook_timing kuv_core
  qel_build_flags)

add_library(qel_full_scene_overrides STATIC native_graphics/hooks/frame/full_scene_overrides.cpp
  native_graphics/hooks/frame/frame_output_override.cpp)
target_include_directories(qel_full_scene_overrides PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_full_scene_overrides PUBLIC qel_full_scene qel_device_render_state qel_frame_loop_hooks qel_hooks qel_native_bridge qel_guest_targets qel_guest_target_state
  qel_fidelityfx qel_hook_timing qel_build_flags)
if(WIN32)
  target_link_libraries(qel_full_scene_overrides PUBLIC qel_resources_d3d11 qel_host_surface qel_gpu_sync_d3d11
    qel_d3d11_handoff)
  target_link_libraries(qel_app PUBLIC qel_full_scene_overrides)
endif()

# The native full frame's host over the frame plan; the render helper
# (qel_frame_loop_hooks) runs it. Portable.
add_library(qel_full_frame_host STATIC native_graphics/hooks/frame/native_full_frame_host.cpp
  native_graphics/hooks/frame/native_shadow_frame.cpp native_graphics/hooks/frame/native_shadow_files.cpp
  native_graphics/hooks/frame/native_full_frame_static_world.cpp)
target_include_directories(qel_full_frame_host PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_full_frame_host PUBLIC qel_full_frame_static_world qel_guest_list_walks qel_scene_hooks qel_post_hooks)
target_link_libraries(qel_full_frame_host PUBLIC qel_full_frame_hooks qel_shadow_draws qel_full_scene_overrides qel_fsr_scene_resolve qel_gpu_pass_scopes qel_full_frame_declines
  qel_coverage_census qel_native_passes qel_bridge qel_native_bridge qel_hook_timing kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_full_frame_host)
endif()

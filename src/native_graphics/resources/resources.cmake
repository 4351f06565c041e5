# GPU-resource code: translation of guest sampler words into back-end
# descriptions; the worker pool; the completion and signal queues, the GPU
# span timer and the GPU pass timings. Portable; their Direct3D 11 variants
# are in qel_gpu_sync_d3d11 (Windows only).
add_library(qel_resources STATIC
  native_graphics/resources/native_sampler_translation.cpp
  native_graphics/resources/native_worker_pool.cpp
  native_graphics/resources/native_guest_command_range.cpp
  native_graphics/resources/native_completion_queue.cpp
  native_graphics/resources/native_signal_queue.cpp
  native_graphics/resources/native_gpu_timer.cpp
  native_graphics/resources/native_gpu_pass_timings.cpp)
target_include_directories(qel_resources PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_resources PUBLIC qel_backend_interface qel_worker_gate kuv_core qel_build_flags)

# Depth targets, render surfaces, diagnostic read-backs and immediate
# geometry. The logic is portable; the Direct3D 11 objects, the device
# read-backs and the streams are Windows only.
add_library(qel_native_surfaces STATIC
  native_graphics/resources/native_backend_readback.cpp
  native_graphics/resources/native_dds_bridge_texture.cpp
  native_graphics/resources/native_depth_target.cpp
  native_graphics/resources/native_diagnostic_texels.cpp
  native_graphics/resources/native_immediate_geometry.cpp
  native_graphics/resources/native_post_quad_match.cpp
  native_graphics/resources/native_render_surface.cpp
  native_graphics/resources/native_sample_count.cpp)
target_include_directories(qel_native_surfaces PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_native_surfaces PUBLIC qel_backend_interface qel_backend_readback qel_shader_assets
  qel_build_flags)
if(WIN32)
  target_sources(qel_native_surfaces PRIVATE
    native_graphics/resources/native_clip_capture_win.cpp
    native_graphics/resources/native_d3d11_binding_scope_win.cpp
    native_graphics/resources/native_d3d11_diagnostics_win.cpp
    native_graphics/resources/native_immediate_stream_win.cpp
    native_graphics/resources/native_position_triangle_stream_win.cpp
    native_graphics/resources/native_post_quad_stream_win.cpp
    native_graphics/resources/native_target_convert_shader_win.cpp)
  target_link_libraries(qel_native_surfaces PUBLIC qel_d3d11_backend qel_shaders qel_meshes d3d11)
else()
  target_sources(qel_native_surfaces PRIVATE native_graphics/resources/native_target_convert_shader_none.cpp)
endif()

# Guest geometry on a back end: index and vertex buffers, indexed meshes and
# their construction from guest declarations, the mesh cache, and the
# material and declaration registries. Portable; on Windows the Direct3D 11
# objects beside the back-end buffers come from the Direct3D 11 back end.
add_library(qel_meshes STATIC
  native_graphics/resources/native_declaration.cpp
  native_graphics/resources/native_index_buffer.cpp
  native_graphics/resources/native_indexed_mesh.cpp
  native_graphics/resources/native_material_parameters.cpp
  native_graphics/resources/native_generated_index_cache.cpp
  native_graphics/resources/native_mesh_cache.cpp
  native_graphics/resources/native_mesh_layout.cpp
  native_graphics/resources/native_mesh_shader.cpp
  native_graphics/resources/native_owned_input_layout.cpp
  native_graphics/resources/native_published_geometry.cpp
  native_graphics/resources/native_vertex_buffer.cpp)
target_include_directories(qel_meshes PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_meshes PUBLIC qel_backend_interface qel_backend_helpers qel_draw_services kuv_core qel_build_flags)
if(WIN32)
  target_sources(qel_meshes PRIVATE native_graphics/resources/native_mesh_d3d11_objects_win.cpp)
  target_link_libraries(qel_meshes PUBLIC qel_d3d11_backend d3d11)
  # A compiled vertex shader as the meshes see it, from its reflection.
  add_library(qel_mesh_shaders STATIC native_graphics/resources/native_reflected_shader_inputs.cpp)
  target_include_directories(qel_mesh_shaders PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_mesh_shaders PUBLIC qel_meshes qel_shader_records qel_build_flags d3d11 d3dcompiler dxguid)
else()
  target_sources(qel_meshes PRIVATE native_graphics/resources/native_mesh_d3d11_objects_posix.cpp)
endif()

if(WIN32)
  add_library(qel_gpu_sync_d3d11 STATIC
    native_graphics/resources/native_d3d11_event_queries.cpp
    native_graphics/resources/native_gpu_sync_d3d11.cpp)
  target_include_directories(qel_gpu_sync_d3d11 PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_gpu_sync_d3d11 PUBLIC qel_resources qel_build_flags d3d11)
endif()

# The sampler cache: back-end samplers by guest sampler key.
add_library(qel_sampler_cache STATIC native_graphics/resources/native_sampler_cache.cpp)
target_include_directories(qel_sampler_cache PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_sampler_cache PUBLIC qel_resources qel_backend_helpers qel_build_flags)

# The guest's current target: description and restore on the D3D11 context.
add_library(qel_guest_targets STATIC native_graphics/resources/native_guest_targets.cpp)
target_include_directories(qel_guest_targets PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_guest_targets PUBLIC qel_backend_interface qel_build_flags)
if(WIN32)
  target_link_libraries(qel_guest_targets PUBLIC d3d11)
endif()

# The same over the bridge's registries.
add_library(qel_guest_target_state STATIC native_graphics/resources/native_guest_target_state.cpp)
target_include_directories(qel_guest_target_state PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_guest_target_state PUBLIC qel_guest_targets qel_resources qel_native_bridge qel_build_flags)

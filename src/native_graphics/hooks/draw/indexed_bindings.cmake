# The recorded-state memory of the scene recorder, the render-state object
# cache and the indexed draw's binding memory and batch audit: portable
# models under the bridge mutex. The bridge holds the first two.
add_library(qel_recorded_draw_state STATIC
  native_graphics/resources/native_recorded_state_memory.cpp
  native_graphics/resources/native_render_state_cache.cpp
  native_graphics/resources/native_indexed_binding_cache.cpp)
target_include_directories(qel_recorded_draw_state PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_recorded_draw_state PUBLIC qel_backend_interface qel_shader_bindings qel_draw_services
  kuv_core qel_build_flags)
target_link_libraries(qel_native_bridge PUBLIC qel_recorded_draw_state)

# Binding a recorded draw on the scene recorder, and the indexed draw's
# bindings, direct draws and recording. Portable; the Direct3D 11 side of
# the direct path is Windows only.
add_library(qel_indexed_bindings STATIC
  native_graphics/hooks/draw/native_recorded_draw.cpp
  native_graphics/hooks/draw/native_indexed_bindings.cpp)
target_include_directories(qel_indexed_bindings PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_indexed_bindings PUBLIC qel_recorded_draw_state qel_scene_queue qel_material_activation
  qel_device_render_state qel_full_scene_overrides qel_native_bridge qel_hook_timing qel_meshes qel_resources
  kuv_core qel_build_flags)
if(WIN32)
  target_sources(qel_indexed_bindings PRIVATE native_graphics/hooks/draw/native_d3d11_direct_draw_win.cpp)
  target_link_libraries(qel_indexed_bindings PUBLIC qel_resources_d3d11 qel_guest_target_state d3d11)
  target_link_libraries(qel_app PUBLIC qel_indexed_bindings)
endif()

# The indexed draw override's binding and recording stages, and the probes'
# replays on the direct path.
add_library(qel_indexed_binding_stages STATIC native_graphics/hooks/draw/native_indexed_binding_stages.cpp
  native_graphics/hooks/draw/native_indexed_probe_dumps.cpp)
target_include_directories(qel_indexed_binding_stages PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_indexed_binding_stages PUBLIC qel_indexed_bindings qel_indexed_draw qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_indexed_binding_stages)
endif()

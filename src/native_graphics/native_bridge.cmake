# The bridge: the renderer's shared state and its locks, start-up and
# shutdown, the scene and draw back ends and scene frame submission.
# Portable: the Direct3D entry points come in through its device functions.
add_library(qel_native_bridge STATIC
  native_graphics/native_bridge.cpp
  native_graphics/native_bridge_devices.cpp
  native_graphics/native_bridge_presentation.cpp
  native_graphics/native_bridge_startup.cpp
  native_graphics/native_scene_backend.cpp
  native_graphics/resources/native_bridge_resources.cpp)
target_include_directories(qel_native_bridge PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_native_bridge PUBLIC
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_renderer_options>" qel_cache qel_shader_core qel_backend_interface
  qel_presentation_core qel_hook_timing qel_meshes qel_draw_services qel_native_surfaces qel_shader_bindings kuv_core qel_build_flags
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_input_latency>")

if(WIN32)
  # Installs the Direct3D 12 and Direct3D 11 entry points into the bridge
  # during static initialisation: link it whole.
  add_library(qel_native_bridge_d3d12 STATIC
    native_graphics/native_bridge_d3d12.cpp
    native_graphics/native_shader_precompile_startup.cpp)
  target_include_directories(qel_native_bridge_d3d12 PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qel_native_bridge_d3d12 PUBLIC qel_native_bridge qel_d3d12_backend_entry qel_d3d11_backend
    qel_d3d11_handoff qel_host_surface qel_shader_precompile qel_shaders qel_build_version qel_d3d12_preview d3d11)
endif()

# The application's start-up calls (renderer_startup.cpp, compiled into
# qel_app_core) reach the bridge; the program gets the Direct3D entry points.
target_link_libraries(qel_app_core PUBLIC qel_native_bridge)
if(WIN32)
  target_link_libraries(qel_app PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_native_bridge_d3d12>")
endif()

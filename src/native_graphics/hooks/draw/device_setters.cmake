# The guest device's setters: the render-state producers and the render
# target setters, each publishing what its guest setter wrote. Portable.
add_library(qel_device_setters STATIC
  native_graphics/hooks/draw/render_state_producers.cpp
  native_graphics/hooks/draw/target_setters.cpp)
target_include_directories(qel_device_setters PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_device_setters PUBLIC qel_hooks qel_hook_timing qel_native_bridge qel_render_state_publication
  qel_bridge kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_device_setters)
endif()

# The guest's vertex declarations: their published copies and each device's
# current one, where the native draws read them. Portable.
add_library(qel_declaration_hooks STATIC native_graphics/hooks/draw/declaration_overrides.cpp)
target_include_directories(qel_declaration_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_declaration_hooks PUBLIC qel_scene_queue qel_resource_hooks qel_hooks qel_native_bridge
  qel_bridge kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_declaration_hooks)
endif()

# The guest's shader setters: the setter's device work on the host, as the
# material activation does it, and each device's shader pair. Portable.
add_library(qel_shader_setter_hooks STATIC native_graphics/hooks/draw/shader_setter_overrides.cpp)
target_include_directories(qel_shader_setter_hooks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qel_shader_setter_hooks PUBLIC qel_material_activation qel_resource_hooks qel_hooks
  qel_native_bridge qel_bridge kuv_runtime kuv_core qel_build_flags)
if(WIN32)
  target_link_libraries(qel_app PUBLIC qel_shader_setter_hooks)
endif()
